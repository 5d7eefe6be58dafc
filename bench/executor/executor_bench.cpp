// `status` and `pull` end to end through the executor against the test server on loopback over
// TLS, on files in folders of 100, at two sizes (the given count and a tenth of it):
//   status (warm hash cache), the client's own time / `git status` on the same tree   <= 1.0
//   pull into an empty workspace / the transfer engine's pull of the same files alone <= 1.1
//   peak memory of that status above the process's start                            < 64 MiB
//   growth of each time from the small size to the big one (10 x the files)           <= 12 x
// The engine and the command each pull into a fresh empty workspace five times, in rounds that
// alternate which side goes first, and the best run of each counts: on a loaded machine a run can
// be slowed by other work for a while, and taking turns gives neither side the quieter spells (with
// three rounds, one side's single lucky run decided the figure as often as the code did).
// Every pull meets the same disk: the folders of the pulls before it removed and the disk's
// write-back of them finished, outside the clock. Every run's time is printed.
// TESSARY_BENCH_PULL_ONLY=1 leaves out the status figures.
// The client's own time is the end-to-end time less the time the server spent producing its
// replies (the test server measures it). Beside them: where a status goes, and the pull's time by
// stage at 1/10, 1/5, 1/2 and all of the files.
//
//   bench-executor <work folder> [files]          (the driver; default 100000 files;
//                                                  TESSARY_BENCH_STATUS_ONLY=1: status alone;
//                                                  TESSARY_BENCH_WRAP: a profiler for the fresh status)
//   bench-executor serve <files>                  (the server process the driver starts)
//   bench-executor status-once <config> <folder> <host>   (one status in a fresh process)
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "api_routes.hpp"
#include "bench_server.hpp"
#include "bench_util.hpp"
#include "executor/executor.hpp"
#include "executor/restore.hpp"
#include "executor/session.hpp"
#include "executor/snapshot.hpp"
#include "grammar/commands.hpp"
#include "state.hpp"
#include "state/state_store.hpp"
#include "status/status.hpp"
#include "status/status_render.hpp"
#include "testserver.hpp"
#include "transfer/transfer.hpp"
#include "transport/pinned_http.hpp"
#include "workspace/hashcache.hpp"
#include "workspace/tree_cache.hpp"
#include "workspace/workspace_hash.hpp"

namespace {

using namespace tessary;
namespace fs = std::filesystem;

constexpr const char* kUser = "bench";
constexpr const char* kPassword = "bench-pw";

std::string path_of(int n) { return fmt::format("folder{:04}/file{:06}.txt", n / 100, n); }

bool pull_only() { return std::getenv("TESSARY_BENCH_PULL_ONLY") != nullptr; }

// ---- the server process ----------------------------------------------------------------------

int serve(int files) {
  testserver::Server server(bench::server_options());
  testserver::ServerState state;
  state.add_user(kUser, kPassword, "member", "Bench User");
  state.set_max_devices(8);  // a configuration is a device: the driver uses one for each round and the staged pull
  const std::string project = state.add_project("Demo", {kUser});
  for (int i = 0; i < files; ++i) {
    state.commit_file(project, path_of(i), fmt::format("{:0>96}\n", i));
  }
  testserver::serve_api(server, state);
  bench::announce_and_serve(server);
  return 0;
}

// ---- the client --------------------------------------------------------------------------------

executor::ExecContext context(const fs::path& config, const fs::path& folder, const std::string& host) {
  return executor::ExecContext(config::TessaryDirs(config),
                               executor::ExecEnv::fixed({{"TESSARY_SERVER", host},
                                                         {"TESSARY_USER", kUser},
                                                         {"TESSARY_PASSWORD", kPassword}},
                                                        folder));
}

executor::CommandOutput run(const std::string& line, executor::ExecContext& ctx) {
  auto cli = commands::parse_line(line);
  if (!cli) {
    fmt::print(stderr, "bad line {}\n", line);
    std::exit(1);
  }
  return executor::run(std::move(*cli), ctx);
}

executor::CommandOutput must(const std::string& line, const fs::path& config, const fs::path& folder,
                             const std::string& host) {
  auto ctx = context(config, folder, host);
  auto out = run(line, ctx);
  if (out.code != 0) {
    fmt::print(stderr, "{}: code {}: {}\n", line, out.code, out.human);
    std::exit(1);
  }
  return out;
}

// A signed-in context whose API client carries the project, as a command's snapshot leaves it.
executor::ExecContext project_context(const fs::path& config, const fs::path& folder, const std::string& host) {
  auto ctx = context(config, folder, host);
  if (!executor::ensure_env_session(ctx)) std::exit(1);
  ctx.api->project = executor::resolve_project(ctx, std::nullopt, folder)->id;
  return ctx;
}

std::uint64_t proc_kib(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with(field)) return std::stoull(line.substr(std::strlen(field)));
  }
  return 0;
}

