#pragma once
// The folder scan: one pass over a workspace folder into TreeNode records, never following links,
// skipping what the client itself leaves there (".DS_Store", "*.qv-download"), pipes, sockets and
// devices. Each folder's entries are in byte order of their names, a folder's name taken as
// followed by '/', so walking the tree depth first meets the files in byte order of their paths
// (the order of the snapshot's tables). Nothing fails as a whole: an unlistable folder has no
// children, a file whose metadata cannot be read has size 0 and no time.
//
// With hashes asked for, every file gets its cache key; a key found in the cache gives the node its
// hash, any other file becomes a PendingFile for workspace::hash_pending.
#include <sys/stat.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <shared_mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/jsonio.hpp"
#include "workspace/hashcache.hpp"

namespace tessary::workspace {

struct TreeNode {
  std::string name;                              // invalid UTF-8 replaced
  bool folder = false;                           // "folder" or "file"
  std::optional<std::uint64_t> size;             // files always
  std::optional<double> modified_ms;             // absent when unreadable
  std::optional<std::vector<TreeNode>> children; // folders always
  std::optional<ContentHash> hash;               // files, when known
  std::optional<bool> writable;                  // files, when hashes were asked for

  // Keys name, type, sizeBytes, children, hash, writable in this order; modifiedMs always
  // (null when absent), the others only when present.
  json::Ordered to_json() const;
};

json::Ordered to_json(const std::vector<TreeNode>& nodes);

struct TreeOptions {
  bool hashes = false;
  static std::expected<TreeOptions, std::string> from_json(const json::Value& v);
};

struct PendingFile {
  std::string path;                     // the root joined with the names down to the file
  std::string key;                      // its cache key
  std::vector<std::size_t> index_path;  // positions from the root's list down to the file
};

struct ScanResult {
  std::vector<TreeNode> nodes;      // the entries of the scanned folder
  std::vector<PendingFile> pending; // files whose hash is still to be computed
  // Every cache key given out, hit or miss; empty when the lookup marks what it finds (a
  // hashcache::Table), where the marks and the entries set afterwards stand for it.
  hashcache::KeySet seen;
  // Files hashed during the scan (hash_small) that kept their size and time while read: key, hash.
  std::vector<std::pair<std::string, ContentHash>> hashed;
  // Folders that exist but could not be listed (their files are missing from the tree, not gone).
  std::vector<std::string> unlisted;
  // Entries left out as a download's temporary file ("….qv-download", no folder), as paths: what
  // a pull that never finished left behind, when no pull is running.
  std::vector<std::string> leftovers;
};

// Scans `root` (a link naming the root itself is followed), listing folders on up to
// available_parallelism() threads. `cache` is only read, under a shared lock of `cache_mutex` when
// one is given (held briefly, once per folder, never across a listing, never while hashing).
// With `hash_small`, files missing from the cache that fit one read buffer are hashed by the
// listing thread, opened relative to their folder, up to kHashedWhileListed bytes a folder: their
// nodes get the hash and, when the file did not change while read, `hashed` its entry. Bigger
// files, and a folder's files past that budget, are left pending (hashed on every core later).
ScanResult scan_workspace(const std::filesystem::path& root, bool hashes, hashcache::Lookup cache,
                          std::shared_mutex* cache_mutex = nullptr, bool hash_small = false);

// The bytes of small files one listing thread hashes in a folder before it leaves the rest pending:
// a folder of many edited files would otherwise be hashed on one core while the others wait.
constexpr std::uint64_t kHashedWhileListed = 4u << 20;

// Whether the scan leaves a file or folder of this name out (".DS_Store", "*.qv-download").
bool skipped_name(std::string_view name);

// The CPUs in this process's affinity mask; 4 when it cannot be read.
std::size_t available_parallelism();

// Modification time in milliseconds since the epoch, with fraction; none before the epoch.
std::optional<double> mtime_ms(const struct stat& st);

// "{path} {size} {mtime}": the path in display form, the time as the shortest decimal that reads
// back to the same double, never with an exponent ("0" when absent).
std::string cache_key(std::string_view path, const struct stat& st);

// Puts the hash on the node at the index path; a position past a list's end drops it.
void fill_hash_at(std::vector<TreeNode>& nodes, const std::vector<std::size_t>& index_path, ContentHash hash);

}  // namespace tessary::workspace
