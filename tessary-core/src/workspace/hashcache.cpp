#include "workspace/hashcache.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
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

// Puts every entry of the cache file into `into` through `put(into, key, hash)`, a key given twice
// keeping its later value; false (with `into` as it stands) when the file is missing, unreadable
// or not exactly one JSON object whose values are all texts (white space may follow it).
template <class Into, class Put>
bool read_entries(const std::filesystem::path& file, Into& into, Put put) {
  try {
    // The form save_entries writes, read without a parser.
    if (json::read_plain_object(file, false, [&](std::string_view key, std::optional<std::string_view> value) {
          put(into, key, ContentHash(*value));
          return true;
        })) {
      return true;
    }
    into = Into();
    auto text = state_store::read_file(file);
    if (!text || !*text) return false;
    // One forward pass: every member is read, so the whole document is checked (one object, UTF-8,
    // texts only) before the entries count.
    json::od::parser parser;
    json::od::document doc;
    json::od::object object;
    if (parser.iterate(json::padded(**text)).get(doc) || doc.get_object().get(object)) return false;
    for (auto item : object) {
      json::od::field field;
      std::string_view key, value;
      if (std::move(item).get(field) || !json::key_text(field, key) || !json::string_text(field.value(), value)) {
        return false;
      }
      put(into, key, ContentHash(value));
    }
    return json::at_end(doc);
  } catch (const std::bad_alloc&) {
    return false;
  }
}

// One compact JSON object of the pairs `each` hands out, written atomically.
template <class Each>
std::expected<void, std::string> write_entries(const std::filesystem::path& file, std::size_t reserve, Each each) {
  std::string text;
  text.reserve(reserve);
  text += '{';
  bool first = true;
  each([&](std::string_view key, const ContentHash& hash) {
    if (!first) text += ',';
    first = false;
    json::append_string(text, key);
    text += ':';
    json::append_string(text, hash.text());
  });
  text += '}';
  return state_store::write_atomic(file, text);
}

}  // namespace

Entries load_entries(const std::filesystem::path& file) {
  Entries entries;
  std::error_code ignored;
  const auto size = std::filesystem::file_size(file, ignored);
  if (size != static_cast<std::uintmax_t>(-1)) entries.reserve(size / 160);  // about one entry in 160 bytes
  const bool read = read_entries(file, entries, [](Entries& e, std::string_view key, ContentHash hash) {
    e.insert_or_assign(std::string(key), std::move(hash));
  });
  if (!read) return {};
  return entries;
}

Table Table::load(const std::filesystem::path& file) {
  Table table;
  std::error_code ignored;
  if (const auto size = std::filesystem::file_size(file, ignored); size != static_cast<std::uintmax_t>(-1)) {
    // Room for the most the file can hold (every entry takes at least 70 bytes there); the pages
    // never written are never taken from the system.
    table.keys_.reserve(size);
    table.records_.reserve(size / 70);
    // Sized once: every smaller index would be freed on the way, and a freed block this large
    // makes the allocator keep what the scan's threads free later (see workspace::TreeRead::table).
    table.index_.assign(std::bit_ceil(std::max<std::size_t>(size / 160 * 2, 64)), 0);  // about one entry in 160 bytes
  }
  const bool read = read_entries(file, table, [](Table& t, std::string_view key, ContentHash hash) {
    t.insert_or_assign(key, std::move(hash));
  });
  if (!read) return {};
  for (auto& r : table.records_) r.marked = false;  // the file's entries are not this scan's yet
  return table;
}

std::size_t Table::slot_of(std::string_view key) const {
  const std::size_t mask = index_.size() - 1;
  for (std::size_t slot = std::hash<std::string_view>{}(key) & mask;; slot = (slot + 1) & mask) {
    const std::uint32_t at = index_[slot];
    if (at == 0 || key_of(records_[at - 1]) == key) return slot;
  }
}

void Table::grow_index() {
  std::vector<std::uint32_t> old(std::max<std::size_t>(index_.size() * 2, 64), 0);
  index_.swap(old);
  const std::size_t mask = index_.size() - 1;
  for (const std::uint32_t at : old) {
    if (at == 0) continue;
    std::size_t slot = std::hash<std::string_view>{}(key_of(records_[at - 1])) & mask;
    while (index_[slot] != 0) slot = (slot + 1) & mask;
    index_[slot] = at;
  }
}

const Table::Record* Table::live_record(std::string_view key) const {
  if (index_.empty()) return nullptr;
  const std::uint32_t at = index_[slot_of(key)];
  if (at == 0 || !records_[at - 1].live) return nullptr;
  return &records_[at - 1];
}

const ContentHash* Table::find(std::string_view key) const {
  const Record* r = live_record(key);
  return r != nullptr ? &r->hash : nullptr;
}

const ContentHash* Table::find_and_mark(std::string_view key) {
  auto* r = const_cast<Record*>(live_record(key));
  if (r == nullptr) return nullptr;
  // Each file's key is looked up once, but the scan's threads share the table.
  std::atomic_ref(r->marked).store(true, std::memory_order_relaxed);
  return &r->hash;
}

void Table::insert_or_assign(std::string_view key, ContentHash hash) {
  // At most half the slots taken, so a probe ends soon.
  if ((records_.size() + 1) * 2 > index_.size()) grow_index();
  const std::size_t slot = slot_of(key);
  if (const std::uint32_t at = index_[slot]; at != 0) {
    Record& r = records_[at - 1];
    r.hash = std::move(hash);
    if (!r.live) ++live_;
    r.live = true;
    r.marked = true;
    return;
  }
  Record& r = records_.emplace_back();
  r.offset = keys_.size();
  r.length = static_cast<std::uint32_t>(key.size());
  r.hash = std::move(hash);
  r.marked = true;
  keys_ += key;
  index_[slot] = static_cast<std::uint32_t>(records_.size());
  ++live_;
}

std::size_t Table::prune_unmarked(const std::filesystem::path& folder) {
  const std::string prefix = encoding::lossy_utf8(folder.native()) + "/";
  std::size_t removed = 0;
  for (auto& r : records_) {
    if (r.live && !r.marked && key_of(r).starts_with(prefix)) {
      r.live = false;  // its slot stays, so the probes past it still find their keys
      ++removed;
    }
  }
  live_ -= removed;
  return removed;
}

std::expected<void, std::string> save_entries(const std::filesystem::path& file, const Entries& entries) {
  std::size_t size = 2;
  for (const auto& [k, v] : entries) size += k.size() + 64 + 6;
  return write_entries(file, size, [&](const auto& put) {
    for (const auto& [k, v] : entries) put(k, v);
  });
}

std::expected<void, std::string> Table::save(const std::filesystem::path& file) const {
  std::size_t size = 2;
  for_each([&](std::string_view k, const ContentHash&) { size += k.size() + 64 + 6; });
  return write_entries(file, size, [&](const auto& put) { for_each(put); });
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
