#pragma once
// The hash cache: cache key (path, size, modification time; workspace::cache_key) to content hash,
// and its file workspace-hash-cache-v1.json, one compact JSON object of texts without a format
// version. A file that cannot be read or understood is an empty cache, never an error.
//
// Two hosts keep one: the desktop holds a SharedHashCache for the whole run (file in the
// application's cache folder); the command executor loads, prunes and saves its own map from the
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
  Entries entries;
  std::expected<void, std::string> operator()() const { return save_entries(file, entries); }
};

}  // namespace tessary::hashcache
