// The depot tree's text read straight into the table of server files: one forward pass over the
// reply (simdjson on-demand), no generic JSON value on the way. Anything the forward pass cannot
// follow (a key given twice, an odd number, a folder without a name) goes through the generic
// reader, so every reply reads exactly as flatten_depot_tree reads its value.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "base/json_forward.hpp"
#include "base/jsonio.hpp"
#include "status/status.hpp"

namespace tessary::status {
namespace {

namespace od = json::od;
using Records = std::vector<ServerFiles::value_type>;

// A JSON integer from 0 to 2^64 - 1 is the number; a fraction, an exponent or a negative number
// is absent. False when the number is one the generic reader must judge.
bool unsigned_number(od::value v, std::optional<std::uint64_t>& out) {
  od::number_type kind;
  if (v.get_number_type().get(kind)) return false;
  if (kind == od::number_type::unsigned_integer) {
    std::uint64_t n = 0;
    if (v.get_uint64().get(n)) return false;
    out = n;
  } else if (kind == od::number_type::signed_integer) {
    std::int64_t n = 0;
    if (v.get_int64().get(n)) return false;
    if (n >= 0) out = static_cast<std::uint64_t>(n);
  }
  return true;
}

class Reader {
 public:
  explicit Reader(Records& out) : out_(out) {}

  // The nodes of one folder below `path_`; false when the generic reader must decide.
  bool nodes(od::array list) {
    // The parser does not bound the nesting: two levels a folder (its list, each node), and past the
    // generic reader's limit that reader refuses the document.
    if (2 * ++folders_ + 1 > json::kMaxNesting) return false;
    const std::size_t prefix = path_.size();
    for (auto item : list) {
      od::value node;
      if (std::move(item).get(node)) return false;
      od::json_type kind;
      if (node.type().get(kind)) return false;
      if (kind != od::json_type::object) continue;  // not a node: passed over
      od::object fields;
      if (node.get_object().get(fields) || !one_node(fields)) return false;
      path_.resize(prefix);
    }
    --folders_;
    return true;
  }

 private:
  bool one_node(od::object fields) {
    enum Key { kType, kName, kChildren, kHash, kSize, kRevision, kKeys };
    bool seen[kKeys] = {};
    std::string_view type;
    bool typed = false;  // "type" holds a string
    std::optional<ContentHash> hash;
    std::optional<std::uint64_t> size, revision;
    bool later = false;  // children to read once the name and type are known
    for (auto item : fields) {
      od::field field;
      std::string_view key;
      if (std::move(item).get(field) || !json::key_text(field, key)) return false;
      const Key k = key == "type"           ? kType
                    : key == "name"         ? kName
                    : key == "children"     ? kChildren
                    : key == "hash"         ? kHash
                    : key == "sizeBytes"    ? kSize
                    : key == "headRevision" ? kRevision
                                            : kKeys;
      if (k == kKeys) continue;
      if (seen[k]) return false;  // the later value wins: the generic reader sorts that out
      seen[k] = true;
      od::value value = field.value();
      od::json_type kind;
      if (value.type().get(kind)) return false;
      switch (k) {
        case kType:
          // Strings stay in the parser's buffer for the whole document.
          typed = kind == od::json_type::string;
          if (typed && !json::string_text(value, type)) return false;
          break;
        case kName: {
          std::string_view name;
          if (kind == od::json_type::string && !json::string_text(value, name)) return false;
          if (!path_.empty()) path_ += '/';
          path_ += name;
          break;
        }
        case kChildren:
          // Before the node's name or type (keys in alphabetical order): passed over for now and
          // read once both are known, by a second walk over the node's keys.
          if (!seen[kType] || !seen[kName]) {
            later = true;
          } else if (typed && type == "folder" && kind == od::json_type::array && !children(value)) {
            return false;
          }
          break;
        case kHash: {
          std::string_view text;
          if (kind == od::json_type::string) {
            if (!json::string_text(value, text)) return false;
            hash.emplace(text);
          }
          break;
        }
        case kSize:
          if (kind == od::json_type::number && !unsigned_number(value, size)) return false;
          break;
        case kRevision:
          if (kind == od::json_type::number && !unsigned_number(value, revision)) return false;
          break;
        case kKeys: break;
      }
    }
    if (later && typed && type == "folder") {
      if (!seen[kName]) return false;  // the generic reader decides what a nameless folder holds
      bool reset = false;
      if (fields.reset().get(reset)) return false;
      for (auto item : fields) {
        od::field field;
        std::string_view key;
        if (std::move(item).get(field) || !json::key_text(field, key)) return false;
        if (key != "children") continue;
        od::value value = field.value();
        od::json_type kind;
        if (value.type().get(kind)) return false;
        if (kind == od::json_type::array && !children(value)) return false;
      }
    }
    if (!typed || type != "file") return true;  // folders are read where their children are
    if (!seen[kName]) {
      if (!path_.empty()) path_ += '/';
    }
    out_.emplace_back(path_, ServerFile{revision, std::move(hash), size.value_or(0)});
    return true;
  }

  bool children(od::value value) {
    od::array below;
    return !value.get_array().get(below) && nodes(below);
  }

