/*
 * Answers a status request by working on the JSON text directly. compute_status_text first tries
 * read_fast, which parses the page with simdjson, pulls out eight required members and hands each
 * to a small reader that copies it into FlatStatusInputs. The statuses are then computed from
 * those inputs, and write_answer prints them along with the server files and vanished paths. A
 * reader that returns false makes read_fast return nothing, and the same text then starts over
 * through json::parse and the DTOs, the only road that produces an error text. While the trees are
 * flattened, one path string is shared by all levels of the recursion, each cutting it back to its
 * own prefix.
 */
#include "status/status_bridge_text.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <optional>
#include <set>
#include <utility>

#include <simdjson.h>

#include "status/status_bridge.hpp"

namespace tessary::status_bridge {

namespace {

namespace dom = simdjson::dom;
using Type = dom::element_type;

// ---- reading -----------------------------------------------------------------------------------
// Each reader returns false for anything but the plain valid form; the generic path then decides
// (and words the refusal). A key given twice keeps its later value, as the generic reader does.

// "-0" is an integer zero to the generic reader, which refuses it where an unsigned number is
// asked for; the fast reader cannot tell it from "0".
bool has_negative_zero(std::string_view text) {
  // A hit only costs the fast road, so false hits are acceptable: "-0.5" counts, and so does " -0"
  // inside a string. In "rev-01" the character before the minus is a letter, so the search moves
  // on.
  for (std::size_t at = text.find("-0"); at != std::string_view::npos; at = text.find("-0", at + 1)) {
    if (at == 0 || std::strchr(":,[ \t\r\n", text[at - 1])) return true;
  }
  return false;
}

bool read_string(dom::element e, std::string& out) {
  std::string_view s;
  if (e.get_string().get(s)) return false;
  out.assign(s);
  return true;
}

// Null gives T{} instead of leaving `out` alone, so a repeated key still ends at its later value:
// "sizeBytes" given as 5 and then as null reads 0.
template <class T>
bool read_or_default(dom::element e, T& out, bool (*read)(dom::element, T&)) {
  if (e.is_null()) {
    out = T{};
    return true;
  }
  return read(e, out);
}

// simdjson reports an integer as INT64 when it fits a signed 64-bit number and as UINT64 only
// above 2^63 - 1, so both types must be taken. 7 arrives as INT64 and passes, -7 is refused, and
// 7.0 is a DOUBLE and refused too.
bool read_u64(dom::element e, std::uint64_t& out) {
  if (e.type() == Type::UINT64) return !e.get_uint64().get(out);
  std::int64_t n = 0;
  if (e.type() != Type::INT64 || e.get_int64().get(n) || n < 0) return false;
  out = static_cast<std::uint64_t>(n);
  return true;
}

bool read_bool(dom::element e, bool& out) { return !e.get_bool().get(out); }

// A hash that may be null, read straight into its compact form.
bool read_hash(dom::element e, std::optional<ContentHash>& out) {
  if (e.is_null()) {
    out.reset();
    return true;
  }
  std::string_view text;
  if (e.get_string().get(text)) return false;
  out.emplace(text);
  return true;
}

// `out` is emptied first because a repeated key replaces the earlier list and does not add to it.
// The end hint makes sorted input cheap; unsorted items still land in the right place, and equal
// ones collapse into one.
bool read_string_set(dom::element e, std::set<std::string>& out) {
  dom::array list;
  if (e.get_array().get(list)) return false;
  out.clear();
  std::string item;
  for (dom::element v : list) {
    if (!read_string(v, item)) return false;
    out.insert(out.end(), std::move(item));
  }
  return true;
}

// Paths are joined as the flatteners join them: no separator after an empty prefix.
void push_name(std::string& path, std::string_view name) {
  // An empty name below a non-empty prefix still gets its separator: "src" becomes "src/".
  if (!path.empty()) path += '/';
  path += name;
}

// A JSON integer from 0 to 2^64 - 1; anything else is absent.
std::optional<std::uint64_t> unsigned_value(dom::element e) {
  std::uint64_t n = 0;
  return read_u64(e, n) ? std::optional(n) : std::nullopt;
}

// The depot tree, as status::flatten_children reads it: nodes of other shapes are passed over.
void flatten_depot(dom::array nodes, std::string& path, std::vector<status::ServerFiles::value_type>& out) {
  // Each node cuts `path` back to this length before adding its name, and the last line restores
  // it, so the caller finds its own prefix unchanged.
  const std::size_t prefix_length = path.size();
  for (dom::element node : nodes) {
    dom::object fields;
    if (node.get_object().get(fields)) continue;
    // Values are only noted here and read after the loop, because the keys may come in any order
    // and what the others mean depends on "type". Assigning again lets a repeated key's later
    // value win.
    std::optional<dom::element> type, name, children, hash, size, revision;
    for (dom::key_value_pair kv : fields) {
      if (kv.key == "type") type = kv.value;
      else if (kv.key == "name") name = kv.value;
      else if (kv.key == "children") children = kv.value;
      else if (kv.key == "hash") hash = kv.value;
      else if (kv.key == "sizeBytes") size = kv.value;
      else if (kv.key == "headRevision") revision = kv.value;
    }
    std::string_view kind;
    if (!type || type->get_string().get(kind)) continue;
    const bool folder = kind == "folder";
    if (!folder && kind != "file") continue;

    path.resize(prefix_length);
    std::string_view text;
    // A node whose name is absent or not a string is kept with an empty name, not dropped. The
    // path must be complete before the recursion below, which uses it as its prefix.
    push_name(path, name && !name->get_string().get(text) ? text : std::string_view());
    if (folder) {
      dom::array below;
      // A folder adds no record of its own; only the files under it reach `out`. One whose
      // children are absent or not an array simply yields nothing.
      if (children && !children->get_array().get(below)) flatten_depot(below, path, out);
      continue;
    }
    status::ServerFile f;
    if (hash && !hash->get_string().get(text)) f.hash.emplace(text);
    f.size_bytes = size ? unsigned_value(*size).value_or(0) : 0;
    f.head_revision = revision ? unsigned_value(*revision) : std::nullopt;
    out.emplace_back(path, std::move(f));
  }
  path.resize(prefix_length);
}

// LocalNodeDto records, flattened as flatten_local does; with `out` null they are only checked
// (the children of nodes that are neither files nor folders).
bool read_local(dom::element e, std::string& path, std::vector<status::LocalFiles::value_type>* out,
                std::vector<std::string>& unreadable) {
  // Stricter than flatten_depot: a list that is no array, a node that is no object or a member of
  // the wrong type fails the whole read. On failure `path` and the output lists are left half
  // done, so the caller has to drop them.
  dom::array nodes;
  if (e.get_array().get(nodes)) return false;
  const std::size_t prefix_length = path.size();
  for (dom::element node : nodes) {
    dom::object fields;
    if (node.get_object().get(fields)) return false;
    std::optional<dom::element> name, type, children;
    std::uint64_t size = 0;  // null or absent: the default the flattener gives
    std::optional<ContentHash> hash;
    bool writable = false;
    bool unseen = false;
    for (dom::key_value_pair kv : fields) {
      // Stands outside the else-if chain because it cannot fail: anything but a true boolean means
      // false, and a repeated key's later value counts.
      if (kv.key == "unreadable") unseen = kv.value.is_bool() && bool(kv.value);
      // The last three branches do their reading inside the condition. When a read succeeds the
      // condition is false, and the remaining comparisons no longer match that key.
      if (kv.key == "name") name = kv.value;
      else if (kv.key == "type") type = kv.value;
      else if (kv.key == "children") children = kv.value;
      else if (kv.key == "sizeBytes" && !read_or_default(kv.value, size, read_u64)) return false;
      else if (kv.key == "hash" && !read_hash(kv.value, hash)) return false;
      else if (kv.key == "writable" && !read_or_default(kv.value, writable, read_bool)) return false;
    }
    std::string_view name_text, kind;
    if (!name || !type || name->get_string().get(name_text) || type->get_string().get(kind)) return false;
    // With `out` null this is false whatever the type, so once a subtree is only being checked,
    // nothing deeper in it can add files or unreadable folders.
    const bool folder = out && kind == "folder";
    path.resize(prefix_length);
    push_name(path, name_text);
    // Children are checked even under a file, with null passed for `out`, since a malformed record
    // there must also send the text to the generic path. Null children count as none.
    if (children && !children->is_null() && !read_local(*children, path, folder ? out : nullptr, unreadable)) {
      return false;
    }
    // The recursion has put `path` back to this folder's own path, so it can be recorded as it
    // stands.
    if (folder && unseen) unreadable.push_back(path);
    if (out && kind == "file") {
      out->emplace_back(path, status::LocalFile{std::move(hash), size, writable});
    }
  }
  path.resize(prefix_length);
  return true;
}

// Reads the named string members of a record object, each required.
template <std::size_t N>
bool read_record(dom::element e, const std::array<std::pair<std::string_view, std::string*>, N>& members) {
  dom::object fields;
  if (e.get_object().get(fields)) return false;
  std::array<bool, N> seen{};
  for (dom::key_value_pair kv : fields) {
    for (std::size_t i = 0; i < N; ++i) {
      if (kv.key != members[i].first) continue;
      if (!read_string(kv.value, *members[i].second)) return false;
      seen[i] = true;
    }
  }
  return std::ranges::all_of(seen, [](bool b) { return b; });
}

bool read_locks(dom::element e, status::Locks& out) {
  dom::object fields;
  if (e.get_object().get(fields)) return false;
  for (dom::key_value_pair kv : fields) {
    api::LockInfo lock;
    if (!read_record<3>(kv.value, {{{"username", &lock.username}, {"deviceId", &lock.device_id},
                                    {"deviceName", &lock.device_name}}})) {
      return false;
    }
    out.insert_or_assign(out.end(), std::string(kv.key), std::move(lock));  // the hint is right for sorted keys
  }
  return true;
}

bool read_base_hashes(dom::element e, config::SyncedManifest& out) {
  dom::object fields;
  if (e.get_object().get(fields)) return false;
  for (dom::key_value_pair kv : fields) {
    // A null hash still makes an entry, with an empty optional, which keeps it distinct from a
    // path that is not listed at all.
    std::optional<ContentHash> hash;
    if (!read_hash(kv.value, hash)) return false;
    out.insert_or_assign(out.end(), std::string(kv.key), std::move(hash));  // the hint is right for sorted keys
  }
  return true;
}

bool read_changelist(dom::element e, config::Changelist& out) {
  dom::object fields;
  if (e.get_object().get(fields)) return false;
  std::array<bool, 3> seen{};
  for (dom::key_value_pair kv : fields) {
    // The key picks the set to fill, and the set's address then picks the `seen` slot:
    // "delFolders" gives &out.del_folders and slot 2. All three lists must be present, though each
    // may be empty.
    std::set<std::string>* target = kv.key == "add"          ? &out.add
                                    : kv.key == "del"        ? &out.del
                                    : kv.key == "delFolders" ? &out.del_folders
                                                             : nullptr;
    if (!target) continue;
    if (!read_string_set(kv.value, *target)) return false;
    seen[target == &out.add ? 0 : target == &out.del ? 1 : 2] = true;
  }
  return std::ranges::all_of(seen, [](bool b) { return b; });
}

// The free-form user list as a generic value.
json::Value to_value(dom::element e) {
  switch (e.type()) {
    case Type::ARRAY: {
      json::Value v = json::Value::array();
      for (dom::element item : dom::array(e)) v.push_back(to_value(item));
      return v;
    }
    case Type::OBJECT: {
      json::Value v = json::Value::object();
      // Assigning through the key, not inserting, lets a repeated key's later value replace the
      // earlier one.
      for (dom::key_value_pair kv : dom::object(e)) v[std::string(kv.key)] = to_value(kv.value);
      return v;
    }
    case Type::INT64: {
      // Non-negative integers are stored unsigned whichever type simdjson reports, so 5 (INT64)
      // and 2^63 (UINT64) end up as the same kind of number; only negative ones stay signed.
      const std::int64_t n = int64_t(e);
      return n >= 0 ? json::Value(static_cast<std::uint64_t>(n)) : json::Value(n);
    }
    case Type::UINT64: return json::Value(std::uint64_t(e));
    case Type::DOUBLE: return json::Value(double(e));
    case Type::STRING: return json::Value(std::string(std::string_view(e)));
    case Type::BOOL: return json::Value(bool(e));
    case Type::NULL_VALUE: return json::Value(nullptr);
  }
  return json::Value(nullptr);
}

// The whole record in its object form; nothing when the generic path must decide.
std::optional<FlatStatusInputs> read_fast(std::string_view text, std::size_t room_after) {
  if (has_negative_zero(text)) return std::nullopt;
  // Kept per thread: the page asks again on every refresh, and a parser's first use of its buffers
  // (a few times the text's size) costs more than the whole parse.
  thread_local dom::parser parser;
  dom::object fields;
  // The parser reads in wide blocks that can run past the end of the text, so it may work in place
  // only when enough readable bytes follow; otherwise it copies into a padded buffer.
  const bool copy = room_after < json::kReadAhead;
  if (parser.parse(text.data(), text.size(), copy).get_object().get(fields)) return std::nullopt;

  // The enumerators index both kKeys and `member`, so their order must match the key list: "locks"
  // is entry 2 and kLocks is 2. A new member needs a place in both.
  enum Member { kDepot, kLocal, kLocks, kChangelist, kBase, kMe, kIgnore, kUsers, kCount };
  static constexpr std::array<std::string_view, kCount> kKeys = {
      "depotTree", "localChildren", "locks", "changelist", "baseHashes", "me", "ignoreText", "users"};
  std::array<std::optional<dom::element>, kCount> member;
  for (dom::key_value_pair kv : fields) {
    for (std::size_t i = 0; i < kCount; ++i) {
      if (kv.key == kKeys[i]) member[i] = kv.value;
    }
  }
  // Presence is all that is asked here: a null member passes, and its own reader then accepts or
  // refuses it.
  if (!std::ranges::all_of(member, [](const auto& m) { return m.has_value(); })) return std::nullopt;

  FlatStatusInputs in;
  std::string path;
  std::vector<std::string> unreadable;
  std::vector<status::LocalFiles::value_type> local_files;
  if (!read_local(*member[kLocal], path, &local_files, unreadable) || !read_locks(*member[kLocks], in.locks) ||
      !read_changelist(*member[kChangelist], in.changelist) || !read_base_hashes(*member[kBase], in.base_hashes) ||
      !read_record<2>(*member[kMe], {{{"username", &in.me.username}, {"deviceId", &in.me.device_id}}}) ||
      !read_string(*member[kIgnore], in.ignore_text)) {
    return std::nullopt;
  }
  dom::object tree;
  // get() returns an error code, so the negation means "is an object". A depot tree of any other
  // type, null included, leaves the server files empty and does not fail the read.
  if (!member[kDepot]->get_object().get(tree)) {
    std::optional<dom::element> children;
    for (dom::key_value_pair kv : tree) {
      if (kv.key == "children") children = kv.value;
    }
    dom::array nodes;
    std::vector<status::ServerFiles::value_type> server_files;
    if (children && !children->get_array().get(nodes)) flatten_depot(nodes, path, server_files);
    in.server_files = status::ServerFiles::from_unsorted(std::move(server_files));
  }
  in.local_files = status::LocalFiles::from_unsorted(std::move(local_files));
  // Has to follow the three assignments it draws on: server files, base hashes and local files
  // must all be filled by now.
  status::keep_unseen_files(unreadable, in.server_files, in.base_hashes, in.local_files);
  // The list is wrapped under a "users" key because holder_display_name looks it up there.
  in.users = json::Value{{"users", to_value(*member[kUsers])}};
  return in;
}

// ---- writing -----------------------------------------------------------------------------------
// The generic writer's compact form: keys as given, strings escaped by it whenever they hold
// anything but plain text.

void write_string(std::string& out, std::string_view s) {
  // The cast matters where char is signed: the bytes of non-ASCII letters would be negative and
  // pass for control characters. Valid UTF-8 such as "é" is copied as it is, while a quote, a
  // backslash or a broken sequence goes to the generic writer.
  const bool plain = std::ranges::none_of(s, [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == '"' || c == '\\'; }) &&
                     simdjson::validate_utf8(s.data(), s.size());
  if (!plain) {
    out += json::compact(json::Value(std::string(s)));
    return;
  }
  out += '"';
  out += s;
  out += '"';
}

void write_number(std::string& out, std::uint64_t n) {
  // The largest value, 2^64 - 1, has 20 digits, so the conversion cannot run out of room. No
  // terminator is needed, as append takes the range up to `ptr`.
  char buf[24];
  out.append(buf, std::to_chars(buf, buf + sizeof buf, n).ptr);
}

void write_answer(const ComputeStatusResponse& r, const status::ServerFiles& server_files, std::string& out) {
  out.clear();
  // An estimate that spares regrowth, not a limit: 10 statuses and 100 files reserve 64 + 960 +
  // 16000 = 17024 bytes, and longer paths just make the string grow. clear() comes first so that a
  // spare string's memory is reused without its old text.
  out.reserve(64 + r.statuses.size() * 96 + server_files.size() * 160);
  out += R"({"statuses":[)";
  for (const auto& e : r.statuses) {
    // Comparing addresses with the first element tells whether a comma is due, without a counter.
    if (&e != r.statuses.data()) out += ',';
    out += R"({"detail":)";
    out += e.detail.is_null() ? "null" : json::compact(e.detail);
    out += R"(,"path":)";
    write_string(out, e.path);
    out += R"(,"status":)";
    write_string(out, e.status);
    out += '}';
  }
  out += R"(],"serverFiles":{)";
  bool first = true;
  for (const auto& [path, f] : server_files) {
    if (!std::exchange(first, false)) out += ',';
    write_string(out, path);
    out += R"(:{"hash":)";
    if (f.hash) write_string(out, f.hash->text());
    else out += "null";
    out += R"(,"sizeBytes":)";
    write_number(out, f.size_bytes);
    out += R"(,"headRevision":)";
    if (f.head_revision) write_number(out, *f.head_revision);
    else out += "null";
    out += '}';
  }
  out += R"(},"vanished":[)";
  for (const auto& v : r.vanished) {
    if (&v != r.vanished.data()) out += ',';
    write_string(out, v);
  }
  out += "]}";
}

}  // namespace

std::expected<std::string, std::string> compute_status_text(std::string_view page_json, std::size_t room_after,
                                                            std::string* spare) {
  // The order is binding when `page_json` lies inside `*spare`: the inputs must be fully read
  // before the string is moved from and overwritten by write_answer.
  if (auto in = read_fast(page_json, room_after)) {
    const ComputeStatusResponse statuses = compute_flat_statuses(*in);
    std::string out = spare ? std::move(*spare) : std::string();  // `page_json` is read no more
    write_answer(statuses, in->server_files, out);
    return out;
  }
  // The fast road gave up before touching `spare`, so the text is still whole and is parsed again
  // from its start.
  auto value = json::parse(page_json);
  if (!value) return std::unexpected(std::move(value.error()));
  auto inputs = StatusInputsDto::from_json(std::move(*value));
  if (!inputs) return std::unexpected(std::move(inputs.error()));
  return json::compact(compute_status_dto(std::move(*inputs)).to_json());
}

}  // namespace tessary::status_bridge