int status_once(const fs::path& config, const fs::path& folder, const std::string& host) {
  const auto start = proc_kib("VmRSS:");
  executor::CommandOutput out;
  const double s = bench::seconds([&] { out = must("status", config, folder, host); });
  fmt::print("{} {:.6f}\n", proc_kib("VmHWM:") - start, s);
  return 0;
}

// One timed run: its end-to-end seconds and the server's share of them.
struct Timed {
  double total = 0;
  double server = 0;
  double own() const { return total - server; }
};

Timed timed(bench::ServerProcess& server, const std::function<void()>& f) {
  const double before = server.reply_seconds();
  Timed t;
  t.total = bench::seconds(f);
  t.server = server.reply_seconds() - before;
  return t;
}

// The run with the least client time of `n`.
Timed best_own_of(int n, bench::ServerProcess& server, const std::function<void()>& f) {
  Timed best{1e100, 0};
  for (int i = 0; i < n; ++i) {
    const Timed t = timed(server, f);
    if (t.own() < best.own()) best = t;
  }
  return best;
}

// Where the time of one status goes, step by step as the snapshot takes them.
std::string status_breakdown(bench::ServerProcess& server, const fs::path& config, const fs::path& folder,
                             const std::string& host) {
  auto ctx = project_context(config, folder, host);
  status::ServerFiles server_files;
  api::LockTable locks;
  workspace::TreeRead read;
  status::LocalFiles local;
  status::StatusResult result;
  const auto cache_file = hashcache::cache_file_path(config);
  std::string tree;
  const Timed replies = timed(server, [&] {
    tree = ctx.api->get_text("/api/depot/tree")->text;
    locks = *ctx.api->locks();
    (void)ctx.api->send_json(api::Method::Get, "/api/ignore");
    (void)ctx.api->send_json(api::Method::Get, "/api/users");
  });
  const double read_tree = bench::seconds([&] { server_files = *status::read_depot_tree(tree); });
  tree = {};
  const auto kept_file = tree_cache::file_path(config, ctx.api->host, *ctx.api->project);
  const double kept = bench::seconds([&] {
    auto opened = tree_cache::open(kept_file);
    server_files = *status::decode_server_files(opened->table.get(), opened->size);
  });
  // The executor's own form of the cache, as the gathering below loads and saves it.
  hashcache::Table table;
  const double load = bench::seconds([&] { table = hashcache::Table::load(cache_file); });
  const double save = bench::seconds([&] { (void)table.save(cache_file); });
  const double pipeline = bench::seconds([&] { read = workspace::read_tree_private(folder, cache_file); });
  const double flatten = bench::seconds([&] { executor::flatten_local_files(read.nodes, "", local); });
  const auto key = executor::changelist_key(*ctx.api->project, kUser, folder);
  config::SyncedManifest manifest;
  const double state = bench::seconds([&] {
    (void)config::load_changelist(ctx.dirs, key);
    manifest = *config::load_manifest(ctx.dirs, key);
  });
  const config::Changelist changelist;
  const auto rules = ignore::IgnoreMatcher::compile("");
  const std::string user = kUser;
  const std::string device = "bench";
  const double compute = bench::seconds([&] {
    result = status::compute_statuses({server_files, local, locks, changelist, manifest, user, device, rules});
  });
  const double render = bench::seconds([&] {
    for (const auto& [path, st] : result.statuses) (void)executor::render_status(st, nullptr);
  });
  return fmt::format(
      "server replies {:.0f} (of it the server {:.0f}), depot tree read {:.0f} (kept copy {:.0f}), hash cache load {:.0f} and save {:.0f}, "
      "scan with cache {:.0f}, local files {:.0f}, changelist and manifest {:.0f}, statuses {:.0f}, rendering {:.0f}",
      replies.total * 1e3, replies.server * 1e3, read_tree * 1e3, kept * 1e3, load * 1e3, save * 1e3, (pipeline - load) * 1e3,
      flatten * 1e3, state * 1e3, compute * 1e3, render * 1e3);
}

