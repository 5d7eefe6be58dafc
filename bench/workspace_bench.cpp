// Workspace benchmark: scan, hashing, hash cache and memory, each beside a standard tool on the
// same tree in the same run. Usage: workspace-bench <work folder> <files> <folders>
//                                   workspace-bench --hash-one <file>   (child for the memory figure)
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench_util.hpp"
#include "workspace/hashcache.hpp"
#include "workspace/workspace_hash.hpp"
#include "workspace/workspace_scan.hpp"

namespace fs = std::filesystem;
using namespace tessary;
using namespace tessary::bench;

namespace {

void write_file(const fs::path& p, std::size_t size, std::mt19937_64& rng) {
  std::string data(size, '\0');
  for (std::size_t i = 0; i < size; i += 8) {
    const auto v = rng();
    std::memcpy(data.data() + i, &v, std::min<std::size_t>(8, size - i));
  }
  const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0 || ::write(fd, data.data(), data.size()) != static_cast<ssize_t>(data.size())) std::exit(1);
  ::close(fd);
}

void big_file(const fs::path& p, std::size_t mib) {
  sh(fmt::format("head -c {}M /dev/urandom > '{}'", mib, p.native()));
}

// Hashes one file and prints this process's peak resident memory in KiB (VmHWM starts afresh at exec).
int hash_one(const char* file) {
  if (std::string_view(file) != "-" && !workspace::hash_file_streamed(file)) return 1;
  const auto status = capture("grep VmHWM /proc/$PPID/status");
  std::printf("%ld\n", std::atol(status.c_str() + status.find_first_of("0123456789")));
  return 0;
}

