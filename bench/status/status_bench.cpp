// Times the status computation and the web UI's status bridge on a synthetic workspace of 100,000
// server files and 100,000 local files (1,000 locks, 30 ignore rules, 10% non-ASCII names), beside
// the plain workspace scan of the same tree written to a temporary folder (and `find`).
//
//   bench-status [--keep DIR]
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "state/crypto.hpp"
#include "status/ignore.hpp"
#include "status/status.hpp"
#include "status/status_bridge.hpp"
#include "status/status_bridge_text.hpp"
#include "workspace/workspace_scan.hpp"

namespace {

using namespace tessary;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Size of the server side and of the local side. make_workspace numbers 5% more paths than this,
// so that the two sides overlap without being equal.
constexpr int kFiles = 100000;
constexpr int kRuns = 5;

// Keeps the fastest run, since interference from the rest of the system mostly adds time.
// Everything the body does is timed, including destroying its temporaries.
double best_ms(const std::function<void()>& body, int runs = kRuns) {
  double best = 1e300;
  for (int i = 0; i < runs; ++i) {
    const auto t0 = Clock::now();
    body();
    best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  return best;
}

// The variant stands for a different content of the same file: hash_of(40, 0) and hash_of(40, 1)
// differ, while repeated calls with equal arguments agree.
std::string hash_of(int n, int variant = 0) { return crypto::sha256_hex(fmt::format("{}:{}", n, variant)); }

// 100 top folders x 10 sub-folders x 100 files; every tenth name is non-ASCII.
std::string path_of(int n) {
  // For n = 12347, top is 12 and sub is 3; the last digit 7 selects a non-ASCII name with index
  // 1234 % 5 = 4, giving "assets12/sub3/Ärger 12347.wav". The number is part of every name, so
  // paths never repeat.
  const int top = n / 1000;
  const int sub = (n / 100) % 10;
  static const char* const kNonAscii[] = {"Résumé {}.psd", "Ωμέγα-{}.png", "日本語{}.txt", "Straße_{}.blend",
                                          "Ärger {}.wav"};
  std::string folder = top % 10 == 3 ? fmt::format("Œuvres {}", top) : fmt::format("assets{}", top);
  // The pattern is picked at run time, so fmt::runtime is needed to bypass the compile-time format
  // check.
  std::string name = n % 10 == 7 ? fmt::format(fmt::runtime(kNonAscii[(n / 10) % 5]), n) : fmt::format("file{}.bin", n);
  return fmt::format("{}/sub{}/{}", folder, sub, name);
}

// Compiled by main for the direct computation and embedded as text in the bridge input, so both
// paths work from the same rules.
const char* kIgnoreText =
    "# project rules\n*.log\n!keep.log\nbuild/\n/tmp\n**/cache/\n*.tmp\n*.bak\n*~\n.DS_Store\n[Tt]humbs.db\n"
    "*.swp\n/out\nnode_modules/\n*.pyc\n__pycache__/\n*.o\n*.obj\n/dist\n**/.git/\nlocal-*.cfg\n*.orig\n"
    "*.rej\n.idea/\n.vscode/\n*.lock\n!package.lock\nDerived*/\n*.autosave\n~$*\n*.crash\n";

// One instance feeds the direct computation, the bridge's JSON and the tree on disk, which keeps
// their timings comparable.
struct Workspace {
  status::ServerFiles server;
  status::LocalFiles local;
  status::Locks locks;
  config::Changelist changelist;
  config::SyncedManifest base;
  std::vector<std::string> local_paths;  // written to disk for the scan
};

// Server and local share 95,000 paths; 5,000 are server-only and 5,000 local-only (half marked
// for add, a tenth of them ignored). Of the shared files 5% differ locally or on the server.
Workspace make_workspace() {
  Workspace w;
  std::vector<status::ServerFiles::value_type> server_files;
  std::vector<status::LocalFiles::value_type> local_files;
  // n runs from 0 to 104,999: below 5,000 is server-only, 5,000 to 99,999 is shared, and 100,000
  // upwards is local-only.
  for (int n = 0; n < kFiles + kFiles / 20; ++n) {
    const std::string p = path_of(n);
    const bool server = n < kFiles;
    const bool local = n >= kFiles / 20;
    if (server) server_files.emplace_back(p, status::ServerFile{static_cast<std::uint64_t>(n % 50 + 1), hash_of(n), 1000});
    if (local) {
      std::string p_local = p;
      // The suffix makes the *.log rule apply. For example, n = 100001 becomes
      // "file100001.bin.log", one of 500 such files.
      if (!server && n % 10 == 1) p_local += ".log";
      // Gives every twentieth shared file a local content that differs from the server's.
      const int variant = (server && n % 20 == 0) ? 1 : 0;
      local_files.emplace_back(p_local, status::LocalFile{hash_of(n, variant), 1000, false});
      w.local_paths.push_back(p_local);
      // Only even numbers are marked for add, while the .log files all have odd ones, so no
      // ignored file ends up in the changelist.
      if (!server && n % 2 == 0) w.changelist.add.insert(p_local);
    }
    // Multiples of 40 are also multiples of 20, so a shared file such as n = 5040 has three
    // different hashes: server 0, local 1, base 2. At n = 5020 the base equals the server and only
    // the local side has changed. Local-only files get no base entry.
    if (server && n % 40 == 0) w.base[p] = hash_of(n, 2);  // outdated with changes
    else if (server) w.base[p] = hash_of(n);
  }
  // Numeric order is not path order, since "assets10/" sorts before "assets2/", so the pairs go
  // through from_unsorted.
  w.server = status::ServerFiles::from_unsorted(std::move(server_files));
  w.local = status::LocalFiles::from_unsorted(std::move(local_files));
  for (int i = 0; i < 1000; ++i) {
    // The largest number is 999 * 97 + 13 = 96,916, so every lock falls on a server path, and the
    // fixed stride keeps the paths distinct.
    const int n = i * 97 + 13;
    // Against the identity ann on dev-1, the three cases are the same name in another letter case
    // on the same device, another user on that device, and the same user on another device.
    const char* user = i % 3 == 0 ? "Ann" : i % 3 == 1 ? "bob" : "ann";
    w.locks[path_of(n)] = api::LockInfo{user, i % 3 == 2 ? "laptop-2" : "dev-1", "Ann's laptop"};
  }
  // The numbers run from 5,000 to 95,189, inside the shared range, so each deletion names a file
  // present on both sides.
  for (int i = 0; i < 100; ++i) w.changelist.del.insert(path_of(i * 911 + 5000));
  return w;
}

// The page's records: nested trees for the depot and the local scan.
json::Value tree_of(const std::vector<std::pair<std::string, json::Value>>& files) {
  json::Value root = json::Value::object();
  root["children"] = json::Value::array();
  for (const auto& [path, leaf] : files) {
    // Points at the children array being filled. It starts again at the root for each path and
    // moves down one folder per slash.
    json::Value* level = &root["children"];
    std::size_t start = 0;
    while (true) {
      const std::size_t slash = path.find('/', start);
      const std::string name = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
      if (slash == std::string::npos) {
        json::Value node = leaf;
        node["name"] = name;
        level->push_back(std::move(node));
        break;
      }
      // Sorted input: the folder, when present, is the last node of this level.
      if (level->empty() || level->back()["name"] != name || level->back()["type"] != "folder") {
        level->push_back(json::Value{{"name", name}, {"type", "folder"}, {"children", json::Value::array()}});
      }
      // Taken after the possible push_back, because growing the array can move its nodes and leave
      // an earlier pointer dangling.
      level = &level->back()["children"];
      start = slash + 1;
    }
  }
  return root;
}

// Builds the same inputs that main passes to compute_statuses, but as the page's JSON text. Each
// server file needs a hash and a head revision and each local file a hash, since they are
// dereferenced unchecked; make_workspace sets them all.
std::string bridge_json(const Workspace& w) {
  std::vector<std::pair<std::string, json::Value>> server, local;
  for (const auto& [p, f] : w.server) {
    server.emplace_back(p, json::Value{{"type", "file"}, {"hash", f.hash->text()}, {"sizeBytes", f.size_bytes},
                                       {"headRevision", *f.head_revision}});
  }
  for (const auto& [p, f] : w.local) {
    local.emplace_back(p, json::Value{{"type", "file"}, {"hash", f.hash->text()}, {"sizeBytes", f.size_bytes},
                                      {"modifiedMs", 1700000000000}, {"writable", false}});
  }
  json::Value doc = json::Value::object();
  doc["depotTree"] = tree_of(server);
  // The local side is passed as a bare array of nodes, whereas depotTree keeps its root object.
  doc["localChildren"] = tree_of(local)["children"];
  doc["locks"] = json::Value::object();
  for (const auto& [p, l] : w.locks) {
    doc["locks"][p] = {{"username", l.username}, {"deviceId", l.device_id}, {"deviceName", l.device_name}};
  }
  doc["changelist"] = {{"add", w.changelist.add}, {"del", w.changelist.del}, {"delFolders", json::Value::array()}};
  doc["baseHashes"] = json::Value::object();
  for (const auto& [p, h] : w.base) doc["baseHashes"][p] = h->text();
  // Must match the user and device in main, or the generated locks would be judged for a different
  // identity than in the direct computation.
  doc["me"] = {{"username", "ann"}, {"deviceId", "dev-1"}};
  doc["ignoreText"] = kIgnoreText;
  doc["users"] = json::Value::array();
  for (int i = 0; i < 50; ++i) doc["users"].push_back({{"username", fmt::format("user{}", i)}, {"displayName", "U"}});
  // Differs in letter case from the lock owner "bob", so matching a lock to this display name
  // involves case handling.
  doc["users"].push_back({{"username", "Bob"}, {"displayName", "Bob Stone"}});
  return json::compact(doc);
}

// ---- the plain scan ---------------------------------------------------------------------------

void write_tree(const fs::path& root, const std::vector<std::string>& paths) {
  for (const auto& p : paths) {
    const fs::path full = root / p;
    fs::create_directories(full.parent_path());
    const int fd = ::open(full.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // One byte per file is enough to create the paths; sizes and hashes on disk do not match the
    // records in Workspace. A failure ends the program, since a partial tree would make the scan
    // figures meaningless.
    if (fd < 0 || ::write(fd, "x", 1) != 1) {
      std::perror("write_tree");
      std::exit(1);
    }
    ::close(fd);
  }
}

// Counts files only: a folder contributes what lies below it, and one without a children list
// contributes 0. A folder holding two files and an empty folder gives 2.
std::size_t count_files(const std::vector<workspace::TreeNode>& nodes) {
  std::size_t n = 0;
  for (const auto& node : nodes) n += node.folder ? (node.children ? count_files(*node.children) : 0) : 1;
  return n;
}

// The limit is inclusive: with a scan of 100 ms, 50 ms is met and 51 ms is not. The verdict is
// only printed and does not change the exit status.
void print_row(const char* what, double ms, double scan_ms) {
  fmt::print("{:<44} {:9.1f} ms   {:5.2f} x scan   goal <= 0.50 x scan   {}\n", what, ms, ms / scan_ms,
             ms <= 0.5 * scan_ms ? "met" : "NOT MET");
}

}  // namespace

int main(int argc, char** argv) {
  fmt::print("building the synthetic workspace...\n");
  const Workspace w = make_workspace();
  const std::string text = bridge_json(w);
  // Setting the variable to a file path saves the exact bridge input, for use outside this
  // program.
  if (const char* dump = std::getenv("BENCH_STATUS_DUMP")) std::ofstream(dump) << text;
  fmt::print("server files {}, local files {}, locks {}, ignore rules {}, bridge input {:.1f} MB\n", w.server.size(),
             w.local.size(), w.locks.size(), ignore::IgnoreMatcher::compile(kIgnoreText).rule_count(),
             text.size() / 1e6);

  fs::path root;
  // The flag counts only when a folder follows it; a lone --keep falls through to the temporary
  // folder.
  const bool keep = argc > 2 && std::string_view(argv[1]) == "--keep";
  if (keep) {
    root = argv[2];
  } else {
    // mkdtemp replaces the X characters in place, so the string must be writable and holds the
    // real folder name afterwards.
    std::string tmpl = (fs::temp_directory_path() / "tessary-bench-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) {
      std::perror("mkdtemp");
      return 1;
    }
    root = tmpl;
  }
  fmt::print("writing {} files under {}...\n", w.local_paths.size(), root.string());
  write_tree(root, w.local_paths);

  // The plain scan is the workspace scan on one thread (the calling thread's affinity narrowed to
  // one CPU, which the scan reads as its parallelism); the parallel scan is printed beside it.
  std::size_t scanned = 0;
  // The counting walk is part of the timed body, and its total is kept for the report.
  const auto scan = [&] {
    const auto scanned_tree = workspace::scan_workspace(root, false, {});
    scanned = count_files(scanned_tree.nodes);
  };
  // Has to run before the affinity is narrowed below, or it would measure the single-threaded scan
  // again.
  const double parallel_scan_ms = best_ms(scan);
  cpu_set_t all, one;
  CPU_ZERO(&one);
  ::sched_getaffinity(0, sizeof all, &all);
  // Takes the first CPU the process may use instead of assuming CPU 0, which a container or
  // taskset may exclude. The full mask stays in "all" so it can be restored after the scan.
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &all)) {
      CPU_SET(cpu, &one);
      break;
    }
  }
  ::sched_setaffinity(0, sizeof one, &one);
  const double scan_ms = best_ms(scan);
  ::sched_setaffinity(0, sizeof all, &all);
  const std::string find_cmd = fmt::format("find '{}' -type f -printf '%s %T@ %p\\n' > /dev/null", root.string());
  // Runs with the original affinity again, and includes starting a shell and the find process each
  // time.
  const double find_ms = best_ms([&] {
    if (std::system(find_cmd.c_str()) != 0) std::exit(1);
  });

  // Compiled once outside the timed body, so status_ms does not include compiling the rules.
  const auto rules = ignore::IgnoreMatcher::compile(kIgnoreText);
  const std::string me = "ann", device = "dev-1";
  std::size_t statuses = 0;
  const double status_ms = best_ms([&] {
    const auto r = status::compute_statuses({w.server, w.local, w.locks, w.changelist, w.base, me, device, rules});
    statuses = r.statuses.size();
  });

  // The bridge in its steps, each timed alone, then end to end.
  const auto doc = *json::parse(text);
  const double parse_ms = best_ms([&] { (void)json::parse(text); });
  // from_json consumes its argument, so each run needs a fresh copy of the parsed document, and
  // read_ms includes making it.
  const double read_ms = best_ms([&] {
    json::Value copy = doc;  // not timed apart: a copy is far cheaper than the parse it stands for
    (void)status_bridge::StatusInputsDto::from_json(std::move(copy));
  });
  // Measures that copy alone, so the report can subtract it from read_ms.
  const double copy_ms = best_ms([&] { json::Value copy = doc; });
  std::vector<status_bridge::StatusInputsDto> dtos;  // one per run: the bridge consumes its input
  // Prepares kRuns + 1 inputs, here six: the timed runs use up five and the last one produces the
  // reference response. Raising the run count of that measurement without adding inputs would
  // empty the vector.
  for (int i = 0; i <= kRuns; ++i) dtos.push_back(*status_bridge::StatusInputsDto::from_json(doc));
  const double dto_ms = best_ms([&] {
    (void)status_bridge::compute_status_dto(std::move(dtos.back()));
    dtos.pop_back();
  });
  const auto response = status_bridge::compute_status_dto(std::move(dtos.back()));
  std::size_t answer_bytes = 0;
  const double write_ms = best_ms([&] { answer_bytes = json::compact(response.to_json()).size(); });
  // Starts from the text on each run, so it covers parsing, reading, computing and writing
  // together, without the extra copy.
  const double generic_ms = best_ms([&] {
    auto in = status_bridge::StatusInputsDto::from_json(*json::parse(text));
    (void)json::compact(status_bridge::compute_status_dto(std::move(*in)).to_json());
  });
  // The first call also pays for the reader's buffers, which later calls on the thread reuse.
  const double first_ms = best_ms([&] { (void)status_bridge::compute_status_text(text); }, 1);
  const double bridge_ms = best_ms([&] { (void)status_bridge::compute_status_text(text); });
  // Both paths must give byte-identical text, including key order and number format. On a
  // difference the program stops before printing any timings.
  if (status_bridge::compute_status_text(text) != json::compact(response.to_json())) {
    fmt::print(stderr, "compute_status_text differs from the generic path\n");
    return 1;
  }

  // Removes only the folder made by mkdtemp; one named with --keep stays in place with its files.
  if (!keep) fs::remove_all(root);

  fmt::print("\nplain scan (scan_workspace, one thread), {} files {:9.1f} ms\n", scanned, scan_ms);
  fmt::print("scan_workspace on {} threads                    {:9.1f} ms   {:5.2f} x scan\n",
             workspace::available_parallelism(), parallel_scan_ms, parallel_scan_ms / scan_ms);
  fmt::print("find -type f -printf (standard tool)          {:9.1f} ms   {:5.2f} x scan\n", find_ms, find_ms / scan_ms);
  // The temporary string lives until the end of the full expression, so the pointer from c_str()
  // is valid throughout the call.
  print_row(fmt::format("compute_statuses ({} statuses)", statuses).c_str(), status_ms, scan_ms);
  print_row("status bridge: compute_status_dto", dto_ms, scan_ms);
  fmt::print("status bridge, JSON text in to JSON text out ({:.1f} MB in, {:.1f} MB out)\n", text.size() / 1e6,
             answer_bytes / 1e6);
  fmt::print(" through generic values:\n");
  fmt::print("  {:<42} {:9.1f} ms\n", "parse the page's JSON text", parse_ms);
  // The two figures are separate minima, so noise could make the difference slightly negative; it
  // is clamped to zero.
  fmt::print("  {:<42} {:9.1f} ms\n", "read StatusInputsDto", std::max(0.0, read_ms - copy_ms));
  fmt::print("  {:<42} {:9.1f} ms\n", "compute_status_dto", dto_ms);
  fmt::print("  {:<42} {:9.1f} ms\n", "write the response", write_ms);
  fmt::print("  {:<42} {:9.1f} ms\n", "end to end", generic_ms);
  print_row(" compute_status_text, end to end", bridge_ms, scan_ms);
  fmt::print("  {:<42} {:9.1f} ms\n", "its first call in the process", first_ms);
  return 0;
}