// The executor's pull taken step by step, as the command takes them, into a fresh workspace.
struct PullStages {
  double snapshot = 0;  // the workspace snapshot, less its hash cache work
  double plan = 0;      // choosing the files and checking for local work in the way
  double transfer = 0;  // the transfer engine
  double manifest = 0;  // recording the synced bases (written beside the manifest while the transfer runs)
  double hash_cache = 0;  // the snapshot's hash cache: load, save
};

PullStages staged_pull(const fs::path& config, const fs::path& folder, const std::string& host) {
  auto ctx = project_context(config, folder, host);
  const std::string project_id = *ctx.api->project;
  PullStages s;
  std::optional<executor::Gathered> g;
  s.snapshot = bench::seconds([&] {
    auto got = executor::gather(ctx, project_id, folder);
    if (!got) std::exit(1);
    g = std::move(*got);
  });
  // The snapshot's own hash cache steps, repeated on the file as the snapshot left it.
  const auto cache_file = hashcache::cache_file_path(config);
  s.hash_cache = bench::seconds([&] {
    const auto table = hashcache::Table::load(cache_file);
    (void)table.save(cache_file);
  });
  s.snapshot -= s.hash_cache;
  executor::PullTargets targets;
  s.plan = bench::seconds([&] {
    targets = executor::select_pull_targets(g->server_files, g->local_files, g->manifest, g->changelist,
                                            g->status_result.statuses, {});
    for (const auto& path : targets.to_pull) {
      if (executor::has_real_local_changes(path, g->local_files, g->server_files, g->manifest)) std::exit(1);
    }
  });
  executor::RestoreOutcome outcome;
  const auto manifest_file = config::manifest_file(ctx.dirs, g->key);
  auto pending = std::async(std::launch::async, [&] {
    config::SyncedManifest manifest = g->manifest;
    for (const auto& path : targets.to_pull) manifest.insert_or_assign(path, g->server_files.at(path).hash);
    return state_store::prepare_replacement(manifest_file, config::manifest_text(manifest));
  });
  s.transfer = bench::seconds(
      [&] { outcome = executor::restore_via_pull(ctx, g->session.host, folder, targets.to_pull, g->server_files); });
  if (!outcome.failed.empty()) std::exit(1);
  s.manifest = bench::seconds([&] {
    auto replacement = pending.get();
    auto lock = state_store::lock_path(manifest_file);
    if (!replacement || !replacement->commit()) std::exit(1);
  });
  return s;
}

// TESSARY_BENCH_STATUS_ONLY=1: the status figures alone, at the two sizes (a quicker loop).
bool status_only() {
  const char* only = std::getenv("TESSARY_BENCH_STATUS_ONLY");
  return only && std::string_view(only) == "1";
}

// TESSARY_BENCH_WRAP: a command the fresh status process runs under (a profiler), as given.
std::string wrapper() {
  const char* wrap = std::getenv("TESSARY_BENCH_WRAP");
  return wrap ? wrap : "";
}

// Every figure of one size.
struct Figures {
  int files = 0;
  double engine = 0;
  Timed pull;
  std::vector<double> engine_runs, pull_runs;  // every run's seconds, in the order they ran
  PullStages stages;
  bool main = false;  // the status figures were taken
  Timed status;
  double git_status = 0;
  std::string breakdown;
  double peak_mib = 0;
  double fresh_status = 0;
};

