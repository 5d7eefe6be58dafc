#pragma once
// Parallel hashing of the files a scan left pending, and the two read-tree pipelines that tie the
// scan, the hashing and the hash cache together:
//   read_tree_private  the command executor's gathering: its own cache, loaded and pruned on every
//                      call, saved by the caller when it changed;
//   read_tree_shared   the desktop's workspace-tree request on the run's SharedHashCache: loaded
//                      once, merged and pruned under its lock, saved by the caller when it changed.
// Blocking calls: run them on a worker thread.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "workspace/hashcache.hpp"
#include "workspace/workspace_scan.hpp"

namespace tessary::workspace {

// Lower-case hex SHA-256 of a file's contents, streamed through a 1 MiB buffer, or the system's
// error text.
std::expected<std::string, std::string> hash_file_streamed(const std::filesystem::path& path);

struct HashResult {
  PendingFile file;
  std::optional<std::string> hash;  // none when the file could not be read
  // The file's size and modification time after hashing still match its key, so the hash may
  // enter the cache (a file changed while it was read keeps its hash for this request only).
  bool cacheable = false;
};

// Hashes every pending file with `workers` threads (at most that many files are read at a time)
// pulling from one shared index. Every pending file gets one result (in no particular order).
std::vector<HashResult> hash_pending(std::vector<PendingFile> pending,
                                     std::size_t workers = available_parallelism());

struct TreeRead {
  std::vector<TreeNode> nodes;
  std::vector<std::string> unlisted;   // as ScanResult::unlisted
  std::vector<std::string> leftovers;  // as ScanResult::leftovers
  // The save its caller should run because the cache changed (read_tree_shared: detached).
  std::optional<hashcache::SaveJob> save;
  // read_tree_private: the table when no save holds it, for the caller to free after `nodes`. The
  // listing threads' arenas give the nodes' memory back to the system when it is freed, but only
  // while no block larger than the allocator's threshold has been freed (that raises the threshold
  // at which an arena gives memory back to the block's size), and the table's blocks are large.
  std::optional<hashcache::Table> table;
};

// The executor's pipeline: load `cache_file`, scan with hashes, hash what is pending, prune the
// entries below `root` that were not seen; `save` is the save to run when that changed the
// entries (the caller runs it once the command goes on; a failed save is ignored). Free `nodes`
// before `save` and `table`.
TreeRead read_tree_private(const std::filesystem::path& root, const std::filesystem::path& cache_file);

// The desktop's pipeline. The first call of a run loads `cache_file` (when there is one) under the
// entries already held, which win: hashes recorded by pulls before the first request are newer.
TreeRead read_tree_shared(const std::filesystem::path& folder, bool hashes, hashcache::SharedHashCache& shared,
                          const std::optional<std::filesystem::path>& cache_file);

}  // namespace tessary::workspace
