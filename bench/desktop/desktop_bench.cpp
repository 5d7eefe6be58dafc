// Desktop command layer figures, each beside its reference on the same data in one run:
//   compute_status through the dispatcher (text in, text out) / the plain one-thread scan of the
//   100,000-file tree; its peak memory / its input text;
//   warm read_workspace_tree with hashes (answer text included) / warm `git status --porcelain`;
//   pull_workspace_files through the dispatcher (request text in, progress and answer text out) /
//   the transfer engine alone on the same files from the test server, and the peak memory of each.
// Usage: desktop-bench <work folder> [files] [pull|status]     (the pull or the status figures alone)
//        desktop-bench serve [files]      (the server process the driver starts)
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <atomic>
#include <functional>
#include <latch>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <fmt/ranges.h>

#include "api/api.hpp"
#include "base/jsonio.hpp"
#include "bench_server.hpp"
#include "bench_util.hpp"
#include "dispatch.hpp"
#include "files.hpp"
#include "pool.hpp"
#include "request.hpp"
#include "state/crypto.hpp"
#include "testserver.hpp"
#include "transfer/transfer.hpp"
#include "workspace/workspace_scan.hpp"

namespace fs = std::filesystem;
using namespace tessary;
using namespace tessary::bench;

namespace {

class BenchShell : public desktop::ShellContext {
 public:
  explicit BenchShell(std::optional<fs::path> cache) : cache_(std::move(cache)) {}
  ~BenchShell() override { pool_.close(); }
  hashcache::SharedHashCache& hash_cache() override { return hashes_; }
  desktop::CommandPool& pool() override { return pool_; }
  // Every channel counts its messages and lets them go, as a page that keeps up would.
  std::shared_ptr<desktop::Channel> channel(std::uint64_t) override { return counter_; }
  std::size_t messages() const { return counter_->count; }
  std::optional<fs::path> cache_dir() override { return cache_; }

  // One call, waited for; the answer's text.
  std::string call(std::string name, std::string args) {
    struct Catch : desktop::Responder {
      std::string* out;
      std::latch* done;
      Catch(std::string* o, std::latch* d) : out(o), done(d) {}
      void answer(desktop::Answer a) noexcept override {
        *out = std::move(a.json);
        done->count_down();
      }
    };
    std::string out;
    std::latch done(1);
    desktop::dispatch_command(*this, {std::move(name), std::move(args), std::make_unique<Catch>(&out, &done)});
    done.wait();
    return out;
  }

 private:
  struct Counter : desktop::Channel {
    std::atomic<std::size_t> count{0};
    void send(std::string) noexcept override { ++count; }
  };
  std::shared_ptr<Counter> counter_ = std::make_shared<Counter>();
  std::optional<fs::path> cache_;
  hashcache::SharedHashCache hashes_;
  desktop::CommandPool pool_;
};

// A call's argument text as the shell hands it to the dispatcher: a copy of the page's text with
// the room behind it that the forward readers read past a text's end.
std::string shell_text(std::string_view args) {
  std::string text;
  text.reserve(args.size() + json::kReadAhead);
  text.assign(args);
  return text;
}

// 100 top folders x 10 sub-folders x 100 files; every tenth name is non-ASCII.
std::string path_of(int n) {
  static const char* const kNonAscii[] = {"Résumé {}.psd", "Ωμέγα-{}.png", "日本語{}.txt", "Straße_{}.blend"};
  const int top = n / 1000, sub = (n / 100) % 10;
  std::string name = n % 10 == 7 ? fmt::format(fmt::runtime(kNonAscii[(n / 10) % 4]), n) : fmt::format("file{}.bin", n);
  return fmt::format("assets{}/sub{}/{}", top, sub, name);
}

// Nested folder nodes from sorted paths, each file node made by `leaf`.
json::Value tree_of(const std::vector<std::string>& paths, const std::function<json::Value(int)>& leaf) {
  json::Value root{{"children", json::Value::array()}};
  for (int i = 0; i < static_cast<int>(paths.size()); ++i) {
    const std::string& path = paths[i];
    json::Value* level = &root["children"];
    std::size_t start = 0;
    for (;;) {
      const auto slash = path.find('/', start);
      const std::string name = path.substr(start, slash == std::string::npos ? slash : slash - start);
      if (slash == std::string::npos) {
        json::Value node = leaf(i);
        node["name"] = name;
        level->push_back(std::move(node));
        break;
      }
      if (level->empty() || level->back()["name"] != name) {
        level->push_back({{"name", name}, {"type", "folder"}, {"children", json::Value::array()}});
      }
      level = &level->back()["children"];
      start = slash + 1;
    }
  }
  return root;
}

std::size_t status_kb(const char* key) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(key, 0) == 0) return std::stoul(line.substr(std::strlen(key)));
  }
  return 0;
}