Figures measure(const fs::path& work, int files, bool main) {
  Figures f;
  f.files = files;
  f.main = main;
  bench::ServerProcess server({"serve", std::to_string(files)});
  if (!server.ready()) std::exit(1);
  const std::string host = server.host;

  // A configuration with its own workspace for each of the command's rounds and one for the staged
  // pull; the last round's, whose files stay, is the one the status figures use.
  constexpr int kRounds = 5;
  std::vector<std::pair<fs::path, fs::path>> rounds;
  for (int r = 1; r <= kRounds; ++r) {
    rounds.emplace_back(work / fmt::format("config-{}", r), work / fmt::format("ws-{}", r));
  }
  const auto& [config, ws] = rounds.back();
  const fs::path staged_config = work / "staged-config", staged_ws = work / "staged-ws";
  auto linked = rounds;
  linked.emplace_back(staged_config, staged_ws);
  for (const auto& [c, w] : linked) {
    fs::create_directories(c);
    fs::create_directories(w);
    must(fmt::format("trust {} --fingerprint {}", host, server.fingerprint), c, w, host);
    must("login", c, w, host);
    must("link Demo " + w.string(), c, w, host);
  }

  // Every pull starts alike: the files of the pulls before it gone and the disk's write-back of
  // those pulls and removals finished, so no run pays for another's files.
  std::vector<fs::path> pulled;  // folders earlier pulls wrote into
  const auto settle = [&pulled](const fs::path& next) {
    for (const auto& folder : pulled) {
      for (const auto& entry : fs::directory_iterator(folder)) fs::remove_all(entry.path());
    }
    pulled.assign({next});
    ::sync();
  };

  // pull: the transfer engine's plan (the server writes its tree's reply out here, once), the pull
  // step by step, then the engine alone on the same files and the whole command, in rounds.
  if (status_only()) {
    must("pull", config, ws, host);
  } else {
    auto ctx = project_context(config, ws, host);
    auto tree = ctx.api->get_text("/api/depot/tree")->text;
    const auto server_files = *status::read_depot_tree(tree);
    std::vector<transfer::PullFile> plan;
    for (const auto& [path, file] : server_files) {
      plan.push_back(transfer::PullFile{path, ctx.api->file_content_url(path), hash_text(file.hash), file.size_bytes});
    }
    settle(staged_ws);
    f.stages = staged_pull(staged_config, staged_ws, host);
    const auto engine = [&, headers = ctx.api->auth_headers(), trust = ctx.api->trust](int round) {
      const fs::path engine_ws = work / fmt::format("engine-ws-{}", round);
      fs::create_directories(engine_ws);
      settle(engine_ws);
      hashcache::SharedHashCache cache;
      transfer::PullResult result;
      const double s = bench::seconds([&] {
        result = transfer::pull_files_impl(engine_ws.string(), plan, headers, false, std::nullopt, trust, cache,
                                           std::nullopt);
      });
      if (!result.ok || result.changed.size() != plan.size()) std::exit(1);
      return s;
    };
    const auto pull = [&](const fs::path& c, const fs::path& w) {
      settle(w);
      return timed(server, [&] { must("pull", c, w, host); });
    };
    // Rounds alternate which side goes first (engine and command, command and engine, ...), and
    // the command's last run is the last pull of all.
    f.engine = 1e100;
    f.pull.total = 1e100;
    for (int r = 0; r < kRounds; ++r) {
      const bool engine_first = (kRounds - 1 - r) % 2 == 0;
      for (int side = 0; side < 2; ++side) {
        if ((side == 0) == engine_first) {
          f.engine_runs.push_back(engine(r + 1));
          f.engine = std::min(f.engine, f.engine_runs.back());
        } else {
          const Timed t = pull(rounds[r].first, rounds[r].second);
          f.pull_runs.push_back(t.total);
          if (t.total < f.pull.total) f.pull = t;
        }
      }
    }
  }
  if (!main || pull_only()) return f;

  // status with a warm hash cache, and git status on the same tree.
  must("status", config, ws, host);
  f.status = best_own_of(3, server, [&] { must("status", config, ws, host); });
  const fs::path git = work / "git";
  bench::sh(fmt::format("cp -a '{}' '{}' && cd '{}' && git init -q && git add -A && "
                        "git -c user.email=b@e -c user.name=b commit -qm tree && git status --porcelain >/dev/null",
                        ws.string(), git.string(), git.string()));
  f.git_status =
      bench::best_of(3, [&] { bench::sh(fmt::format("cd '{}' && git status --porcelain >/dev/null", git.string())); });
  f.breakdown = status_breakdown(server, config, ws, host);

  // Memory of one status in a fresh process.
  const fs::path self = fs::read_symlink("/proc/self/exe");
  const std::string once = bench::capture(
      fmt::format("{} '{}' status-once '{}' '{}' '{}'", wrapper(), self.string(), config.string(), ws.string(), host));
  std::uint64_t peak_kib = 0;
  std::istringstream(once) >> peak_kib >> f.fresh_status;
  f.peak_mib = static_cast<double>(peak_kib) / 1024.0;
  return f;
}

