#include "workspace/workspace_hash.hpp"

#include <atomic>
#include <deque>
#include <iterator>
#include <mutex>
#include <thread>
#include <variant>

#include "state/crypto.hpp"

namespace tessary::workspace {
namespace {

// Hashes the pending files and puts each hash on its node; cacheable ones also go into `entries`
// (a hashcache::Entries or Table). Returns how many entries were added.
template <class Entries>
std::size_t hash_into(std::vector<PendingFile> pending, std::vector<TreeNode>& nodes, Entries& entries) {
  std::size_t added = 0;
  for (auto& r : hash_pending(std::move(pending))) {
    if (!r.hash) continue;
    ContentHash hash(*r.hash);
    if (r.cacheable) {
      entries.insert_or_assign(std::move(r.file.key), hash);
      ++added;
    }
    fill_hash_at(nodes, r.file.index_path, std::move(hash));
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

  // Big files are hashed a slice at a time. A worker sets its file aside after a slice while
  // another file waits to be started or taken up, so when there are fewer big files left than a
  // multiple of the workers, every file still moves forward and no core idles at the end. At most
  // `workers` files are set aside, and at most `workers` are read at a time.
  constexpr std::uint64_t kSlice = 32u << 20;
  struct SetAside {
    std::size_t index;
    crypto::PartialFileHash part;
  };
  std::mutex aside_mutex;
  std::deque<SetAside> aside;
  std::atomic<std::size_t> aside_count{0};

  auto work = [&](std::vector<HashResult>& results) {
    try {
      crypto::FileHasher hasher;
      for (;;) {
        // New files first; once none are left, the files set aside.
        std::size_t i = next.fetch_add(1, std::memory_order_relaxed);
        struct stat after {};
        std::expected<crypto::FileHasher::Step, std::string> step;
        if (i < pending.size()) {
          step = hasher.hash_some(pending[i].path, kSlice, &after);
        } else {
          std::optional<SetAside> resumed;
          if (aside_count.load(std::memory_order_acquire) != 0) {
            std::lock_guard lock(aside_mutex);
            if (!aside.empty()) {
              resumed.emplace(std::move(aside.front()));
              aside.pop_front();
              aside_count.fetch_sub(1, std::memory_order_release);
            }
          }
          if (!resumed) {
            if (aside_count.load(std::memory_order_acquire) != 0) continue;
            return;
          }
          i = resumed->index;
          step = hasher.resume(std::move(resumed->part), kSlice, &after);
        }

        while (step && std::holds_alternative<crypto::PartialFileHash>(*step)) {
          std::optional<SetAside> swapped;
          {
            std::lock_guard lock(aside_mutex);
            const bool starting = next.load(std::memory_order_relaxed) < pending.size() && aside.size() < workers;
            if (starting || !aside.empty()) {
              aside.push_back(SetAside{i, std::move(std::get<crypto::PartialFileHash>(*step))});
              if (starting) {
                aside_count.fetch_add(1, std::memory_order_release);
                break;  // on to a new file
              }
              swapped.emplace(std::move(aside.front()));
              aside.pop_front();
            }
          }
          if (swapped) {
            i = swapped->index;
            step = hasher.resume(std::move(swapped->part), kSlice, &after);
          } else {
            step = hasher.resume(std::move(std::get<crypto::PartialFileHash>(*step)), kSlice, &after);
          }
        }
        if (step && std::holds_alternative<crypto::PartialFileHash>(*step)) continue;  // set aside

        HashResult r{std::move(pending[i]), std::nullopt, false};
        if (step) {
          r.hash = std::get<std::string>(std::move(*step));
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
  auto entries = hashcache::Table::load(cache_file);
  auto scan = scan_workspace(root, true, entries, nullptr, true);
  std::size_t changed = scan.hashed.size();
  for (auto& [key, hash] : scan.hashed) entries.insert_or_assign(key, std::move(hash));
  if (!scan.pending.empty()) changed += hash_into(std::move(scan.pending), scan.nodes, entries);
  changed += entries.prune_unmarked(root);
  // A cache that neither gained nor lost an entry would be written back as it was read.
  TreeRead out{std::move(scan.nodes), std::move(scan.unlisted), std::move(scan.leftovers), std::nullopt, std::nullopt};
  if (changed != 0) out.save = hashcache::SaveJob{cache_file, std::move(entries)};
  else out.table = std::move(entries);
  return out;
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
  auto scan = scan_workspace(folder, hashes, shared.state.entries, &shared.mutex, true);
  TreeRead out{{}, std::move(scan.unlisted), std::move(scan.leftovers), std::nullopt, std::nullopt};
  if (!hashes) {
    out.nodes = std::move(scan.nodes);
    return out;
  }
  // Only the new hashes go back: every hit came from the shared entries.
  hashcache::Entries fresh;
  for (auto& [key, hash] : scan.hashed) fresh.insert_or_assign(std::move(key), std::move(hash));
  const std::size_t added =
      scan.hashed.size() + (scan.pending.empty() ? 0 : hash_into(std::move(scan.pending), scan.nodes, fresh));
  out.nodes = std::move(scan.nodes);

  std::size_t pruned = 0;
  hashcache::Entries snapshot;
  {
    std::lock_guard lock(shared.mutex);
    auto& entries = shared.state.entries;
    for (auto& [k, v] : fresh) entries.try_emplace(k, std::move(v));
    pruned = hashcache::prune_stale(entries, folder, scan.seen, available_parallelism());
    if ((pruned != 0 || added != 0) && cache_file) snapshot = entries;
  }
  if ((pruned != 0 || added != 0) && cache_file) out.save = hashcache::SaveJob{*cache_file, std::move(snapshot)};
  return out;
}

}  // namespace tessary::workspace