  Records& out_;
  std::string path_;
  std::size_t folders_ = 0;  // lists open, the top one included
};

// The fast road; none when the generic reader must decide.
std::optional<ServerFiles> read_forward(std::string& text) {
  od::parser parser;
  od::document doc;
  if (parser.iterate(json::padded(text)).get(doc)) return std::nullopt;
  od::json_type kind;
  if (doc.type().get(kind)) return std::nullopt;
  if (kind != od::json_type::object) return std::nullopt;  // no files; the generic reader checks the rest
  Records records;
  {
    od::object root;
    if (doc.get_object().get(root)) return std::nullopt;
    bool seen = false;
    for (auto item : root) {
      od::field field;
      std::string_view key;
      if (std::move(item).get(field) || !json::key_text(field, key)) return std::nullopt;
      if (key != "children") continue;
      if (seen) return std::nullopt;
      seen = true;
      od::value value = field.value();
      od::json_type below;
      if (value.type().get(below)) return std::nullopt;
      if (below != od::json_type::array) continue;
      od::array nodes;
      Reader reader(records);
      if (value.get_array().get(nodes) || !reader.nodes(nodes)) return std::nullopt;
    }
  }
  if (!json::at_end(doc)) return std::nullopt;
  return ServerFiles::from_unsorted(std::move(records));
}

}  // namespace

// Each record: the path's length and bytes, a byte of flags (revision, hash), the revision, the
// size, the hash text's length and bytes. Numbers in this machine's byte order: the form never
// leaves the machine.
namespace {

enum : std::uint8_t { kHasRevision = 1, kHasHash = 2 };

template <class N>
void put(std::string& out, N n) {
  out.append(reinterpret_cast<const char*>(&n), sizeof n);
}

// The file read a block at a time: five reads of a few bytes a record through the stream's own
// calls, each taking its lock, cost more than the rest of the decoding.
class Blocks {
 public:
  explicit Blocks(std::FILE* in) : in_(in) {}

  bool read(void* to, std::size_t n) {
    auto* out = static_cast<char*>(to);
    while (n != 0) {
      if (at_ == end_ && !more()) return false;
      const std::size_t part = std::min(n, end_ - at_);
      std::memcpy(out, block_.data() + at_, part);
      at_ += part;
      out += part;
      n -= part;
    }
    return true;
  }
  bool at_end() { return at_ == end_ && !more(); }

 private:
  // Below the size from which the allocator maps a block of its own (see json_plain.cpp).
  static constexpr std::size_t kBlock = 48 << 10;
  bool more() {
    at_ = 0;
    end_ = std::fread(block_.data(), 1, block_.size(), in_);
    return end_ != 0;
  }
  std::FILE* in_;
  std::vector<char> block_ = std::vector<char>(kBlock);
  std::size_t at_ = 0, end_ = 0;
};

template <class N>
bool take(Blocks& in, N& n) {
  return in.read(&n, sizeof n);
}

bool take_text(Blocks& in, std::string& text, std::uint64_t left) {
  std::uint32_t size = 0;
  if (!take(in, size) || size > left) return false;
  text.resize(size);
  return size == 0 || in.read(text.data(), size);
}

}  // namespace

std::string encode_server_files(const ServerFiles& files) {
  std::string out;
  std::size_t size = sizeof(std::uint64_t);
  for (const auto& [path, f] : files) size += path.size() + 64 + 29;
  out.reserve(size);
  put<std::uint64_t>(out, files.size());
  std::string hash;
  for (const auto& [path, f] : files) {
    put<std::uint32_t>(out, static_cast<std::uint32_t>(path.size()));
    out += path;
    put<std::uint8_t>(out, (f.head_revision ? kHasRevision : 0) | (f.hash ? kHasHash : 0));
    put<std::uint64_t>(out, f.head_revision.value_or(0));
    put<std::uint64_t>(out, f.size_bytes);
    hash.clear();
    if (f.hash) f.hash->append_to(hash);
    put<std::uint32_t>(out, static_cast<std::uint32_t>(hash.size()));
    out += hash;
  }
  return out;
}

std::optional<ServerFiles> decode_server_files(std::FILE* file, std::uint64_t left) {
  // Lengths are checked against the bytes there are, so bad bytes cannot ask for room.
  Blocks in(file);
  std::uint64_t count = 0;
  if (!take(in, count) || count > left) return std::nullopt;  // every record takes bytes
  Records records;
  records.reserve(count);
  std::string path, hash;
  for (std::uint64_t i = 0; i < count; ++i) {
    std::uint8_t flags = 0;
    std::uint64_t revision = 0, size = 0;
    if (!take_text(in, path, left) || !take(in, flags) || !take(in, revision) || !take(in, size) ||
        !take_text(in, hash, left)) {
      return std::nullopt;
    }
    if (!records.empty() && !(records.back().first < path)) return std::nullopt;  // path order, once each
    ServerFile file{std::nullopt, std::nullopt, size};
    if (flags & kHasRevision) file.head_revision = revision;
    if (flags & kHasHash) file.hash.emplace(hash);
    records.emplace_back(path, std::move(file));
  }
  if (!in.at_end()) return std::nullopt;
  return ServerFiles::from_unsorted(std::move(records));
}

std::optional<ServerFiles> decode_server_files(std::string_view bytes) {
  std::string copy(bytes);  // fmemopen wants room it may write to
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(copy.empty() ? nullptr : ::fmemopen(copy.data(), copy.size(), "rb"),
                                                     &std::fclose);
  if (!in) return std::nullopt;
  return decode_server_files(in.get(), copy.size());
}

std::expected<ServerFiles, std::string> read_depot_tree(std::string& text) {
  if (auto fast = read_forward(text)) return std::move(*fast);
  auto value = json::parse(text);
  if (!value) return std::unexpected(std::move(value.error()));
  return flatten_depot_tree(*value);
}

}  // namespace tessary::status