// The bytes of file n on the server.
std::string bytes_of(int n) { return fmt::format("{:0>96}\n", n); }

int serve(int files) {
  testserver::Server server(server_options());
  auto store = std::make_shared<testserver::FileStore>();
  for (int n = 0; n < files; ++n) store->put(path_of(n), bytes_of(n));
  testserver::register_file_routes(server, store);
  announce_and_serve(server);
  return 0;
}

// One pull in a process of its own: its seconds, its peak memory above the process before its
// input was made, and what the process still holds once the pull has settled (MiB). The input is
// made by `prepare`; the pull it returns gives its own seconds (the time to its answer), negative
// on failure, and returns once the pull's work is over.
struct PullRun {
  double seconds = 0;
  double peak_mib = 0;
  double kept_mib = 0;
};

PullRun pull_in_child(const std::function<std::function<double()>()>& prepare) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) std::exit(1);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_fds[0]);
    std::ofstream("/proc/self/clear_refs") << "5";
    const std::size_t before = status_kb("VmRSS:");
    auto run = prepare();
    const double s = run();
    const PullRun r{s, (status_kb("VmHWM:") - before) / 1024.0,
                    (static_cast<double>(status_kb("VmRSS:")) - static_cast<double>(before)) / 1024.0};
    (void)!::write(pipe_fds[1], &r, sizeof r);
    std::_Exit(0);
  }
  ::close(pipe_fds[1]);
  PullRun r{-1, 0, 0};
  (void)!::read(pipe_fds[0], &r, sizeof r);
  ::close(pipe_fds[0]);
  ::waitpid(child, nullptr, 0);
  if (r.seconds < 0) {
    fmt::print(stderr, "a pull failed\n");
    std::exit(1);
  }
  return r;
}

