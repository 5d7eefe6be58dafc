#include "workspace/hashcache.hpp"

#include <algorithm>
#include <optional>
#include <thread>
#include <vector>

#include "base/encoding.hpp"
#include "base/json_forward.hpp"
#include "base/json_plain.hpp"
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

// The file as save_entries writes it, read without a parser; none for anything else.
std::optional<Entries> read_plain(const std::filesystem::path& file) {
  std::error_code ignored;
  const auto size = std::filesystem::file_size(file, ignored);
  Entries entries;
  entries.reserve(size == static_cast<std::uintmax_t>(-1) ? 0 : size / 160);  // about one entry in 160 bytes
  const bool plain = json::read_plain_object(file, false, [&](std::string_view key, std::optional<std::string_view> value) {
    entries.insert_or_assign(std::string(key), ContentHash(*value));  // a key given twice keeps its later value
    return true;
  });
  if (!plain) return std::nullopt;
  return entries;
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
