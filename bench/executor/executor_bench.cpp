// `status` and `pull` end to end through the executor against the test server on loopback over
// TLS, on 100,000 files in 1,000 folders:
//   status (warm hash cache) / `git status` on the same tree committed in a git repository  <= 1.0
//   pull into an empty workspace / the transfer engine's pull of the same files alone       <= 1.1
//   peak memory of that status above the process's start                                   < 64 MiB
// with where the status time goes printed beside it.
//
//   bench-executor <work folder> [files]          (the driver; default 100000 files)
//   bench-executor serve <files>                  (the server process the driver starts)
//   bench-executor status-once <config> <folder> <host>   (one status in a fresh process)
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include <fmt/format.h>

#include "api_routes.hpp"
#include "bench_server.hpp"
#include "bench_util.hpp"
#include "commands.hpp"
#include "executor/executor.hpp"
#include "executor/session.hpp"
#include "executor/snapshot.hpp"
#include "hashcache.hpp"
#include "pinned_http.hpp"
#include "state.hpp"
#include "status.hpp"
#include "status_render.hpp"
#include "testserver.hpp"
#include "transfer.hpp"
#include "workspace_hash.hpp"

namespace {

using namespace tessary;
namespace fs = std::filesystem;

constexpr const char* kUser = "bench";
constexpr const char* kPassword = "bench-pw";

std::string path_of(int n) { return fmt::format("folder{:03}/file{:05}.txt", n / 100, n); }

// ---- the server process ----------------------------------------------------------------------

int serve(int files) {
  testserver::Server server;
  testserver::ServerState state;
  state.add_user(kUser, kPassword, "member", "Bench User");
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

// Where the time of one status goes, step by step as the snapshot takes them.
void breakdown(const fs::path& config, const fs::path& folder, const std::string& host) {
  auto ctx = context(config, folder, host);
  if (!executor::ensure_env_session(ctx)) std::exit(1);
  auto project = executor::resolve_project(ctx, std::nullopt, folder);
  ctx.api->project = project->id;
  json::Value tree;
  status::ServerFiles server;
  api::LockTable locks;
  hashcache::Entries entries;
  workspace::TreeRead read;
  status::LocalFiles local;
  status::StatusResult result;
  const auto cache_file = hashcache::cache_file_path(config);
  const double replies = bench::seconds([&] {
    tree = *ctx.api->send_json(api::Method::Get, "/api/depot/tree");
    locks = *ctx.api->locks();
    (void)ctx.api->send_json(api::Method::Get, "/api/ignore");
    (void)ctx.api->send_json(api::Method::Get, "/api/users");
  });
  const double parse = bench::seconds([&] { server = status::flatten_depot_tree(tree); });
  const double load = bench::seconds([&] { entries = hashcache::load_entries(cache_file); });
  const double save = bench::seconds([&] { (void)hashcache::save_entries(cache_file, entries); });
  const double pipeline = bench::seconds([&] { read = workspace::read_tree_private(folder, cache_file); });
  const double flatten = bench::seconds([&] { executor::flatten_local_files(read.nodes, "", local); });
  const auto key = executor::changelist_key(project->id, kUser, folder);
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
    result = status::compute_statuses({server, local, locks, changelist, manifest, user, device, rules});
  });
  const double render = bench::seconds([&] {
    for (const auto& [path, st] : result.statuses) (void)executor::render_status(st, nullptr);
  });
  fmt::print("  where a status goes (ms): server replies {:.0f} (request and JSON read), depot tree flattened {:.0f},\n"
             "    hash cache load {:.0f} and save {:.0f}, scan with cache {:.0f}, local files {:.0f}, changelist and "
             "manifest {:.0f},\n    statuses {:.0f}, rendering {:.0f}\n",
             replies * 1e3, parse * 1e3, load * 1e3, save * 1e3, (pipeline - load - save) * 1e3, flatten * 1e3,
             state * 1e3, compute * 1e3, render * 1e3);
}

int drive(const fs::path& work, int files) {
  fs::create_directories(work);
  const fs::path self = fs::read_symlink("/proc/self/exe");
  bench::ServerProcess server({"serve", std::to_string(files)});
  if (!server.ready()) return 1;
  const std::string host = server.host;
  const std::string& fingerprint = server.fingerprint;

  const fs::path config = work / "config";
  const fs::path ws = work / "ws";
  const fs::path engine_ws = work / "engine-ws";
  fs::create_directories(config);
  fs::create_directories(ws);
  must(fmt::format("trust {} --fingerprint {}", host, fingerprint), config, ws, host);
  must("login", config, ws, host);
  must("link Demo " + ws.string(), config, ws, host);

  // pull: the transfer engine alone on the same files, then the whole command.
  auto ctx = context(config, ws, host);
  if (!executor::ensure_env_session(ctx)) return 1;
  ctx.api->project = executor::resolve_project(ctx, std::nullopt, ws)->id;
  const auto server_files = status::flatten_depot_tree(*ctx.api->send_json(api::Method::Get, "/api/depot/tree"));
  std::vector<transfer::PullFile> plan;
  for (const auto& [path, f] : server_files) {
    plan.push_back(transfer::PullFile{path, ctx.api->file_content_url(path), f.hash, f.size_bytes});
  }
  hashcache::SharedHashCache cache;
  transfer::PullResult engine_result;
  const double engine = bench::seconds([&] {
    engine_result = transfer::pull_files_impl(engine_ws.string(), plan, ctx.api->auth_headers(), false, std::nullopt,
                                              ctx.api->trust, cache, std::nullopt);
  });
  executor::CommandOutput pulled;
  const double pull = bench::seconds([&] { pulled = must("pull", config, ws, host); });
  if (!engine_result.ok || engine_result.changed.size() != plan.size()) return 1;

  // status with a warm hash cache, and git status on the same tree.
  must("status", config, ws, host);
  const double status = bench::best_of(3, [&] { must("status", config, ws, host); });
  const fs::path git = work / "git";
  bench::sh(fmt::format("cp -a '{}' '{}' && cd '{}' && git init -q && git add -A && "
                        "git -c user.email=b@e -c user.name=b commit -qm tree && git status --porcelain >/dev/null",
                        ws.string(), git.string(), git.string()));
  const double git_status =
      bench::best_of(3, [&] { bench::sh(fmt::format("cd '{}' && git status --porcelain >/dev/null", git.string())); });

  // Memory of one status in a fresh process.
  const std::string once = bench::capture(fmt::format("'{}' status-once '{}' '{}' '{}'", self.string(), config.string(),
                                                      ws.string(), host));
  std::uint64_t peak_kib = 0;
  double once_s = 0;
  std::istringstream(once) >> peak_kib >> once_s;

  fmt::print("executor on {} files in {} folders, test server on loopback over TLS\n", files, (files + 99) / 100);
  bench::line("status (warm cache) / git status", status / git_status,
              fmt::format("{:.0f} ms / {:.0f} ms", status * 1e3, git_status * 1e3), "<= 1.0", status <= git_status);
  breakdown(config, ws, host);
  bench::line("pull into empty workspace / engine alone", pull / engine,
              fmt::format("{:.1f} s / {:.1f} s", pull, engine), "<= 1.1", pull <= 1.1 * engine);
  const double mib = static_cast<double>(peak_kib) / 1024.0;
  bench::line("status peak memory above start (MiB)", mib,
              fmt::format("fresh process, {:.0f} ms", once_s * 1e3), "< 64", mib < 64.0);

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