void print_pull(const Figures& f) {
  bench::line("pull into empty workspace / engine alone", f.pull.total / f.engine,
              fmt::format("{:.2f} s / {:.2f} s (own {:.2f} s; best of {}, runs {:.2f} / {:.2f})", f.pull.total,
                          f.engine, f.pull.own(), f.pull_runs.size(), fmt::join(f.pull_runs, " "),
                          fmt::join(f.engine_runs, " ")),
              "<= 1.1", f.pull.total <= 1.1 * f.engine);
}

void print_size(const Figures& f) {
  fmt::print("-- {} files in {} folders\n", f.files, (f.files + 99) / 100);
  if (pull_only()) {
    print_pull(f);
    return;
  }
  bench::line("status (warm cache), own time / git status", f.status.own() / f.git_status,
              fmt::format("own {:.0f} ms (end to end {:.0f} ms, server {:.0f} ms) / {:.0f} ms", f.status.own() * 1e3,
                          f.status.total * 1e3, f.status.server * 1e3, f.git_status * 1e3),
              "<= 1.0", f.status.own() <= f.git_status);
  fmt::print("  where a status goes (ms): {}\n", f.breakdown);
  if (!status_only()) print_pull(f);
  bench::line("status peak memory above start (MiB)", f.peak_mib,
              fmt::format("fresh process, {:.0f} ms", f.fresh_status * 1e3), "< 64", f.peak_mib < 64.0);
}

void print_growth(std::string_view what, double small, double big, double files_ratio) {
  const double growth = big / small;
  const double allowed = 1.2 * files_ratio;
  bench::line(fmt::format("growth x{:.0f} files: {}", files_ratio, what), growth,
              fmt::format("{:.3f} s -> {:.3f} s", small, big), fmt::format("<= {:.0f}", allowed), growth <= allowed);
}

int drive(const fs::path& work, int files) {
  const int small = std::max(files / 10, 1);
  const std::vector<int> sizes{small, std::max(files / 5, 1), std::max(files / 2, 1), files};
  std::map<int, Figures> figures;
  for (const int n : sizes) {
    if (figures.contains(n) || (status_only() && n != small && n != files)) continue;
    const fs::path dir = work / fmt::format("n{}", n);
    fs::create_directories(dir);
    figures.emplace(n, measure(dir, n, n == small || n == files));
    bench::sh(fmt::format("chmod -R u+w '{}' && rm -rf '{}'", dir.string(), dir.string()));
  }

  fmt::print("executor, test server on loopback over TLS\n");
  const Figures& s = figures.at(small);
  const Figures& b = figures.at(files);
  print_size(s);
  print_size(b);
  const double ratio = static_cast<double>(files) / small;
  if (!pull_only()) {
    print_growth("status, own time", s.status.own(), b.status.own(), ratio);
    print_growth("status, end to end", s.status.total, b.status.total, ratio);
  }
  if (status_only()) return 0;
  print_growth("pull, whole command", s.pull.total, b.pull.total, ratio);
  print_growth("pull, engine alone", s.engine, b.engine, ratio);

  fmt::print("pull by stage (ms): files, snapshot, plan, transfer, manifest, hash cache; whole command; engine alone\n");
  for (const auto& [n, f] : figures) {
    const PullStages& p = f.stages;
    fmt::print("  {:>7} {:>8.0f} {:>6.0f} {:>8.0f} {:>8.0f} {:>6.0f};  {:>8.0f};  {:>8.0f}   ({:.1f} us a file)\n", n,
               p.snapshot * 1e3, p.plan * 1e3, p.transfer * 1e3, p.manifest * 1e3, p.hash_cache * 1e3,
               f.pull.total * 1e3, f.engine * 1e3, f.pull.total / n * 1e6);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::string(argv[1]) == "serve") return serve(std::stoi(argv[2]));
  if (argc >= 5 && std::string(argv[1]) == "status-once") return status_once(argv[2], argv[3], argv[4]);
  if (argc < 2) {
    fmt::print(stderr, "usage: bench-executor <work folder> [files]\n");
    return 2;
  }
  return drive(argv[1], argc >= 3 ? std::stoi(argv[2]) : 100000);
}
