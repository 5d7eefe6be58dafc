#include "workspace/hashcache.hpp"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "base/encoding.hpp"
#include "base/json_forward.hpp"
#include "base/jsonio.hpp"
#include "state/state_store.hpp"

namespace tessary::hashcache {
void SharedHashCache::insert(std::string key, std::string_view hash) {
  ContentHash value(hash);
  std::lock_guard lock(mutex);
  state.entries.insert_or_assign(std::move(key), std::move(value));
}

std::filesystem::path cache_file_path(const std::filesystem::path& folder) {
  return folder / "workspace-hash-cache-v1.json";
}

namespace {

// The file exactly as save_entries writes it (compact, nothing escaped), read a block at a time
// without a parser: the parser would hold the whole text and an index of four bytes for each of
// its bytes, more than the entries themselves for a cache of 100,000 files. Anything else is left
// to the parser.
class PlainReader {
 public:
  explicit PlainReader(std::FILE* file) : file_(file) {}

  std::optional<Entries> read(std::size_t expected) {
    Entries entries;
    entries.reserve(expected);
    char c = 0;
    if (!next(c) || c != '{') return std::nullopt;
    if (!peek(c)) return std::nullopt;
    if (c == '}') {
      ++at_;
    } else {
      std::string key;
      for (;;) {
        auto text = string();
        if (!text) return std::nullopt;
        key.assign(*text);
        if (!next(c) || c != ':' || !(text = string())) return std::nullopt;
        entries.insert_or_assign(key, ContentHash(*text));  // a key given twice keeps its later value
        if (!next(c)) return std::nullopt;
        if (c == '}') break;
        if (c != ',') return std::nullopt;
      }
    }
    while (next(c)) {
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return std::nullopt;
    }
    return failed_ ? std::nullopt : std::optional(std::move(entries));
  }

 private:
  static constexpr std::size_t kBlock = 1 << 20;

  // Reads the next block after what is left unread; false at the end of the file.
  bool more() {
    buffer_.erase(0, at_);
    at_ = 0;
    const std::size_t held = buffer_.size();
    buffer_.resize(held + kBlock);
    const std::size_t got = std::fread(buffer_.data() + held, 1, kBlock, file_);
    buffer_.resize(held + got);
    if (got == 0 && std::ferror(file_)) failed_ = true;
    return got != 0;
  }
  bool peek(char& c) {
    while (at_ >= buffer_.size()) {
      if (!more()) return false;
    }
    c = buffer_[at_];
    return true;
  }
  bool next(char& c) {
    if (!peek(c)) return false;
    ++at_;
    return true;
  }
  // A string's text (valid until the next read), when it holds nothing to unescape, no control
  // character and only UTF-8.
  std::optional<std::string_view> string() {
    char c = 0;
    if (!peek(c) || c != '"') return std::nullopt;
    std::size_t end = 0;
    while ((end = buffer_.find('"', at_ + 1)) == std::string::npos) {
      if (!more()) return std::nullopt;
    }
    const std::string_view inside = std::string_view(buffer_).substr(at_ + 1, end - at_ - 1);
    if (std::ranges::any_of(inside, [](char ch) { return ch == '\\' || static_cast<unsigned char>(ch) < 0x20; }) ||
        !simdjson::validate_utf8(inside.data(), inside.size())) {
      return std::nullopt;
    }
    at_ = end + 1;
    return inside;
  }

  std::FILE* file_;
  std::string buffer_;
  std::size_t at_ = 0;
  bool failed_ = false;
};

std::optional<Entries> read_plain(const std::filesystem::path& file) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(std::fopen(file.c_str(), "rb"), &std::fclose);
  if (!in) return std::nullopt;
  std::error_code ignored;
  const auto size = std::filesystem::file_size(file, ignored);
  return PlainReader(in.get()).read(size == static_cast<std::uintmax_t>(-1) ? 0 : size / 160);
}

}  // namespace

Entries load_entries(const std::filesystem::path& file) {
  try {
    if (auto plain = read_plain(file)) return std::move(*plain);
  } catch (const std::bad_alloc&) {
    return {};
  }
  auto text = state_store::read_file(file);
  if (!text || !*text) return {};
  // One forward pass: every member is read, so the whole document is checked (one object, UTF-8,
  // texts only) before the entries count.
  Entries entries;
  try {
    json::od::parser parser;
    json::od::document doc;
    json::od::object object;
    if (parser.iterate(json::padded(**text)).get(doc) || doc.get_object().get(object)) return {};
    for (auto item : object) {
      json::od::field field;
      std::string_view key, value;
      if (std::move(item).get(field) || !json::key_text(field, key) || !json::string_text(field.value(), value)) {
        return {};
      }
      // A key given twice keeps its later value.
      entries.insert_or_assign(std::string(key), ContentHash(value));
    }
    if (!json::at_end(doc)) return {};
  } catch (const std::bad_alloc&) {
    return {};
  }
  return entries;
}

std::expected<void, std::string> save_entries(const std::filesystem::path& file, const Entries& entries) {
  std::string text;
  std::size_t size = 2;
  for (const auto& [k, v] : entries) size += k.size() + 64 + 6;
  text.reserve(size);
  text += '{';
  bool first = true;
  for (const auto& [k, v] : entries) {
    if (!first) text += ',';
    first = false;
    json::append_string(text, k);
    text += ':';
    json::append_string(text, v.text());
  }
  text += '}';
  return state_store::write_atomic(file, text);
}

std::size_t prune_stale(Entries& entries, const std::filesystem::path& folder, const KeySet& seen,
                        std::size_t threads) {
  const std::string prefix = encoding::lossy_utf8(folder.native()) + "/";
  // The search is the cost (a lookup per entry below the folder), so it runs on up to `threads`
  // threads over slices of the buckets; the erasing, usually of nothing, follows on this one.
  const std::size_t buckets = entries.bucket_count();
  threads = std::clamp<std::size_t>(std::min(threads, entries.size() / 16384 + 1), 1, buckets);
  std::vector<std::vector<std::string>> stale(threads);
  auto search = [&](std::size_t part) {
    for (std::size_t b = buckets * part / threads; b < buckets * (part + 1) / threads; ++b) {
      for (auto it = entries.cbegin(b); it != entries.cend(b); ++it) {
        if (it->first.starts_with(prefix) && !seen.contains(it->first)) stale[part].push_back(it->first);
      }
    }
  };
  {
    std::vector<std::jthread> helpers;
    for (std::size_t part = 1; part < threads; ++part) {
      try {
        helpers.emplace_back(search, part);
      } catch (...) {
        search(part);  // no thread to spare: searched here
      }
    }
    search(0);
  }  // joins
  std::size_t removed = 0;
  for (const auto& keys : stale) {
    for (const auto& key : keys) removed += entries.erase(key);
  }
  return removed;
}

}  // namespace tessary::hashcache