// Peak resident memory (KiB) of a fresh process that hashes `file` ("-": only starts).
long child_peak_kib(const std::string& file) {
  const auto self = fs::read_symlink("/proc/self/exe").native();
  return std::atol(capture(fmt::format("'{}' --hash-one '{}'", self, file)).c_str());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string_view(argv[1]) == "--hash-one") return hash_one(argv[2]);
  if (argc != 4) {
    fmt::print(stderr, "usage: workspace-bench <work folder> <files> <folders>\n");
    return 2;
  }
  const fs::path work = argv[1];
  const std::size_t files = std::stoul(argv[2]), folders = std::max<std::size_t>(1, std::stoul(argv[3]));
  const std::size_t cores = workspace::available_parallelism();
  const fs::path root = work / "ws";

  fmt::print("building {} files in {} folders (1-8 KiB each) under {} ...\n", files, folders, work.native());
  std::mt19937_64 rng(42);
  for (std::size_t d = 0; d < folders; ++d) fs::create_directories(root / fmt::format("d{:04}", d));
  for (std::size_t i = 0; i < files; ++i) {
    write_file(root / fmt::format("d{:04}", i % folders) / fmt::format("f{:06}.bin", i), 1024 + rng() % 7168, rng);
  }
  sh("sync");  // written back now, so the timings below do not share the disk with the writeback
  const std::string find_cmd = fmt::format("find '{}'", root.native());
  sh(find_cmd + " -printf '%s %T@\\n' > /dev/null");  // warm the folder caches
  fmt::print("{} CPUs in the affinity mask\n\n", cores);
  fmt::print("{:<44} {:>8}   {:<27} {:<5} {}\n", "figure", "ratio", "", "", "detail");

  // 1. Plain scan against find.
  const double t_find = best_of(3, [&] { sh(find_cmd + " -printf '%s %T@\\n' > /dev/null"); });
  const double t_scan = best_of(3, [&] { (void)workspace::scan_workspace(root, false, {}); });
  line("scan (warm) / find -printf '%s %T@'", t_scan / t_find, fmt::format("{:.3f}s vs {:.3f}s", t_scan, t_find),
       "<= 1.2", t_scan / t_find <= 1.2);

  // 2. First hashing of every file against sha256sum in parallel.
  const double t_sum = best_of(2, [&] {
    sh(find_cmd + fmt::format(" -type f -print0 | xargs -0 -P{} sha256sum > /dev/null", cores));
  });
  std::vector<workspace::TreeNode> hashed;
  const double t_hash = best_of(2, [&] {
    // As the tree reads do: small files hashed by the listing threads, the rest pending.
    auto scan = workspace::scan_workspace(root, true, {}, nullptr, true);
    auto results = workspace::hash_pending(std::move(scan.pending));
    for (auto& r : results) {
      if (r.hash) workspace::fill_hash_at(scan.nodes, r.file.index_path, *r.hash);
    }
    hashed = std::move(scan.nodes);
  });
  line("first hashing / find|xargs -P sha256sum", t_hash / t_sum,
       fmt::format("{:.3f}s vs {:.3f}s", t_hash, t_sum), "<= 0.5", t_hash / t_sum <= 0.5);

  // 3. Second read of the tree with a warm cache (the desktop's pipeline) against the plain scan.
  hashcache::SharedHashCache shared;
  const auto cache_file = hashcache::cache_file_path(work / "cache");
  auto first = workspace::read_tree_shared(root, true, shared, cache_file);
  if (first.save) (void)(*first.save)();
  const double t_warm = best_of(3, [&] { (void)workspace::read_tree_shared(root, true, shared, cache_file); });
  line("warm-cache tree read (desktop) / plain scan", t_warm / t_scan,
       fmt::format("{:.3f}s vs {:.3f}s", t_warm, t_scan), "<= 1.5", t_warm / t_scan <= 1.5);
  const double t_gather = best_of(3, [&] { (void)workspace::read_tree_private(root, cache_file); });
  line("warm-cache tree read (executor, +load+save)", t_gather / t_scan,
       fmt::format("{:.3f}s vs {:.3f}s", t_gather, t_scan), "<= 1.5", t_gather / t_scan <= 1.5);

  // 4. Cache file load and save against python3's json.
  const auto entries = hashcache::load_entries(cache_file);
  const double t_load = best_of(3, [&] { (void)hashcache::load_entries(cache_file); });
  const double t_save = best_of(3, [&] { (void)hashcache::save_entries(cache_file, entries); });
  const auto py = capture(fmt::format(
      "python3 -c \"import json,time\n"
      "p='{}'\nbl=bd=1e9\n"
      "for _ in range(3):\n"
      "  t=time.perf_counter(); d=json.load(open(p)); bl=min(bl,time.perf_counter()-t)\n"
      "  t=time.perf_counter(); f=open(p+'.py','w'); json.dump(d,f,separators=(',',':')); f.close(); "
      "bd=min(bd,time.perf_counter()-t)\n"
      "print(bl,bd)\"",
      cache_file.native()));
  double py_load = 0, py_dump = 0;
  std::sscanf(py.c_str(), "%lf %lf", &py_load, &py_dump);
  line(fmt::format("cache load ({} entries) / python3 json.load", entries.size()), t_load / py_load,
       fmt::format("{:.3f}s vs {:.3f}s", t_load, py_load), "<= 1.0", t_load <= py_load);
  line(fmt::format("cache save ({} entries) / python3 json.dump", entries.size()), t_save / py_dump,
       fmt::format("{:.3f}s vs {:.3f}s", t_save, py_dump), "<= 1.0", t_save <= py_dump);

  // 5. Eight 256 MiB files in the page cache against cores x one core's openssl speed.
  const fs::path big = work / "big";
  fs::create_directories(big);
  std::vector<workspace::PendingFile> eight;
  for (int i = 0; i < 8; ++i) {
    const auto p = big / fmt::format("b{}", i);
    big_file(p, 256);
    eight.push_back({p.native(), "", {}});
  }
  sh("sync");
  sh(fmt::format("cat '{}'/* > /dev/null", big.native()));
  const double t_eight = best_of(2, [&] { (void)workspace::hash_pending(eight); });
  const double ours_mbs = 8.0 * 256 * 1048576 / t_eight / 1e6;
  const auto speed = capture("openssl speed -evp sha256 -bytes 1048576 -seconds 2 2>/dev/null | tail -1");
  double one_core_kbs = 0;
  if (const auto k = speed.rfind('k'); k != std::string::npos) {
    const auto start = speed.rfind(' ', k);
    one_core_kbs = std::atof(speed.substr(start + 1, k - start - 1).c_str());
  }
  const double one_core_mbs = one_core_kbs * 1000 / 1e6;
  const double cpu_mbs = static_cast<double>(cores) * one_core_mbs;
  // The memory bandwidth for the same reads: the eight files copied out of the page cache at once.
  const double t_cat = best_of(2, [&] {
    sh(fmt::format("for f in '{}'/*; do cat \"$f\" > /dev/null & done; wait", big.native()));
  });
  const double mem_mbs = 8.0 * 256 * 1048576 / t_cat / 1e6;
  const double bound_mbs = std::min(cpu_mbs, mem_mbs);
  line("8x256 MiB hashing / min(cpu, memory) bound", ours_mbs / bound_mbs,
       fmt::format("{:.0f} MB/s; one core {:.0f} MB/s x {} = {:.0f}; 8 cat {:.0f} MB/s", ours_mbs, one_core_mbs,
                   cores, cpu_mbs, mem_mbs),
       ">= 0.8", ours_mbs >= 0.8 * bound_mbs);
  fs::remove_all(big);

  // 6. Peak memory of hashing one 2 GiB file (a child process; its start-up alone for reference).
  const fs::path two = work / "two-gib";
  big_file(two, 2048);
  const long base_kib = child_peak_kib("-");
  const long peak_kib = child_peak_kib(two.native());
  line("peak memory hashing 2 GiB (MiB)", static_cast<double>(peak_kib) / 1024,
       fmt::format("process start-up alone {:.1f} MiB", static_cast<double>(base_kib) / 1024), "< 64 MiB",
       peak_kib > 0 && peak_kib < 64 * 1024);
  return 0;
}
