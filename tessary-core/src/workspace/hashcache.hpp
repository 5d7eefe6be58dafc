#pragma once
// The hash cache: cache key (path, size, modification time; workspace::cache_key) to content hash,
// and its file workspace-hash-cache-v1.json, one compact JSON object of texts without a format
// version. A file that cannot be read or understood is an empty cache, never an error.
//
// Two hosts keep one: the desktop holds a SharedHashCache for the whole run (file in the
// application's cache folder); the command executor loads, prunes and saves its own Table from the
// configuration folder on every gathering. The read-tree pipelines (workspace_hash.hpp) tie both to
// the scan and the hashing.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <initializer_list>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "base/content_hash.hpp"

namespace tessary::hashcache {

using Entries = std::unordered_map<std::string, ContentHash>;

// The cache keys one scan gave out, held as 64-bit fingerprints (a scan of 100,000 files would
// otherwise hold every key's text twice). `contains` may answer yes for a key never inserted, about
// once in 2^64 lookups: pruning then keeps one stale entry, which costs nothing but its room.
class KeySet {
 public:
  KeySet() = default;
  KeySet(std::initializer_list<std::string_view> keys) {
    for (const auto key : keys) insert(key);
  }
  void insert(std::string_view key) { fingerprints_.insert(fingerprint(key)); }
  bool contains(std::string_view key) const { return fingerprints_.contains(fingerprint(key)); }
  std::size_t size() const { return fingerprints_.size(); }
  bool empty() const { return fingerprints_.empty(); }
  void reserve(std::size_t n) { fingerprints_.reserve(n); }
  void merge(KeySet& other) { fingerprints_.merge(other.fingerprints_); }

 private:
  static std::uint64_t fingerprint(std::string_view key) { return std::hash<std::string_view>{}(key); }
  std::unordered_set<std::uint64_t> fingerprints_;
};

struct HashCacheState {
  Entries entries;
  bool loaded = false;  // whether the cache file has been read into entries
};

// The desktop's cache for the whole run. Thread-safe through `mutex`, which guards `state` and is
// held only for work in memory, never while scanning, hashing or writing the file (the scan's
// lookups share it, a folder at a time).
struct SharedHashCache {
  std::shared_mutex mutex;
  HashCacheState state;

  // Records the hash of a file just written (pulls); the next tree request that saves writes it.
  void insert(std::string key, std::string_view hash);
};

// The executor's cache for one gathering: every key in one block of text and a record each, found
// through an open-addressing index, so loading 100,000 entries allocates a few blocks instead of
// two allocations an entry. Lookups may run on several threads at once; changes may not.
class Table {
 public:
  // The entries of a cache file, as load_entries reads them.
  static Table load(const std::filesystem::path& file);

  // The hash of `key`, or none.
  const ContentHash* find(std::string_view key) const;
  // As find, and marks the entry as seen by this gathering's scan (lookups may run side by side).
  const ContentHash* find_and_mark(std::string_view key);
  // Sets the hash of `key`, adding the key when the table lacks it.
  void insert_or_assign(std::string_view key, ContentHash hash);
  std::size_t size() const { return live_; }

  // As save_entries.
  std::expected<void, std::string> save(const std::filesystem::path& file) const;

  // As the free prune_stale, with the marks for the key set: removes the entries below `folder`
  // that were neither found by find_and_mark nor set since the table was loaded.
  std::size_t prune_unmarked(const std::filesystem::path& folder);

  // Calls `f(key, hash)` for every entry, in the order they were added.
  template <class F>
  void for_each(F&& f) const {
    for (const auto& r : records_) {
      if (r.live) f(key_of(r), r.hash);
    }
  }

 private:
  struct Record {
    std::size_t offset = 0;  // of the key in keys_
    std::uint32_t length = 0;
    bool live = true;
    bool marked = false;  // found by find_and_mark or set since the load
    ContentHash hash;
  };
  std::string_view key_of(const Record& r) const { return std::string_view(keys_).substr(r.offset, r.length); }
  std::size_t slot_of(std::string_view key) const;  // its slot in index_, or the empty slot it would take
  const Record* live_record(std::string_view key) const;
  void grow_index();

  std::string keys_;
  std::vector<Record> records_;
  std::vector<std::uint32_t> index_;  // record number + 1; 0 for an empty slot; a power of two long
  std::size_t live_ = 0;
};

// What a scan looks its keys up in: the desktop's map, the executor's table, or nothing. The table
// marks the entries it finds, so a scan on it needs no set of the keys it gave out.
class Lookup {
 public:
  Lookup() = default;
  Lookup(const Entries& entries) : entries_(&entries) {}  // NOLINT(google-explicit-constructor)
  Lookup(Table& table) : table_(&table) {}                // NOLINT(google-explicit-constructor)
  bool marks_found() const { return table_ != nullptr; }
  const ContentHash* find(const std::string& key) const {
    if (table_ != nullptr) return table_->find_and_mark(key);
    if (entries_ == nullptr) return nullptr;
    const auto it = entries_->find(key);
    return it == entries_->end() ? nullptr : &it->second;
  }

 private:
  const Entries* entries_ = nullptr;
  Table* table_ = nullptr;
};

// The folder joined with "workspace-hash-cache-v1.json".
std::filesystem::path cache_file_path(const std::filesystem::path& folder);

// The entries of a cache file; empty when it is missing, unreadable, or not exactly one JSON
// object whose values are all texts (white space may follow it).
Entries load_entries(const std::filesystem::path& file);

// Writes the entries as one compact JSON object, replacing the file atomically (missing folders
// are created). The previous file stays in place on failure.
std::expected<void, std::string> save_entries(const std::filesystem::path& file, const Entries& entries);

// Removes the entries of files below `folder` (keys beginning with its display form and "/") that
// the last scan did not see; returns how many. Entries of other folders stay. Large caches are
// searched on up to `threads` threads.
std::size_t prune_stale(Entries& entries, const std::filesystem::path& folder, const KeySet& seen,
                        std::size_t threads = 1);

// A save handed to the caller to run where it likes (the desktop runs it detached).
struct SaveJob {
  std::filesystem::path file;
  std::variant<Entries, Table> entries;
  std::expected<void, std::string> operator()() const {
    if (const auto* table = std::get_if<Table>(&entries)) return table->save(file);
    return save_entries(file, std::get<Entries>(entries));
  }
};

}  // namespace tessary::hashcache
