#include "workspace_hash.hpp"

#include <atomic>
#include <iterator>
#include <mutex>
#include <thread>

#include "crypto.hpp"

namespace tessary::workspace {
namespace {

// Hashes the pending files and puts each hash on its node; cacheable ones also go into `entries`.
// Returns how many entries were added.
std::size_t hash_into(std::vector<PendingFile> pending, std::vector<TreeNode>& nodes, hashcache::Entries& entries) {
  std::size_t added = 0;
  for (auto& r : hash_pending(std::move(pending))) {
    if (!r.hash) continue;
    if (r.cacheable) {
      entries.insert_or_assign(std::move(r.file.key), *r.hash);
      ++added;
    }
    fill_hash_at(nodes, r.file.index_path, std::move(*r.hash));
  }
  return added;
}

}  // namespace

std::expected<std::string, std::string> hash_file_streamed(const std::filesystem::path& path) {
  crypto::FileHasher hasher;
  return hasher.hash(path);
}

std::vector<HashResult> hash_pending(std::vector<PendingFile> pending, std::size_t workers) {
  workers = std::min(std::max<std::size_t>(workers, 1), pending.size());
  // Each worker keeps its results in finishing order; they are joined at the end, so no lock is
  // taken per file.
  std::vector<std::vector<HashResult>> per_worker(workers);
  std::atomic<std::size_t> next{0};

  auto work = [&](std::vector<HashResult>& results) {
    try {
      crypto::FileHasher hasher;
      for (;;) {
        const std::size_t i = next.fetch_add(1, std::memory_order_relaxed);
        if (i >= pending.size()) return;
        HashResult r{std::move(pending[i]), std::nullopt, false};
        struct stat after {};
        if (auto h = hasher.hash(r.file.path, &after)) {
          r.hash = std::move(*h);
          r.cacheable = cache_key(r.file.path, after) == r.file.key;
        }
        results.push_back(std::move(r));
      }
    } catch (...) {
      // A worker that cannot go on (no memory) leaves its remaining files to the others.
    }
  };

  if (workers == 1) {
    work(per_worker[0]);
  } else {
    std::vector<std::jthread> threads;
    threads.reserve(workers);
    try {
      for (std::size_t i = 0; i < workers; ++i) threads.emplace_back(work, std::ref(per_worker[i]));
    } catch (...) {
      // Fewer threads than asked for: the ones running take the remaining files.
      if (threads.empty()) work(per_worker[0]);
    }
  }  // joins

  std::vector<HashResult> results;
  results.reserve(pending.size());
  for (auto& list : per_worker) std::move(list.begin(), list.end(), std::back_inserter(results));
  return results;
}

TreeRead read_tree_private(const std::filesystem::path& root, const std::filesystem::path& cache_file) {
  auto entries = hashcache::load_entries(cache_file);
  auto scan = scan_workspace(root, true, entries);
  if (!scan.pending.empty()) hash_into(std::move(scan.pending), scan.nodes, entries);
  hashcache::prune_stale(entries, root, scan.seen);
  (void)hashcache::save_entries(cache_file, entries);
  return TreeRead{std::move(scan.nodes), std::move(scan.unlisted), std::nullopt};
}

TreeRead read_tree_shared(const std::filesystem::path& folder, bool hashes, hashcache::SharedHashCache& shared,
                          const std::optional<std::filesystem::path>& cache_file) {
  {
    std::lock_guard lock(shared.mutex);
    auto& state = shared.state;
    if (!state.loaded) {
      if (cache_file) {
        auto loaded = hashcache::load_entries(*cache_file);
        for (auto& [k, v] : state.entries) loaded.insert_or_assign(k, std::move(v));
        state.entries = std::move(loaded);
      }
      state.loaded = true;
    }
  }

  // The scan looks keys up in the shared entries under their lock, a folder at a time.
  auto scan = scan_workspace(folder, hashes, shared.state.entries, &shared.mutex);
  TreeRead out{{}, std::move(scan.unlisted), std::nullopt};
  if (!hashes) {
    out.nodes = std::move(scan.nodes);
    return out;
  }
  // Only the new hashes go back: every hit came from the shared entries.
  hashcache::Entries fresh;
  const std::size_t added = scan.pending.empty() ? 0 : hash_into(std::move(scan.pending), scan.nodes, fresh);
  out.nodes = std::move(scan.nodes);

  std::size_t pruned = 0;
  hashcache::Entries snapshot;
  {
    std::lock_guard lock(shared.mutex);
    auto& entries = shared.state.entries;
    for (auto& [k, v] : fresh) entries.try_emplace(k, std::move(v));
    pruned = hashcache::prune_stale(entries, folder, scan.seen);
    if ((pruned != 0 || added != 0) && cache_file) snapshot = entries;
  }
  if ((pruned != 0 || added != 0) && cache_file) out.save = hashcache::SaveJob{*cache_file, std::move(snapshot)};
  return out;
}

}  // namespace tessary::workspace