void pull_figures(const fs::path& work, int files) {
  ServerProcess server({"serve", std::to_string(files)});
  if (!server.ready()) std::exit(1);
  const fs::path config = work / "pull-config";
  fs::create_directories(config);
  ::setenv("TESSARY_CONFIG_DIR", config.c_str(), 1);
  const std::string base = "https://" + server.host;
  const std::string archive = base + "/api/files/archive";
  auto trust = pinned_http::TrustMode::resolve(config::TessaryDirs(config), server.host, server.fingerprint);
  if (!trust || !trust->require()) std::exit(1);
  const pinned_http::TrustMode mode = *trust->require();
  const auto url_of = [&](const std::string& path) { return base + "/api/files/content?path=" + api::encode_uri_component(path); };

  const auto engine_run = [&] { return pull_in_child([&]() -> std::function<double()> {
    auto list = std::make_shared<std::vector<transfer::PullFile>>();
    for (int n = 0; n < files; ++n) {
      const std::string path = path_of(n), bytes = bytes_of(n);
      list->push_back({path, url_of(path), crypto::sha256_hex(bytes), bytes.size()});
    }
    return [&, list] {
      hashcache::SharedHashCache cache;
      std::atomic<std::size_t> events{0};
      transfer::PullResult r;
      const double s = seconds([&] {
        r = transfer::pull_files_impl((work / "engine-ws").native(), *list, {}, false, archive, mode, cache,
                                      [&events](transfer::TransferProgress) { ++events; });
      });
      return r.ok && r.changed.size() == static_cast<std::size_t>(files) ? s : -1;
    };
  });
  };
  const auto dispatcher_run = [&] { return pull_in_child([&]() -> std::function<double()> {
    // The request as the page sends it, written straight to text.
    auto args = std::make_shared<std::string>(
        fmt::format(R"({{"payload":{{"folderPath":{},"archiveUrl":"{}","files":[)",
                    json::compact(json::Value((work / "dispatcher-ws").string())), archive));
    for (int n = 0; n < files; ++n) {
      const std::string path = path_of(n), bytes = bytes_of(n);
      *args += fmt::format(R"({}{{"path":"{}","url":"{}","hash":"{}","sizeBytes":{}}})", n ? "," : "", path, url_of(path),
                           crypto::sha256_hex(bytes), bytes.size());
    }
    *args += fmt::format(R"(]}},"onProgress":{{"channel":1}},"pin":"{}"}})", server.fingerprint);
    *args = shell_text(*args);  // as the shell hands it over, made before the clock starts
    return [args] {
      BenchShell shell(std::nullopt);
      std::string answer;
      const double s = seconds([&] { answer = shell.call("pull_workspace_files", std::move(*args)); });
      shell.pool().wait_idle();  // the command thread's work after its answer
      return answer.starts_with(R"({"ok":true)") && shell.messages() > 0 ? s : -1;
    };
  });
  };
  // Five rounds, alternating which side goes first (E D, D E, E D, ...): each side's best time and
  // its larger peak. The runs of one side spread as widely as the two sides differ, so three rounds
  // let one lucky run decide the figure. Every pull starts alike: both folders gone and the disk's
  // write-back of the earlier pulls and removals finished, so no run pays for another's 100,000 files.
  constexpr int kRounds = 5;
  PullRun engine{1e100, 0, 0}, dispatcher{1e100, 0, 0};
  std::vector<double> engine_runs, dispatcher_runs;  // every run's seconds, to show the spread
  const auto take = [&](PullRun& best, std::vector<double>& runs, const fs::path& folder, const auto& run) {
    fs::remove_all(work / "engine-ws");
    fs::remove_all(work / "dispatcher-ws");
    fs::create_directories(folder);
    ::sync();
    const PullRun r = run();
    runs.push_back(r.seconds);
    best = {std::min(best.seconds, r.seconds), std::max(best.peak_mib, r.peak_mib), std::max(best.kept_mib, r.kept_mib)};
  };
  for (int round = 0; round < kRounds; ++round) {
    const bool engine_first = round % 2 == 0;
    for (int side = 0; side < 2; ++side) {
      if ((side == 0) == engine_first) {
        take(engine, engine_runs, work / "engine-ws", engine_run);
      } else {
        take(dispatcher, dispatcher_runs, work / "dispatcher-ws", dispatcher_run);
      }
    }
  }
  line("pull via dispatcher / engine alone", dispatcher.seconds / engine.seconds,
       fmt::format("{:.2f} s vs {:.2f} s (best of {}; runs {:.2f} vs {:.2f})", dispatcher.seconds, engine.seconds, kRounds,
                   fmt::join(dispatcher_runs, " "), fmt::join(engine_runs, " ")),
       "<= 1.05",
       dispatcher.seconds <= 1.05 * engine.seconds);
  const double above = dispatcher.peak_mib - engine.peak_mib;
  line("pull via dispatcher, peak memory above the engine's (MiB)", above,
       fmt::format("{:.1f} MiB vs {:.1f} MiB, the request text and the list included; kept after: {:.1f} vs "
                   "{:.1f} MiB",
                   dispatcher.peak_mib, engine.peak_mib, dispatcher.kept_mib, engine.kept_mib),
       "<= 16", above <= 16);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::string_view(argv[1]) == "serve") return serve(argc > 2 ? std::stoi(argv[2]) : 100000);
  if (argc < 2) {
    fmt::print(stderr, "usage: desktop-bench <work folder> [files]\n");
    return 2;
  }
  const fs::path work = argv[1];
  const int files = argc > 2 ? std::stoi(argv[2]) : 100000;
  if (argc > 3 && std::string_view(argv[3]) == "pull") {
    pull_figures(work, files);
    return 0;
  }
  const bool status_only = argc > 3 && std::string_view(argv[3]) == "status";
  const fs::path ws = work / "ws";

  std::vector<std::string> paths;
  for (int n = 0; n < files; ++n) paths.push_back(path_of(n));
  std::sort(paths.begin(), paths.end());
  for (const auto& p : paths) {
    fs::create_directories((ws / p).parent_path());
    std::ofstream(ws / p) << p;
  }
  // Server and workspace agree except every twentieth file; a few locks and marks.
  auto hash = [&](int i) { return crypto::sha256_hex(paths[i]); };
  json::Value inputs;
  inputs["depotTree"] = tree_of(paths, [&](int i) {
    return json::Value{{"type", "file"}, {"hash", i % 20 == 0 ? hash(i) + "x" : hash(i)}, {"sizeBytes", paths[i].size()},
                       {"headRevision", 1 + i % 7}};
  });
  inputs["localChildren"] = tree_of(paths, [&](int i) {
    return json::Value{{"type", "file"}, {"hash", hash(i)}, {"sizeBytes", paths[i].size()}, {"writable", i % 20 == 0}};
  })["children"];
  inputs["locks"] = json::Value::object();
  for (int i = 0; i < files; i += 100) {
    inputs["locks"][paths[i]] = {{"username", i % 200 ? "bob" : "ann"}, {"deviceId", "d1"}, {"deviceName", "Mac"}};
  }
  inputs["changelist"] = {{"add", json::Value::array()}, {"del", json::Value::array()}, {"delFolders", json::Value::array()}};
  inputs["baseHashes"] = json::Value::object();
  for (int i = 0; i < files; ++i) inputs["baseHashes"][paths[i]] = hash(i);
  inputs["me"] = {{"username", "ann"}, {"deviceId", "d1"}};
  inputs["ignoreText"] = "*.log\nbuild/\n*.tmp\n";
  inputs["users"] = json::Value::array({{{"username", "bob"}, {"displayName", "Bob"}}});
  const std::string text = json::compact(inputs);
  const std::string args = "{\"inputs\":" + text + "}";
  inputs = nullptr;

  // The plain scan: the workspace scan on one CPU.
  cpu_set_t all, one;
  ::sched_getaffinity(0, sizeof all, &all);
  CPU_ZERO(&one);
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &all)) {
      CPU_SET(cpu, &one);
      break;
    }
  }
  ::sched_setaffinity(0, sizeof one, &one);
  const double scan_s = best_of(3, [&] { (void)workspace::scan_workspace(ws, false, {}); });
  ::sched_setaffinity(0, sizeof all, &all);

  BenchShell shell(work / "cache");
  std::size_t answer_bytes = 0;
  const double status_s =
      best_of(5, [&] { answer_bytes = shell.call("compute_status", shell_text(args)).size(); });
  line("compute_status via dispatcher / plain scan", status_s / scan_s,
       fmt::format("{:.0f} ms vs {:.0f} ms, {:.1f} MB in, {:.1f} MB out", status_s * 1e3, scan_s * 1e3,
                   text.size() / 1e6, answer_bytes / 1e6),
       "<= 0.5", status_s <= 0.5 * scan_s);

  // Peak memory of one call above what the process held before it, in a child of its own.
  const pid_t child = ::fork();
  if (child == 0) {
    BenchShell fresh(std::nullopt);
    std::ofstream("/proc/self/clear_refs") << "5";
    const std::size_t before = status_kb("VmRSS:");
    (void)fresh.call("compute_status", shell_text(args));
    const std::size_t peak = status_kb("VmHWM:");
    const double ratio = (peak - before) * 1024.0 / text.size();
    line("compute_status peak memory / input text", ratio,
         fmt::format("{:.1f} MB above {:.1f} MB", (peak - before) / 1024.0, before / 1024.0), "<= 4", ratio <= 4);
    std::_Exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  if (status_only) return 0;

  // The tree listing, warm, beside git on the same tree committed in a repository.
  // The repository's own folder lies beside the tree, so both list exactly the same files.
  const std::string git_dir = fmt::format("git --git-dir='{}' --work-tree='{}'", (work / "git").string(), ws.string());
  sh(fmt::format("git init -q --bare '{}' && {} -c core.bare=false add -A && {} -c core.bare=false -c gc.auto=0 "
                 "-c user.name=b -c user.email=b@b commit -qm t",
                 (work / "git").string(), git_dir, git_dir));
  const std::string tree_args = json::Value{{"folderPath", ws.string()}, {"options", {{"hashes", true}}}}.dump();
  (void)shell.call("read_workspace_tree", tree_args);  // hashes everything once
  shell.pool().wait_idle();
  const fs::path cache_file = work / "cache" / "workspace-hash-cache-v1.json";
  const auto written = fs::last_write_time(cache_file);
  std::size_t tree_bytes = 0;
  const double tree_s = best_of(5, [&] { tree_bytes = shell.call("read_workspace_tree", tree_args).size(); });
  shell.pool().wait_idle();
  const bool no_write = fs::last_write_time(cache_file) == written;
  const std::string git = fmt::format("{} -c core.bare=false status --porcelain > /dev/null", git_dir);
  sh(git);
  const double git_s = best_of(5, [&] { sh(git); });
  line("warm read_workspace_tree / git status", tree_s / git_s,
       fmt::format("{:.0f} ms vs {:.0f} ms, {:.1f} MB answer, cache {}", tree_s * 1e3, git_s * 1e3, tree_bytes / 1e6,
                   no_write ? "not rewritten" : "REWRITTEN"),
       "<= 1.0, no cache write", tree_s <= git_s && no_write);
  // The pulls run in a fresh process: a child forked from this one would find the memory freed
  // above resident in the allocator's main arena and reuse it on the main thread (where the
  // engine runs) but not on the pool thread (where the dispatcher runs), and the peaks would differ
  // by that, not by the pulls.
  std::fflush(stdout);
  sh(fmt::format("'{}' '{}' {} pull", fs::read_symlink("/proc/self/exe").string(), work.string(), files));
  return 0;
}
