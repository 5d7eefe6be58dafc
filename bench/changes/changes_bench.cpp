// `submit` and `checkout` end to end through the executor against the test server on loopback
// over TLS, beside the part of the work nobody can avoid:
//   submit of 1,000 edited files of 100 KiB / the upload engine alone on the same files   <= 1.2
//   checkout of 10,000 files / the same checkout request sent alone with curl             <= 1.5
// The checkout line also shows the server's time in each and the command's own time.
//
//   bench-changes <work folder>        (the driver; TESSARY_BENCH_SUBMIT_ONLY=1 or
//                                       TESSARY_BENCH_CHECKOUT_ONLY=1 run one figure alone)
//   bench-changes serve                (the server process the driver starts)
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>

#include <fmt/format.h>

#include "api_routes.hpp"
#include "bench_server.hpp"
#include "bench_util.hpp"
#include "executor/executor.hpp"
#include "executor/session.hpp"
#include "grammar/commands.hpp"
#include "state.hpp"
#include "testserver.hpp"
#include "transfer/transfer.hpp"
#include "transport/pinned_http.hpp"
#include "workspace/workspace_ops.hpp"

namespace {

using namespace tessary;
namespace fs = std::filesystem;

constexpr const char* kUser = "bench";
constexpr const char* kPassword = "bench-pw";
constexpr int kSubmitFiles = 1000;
constexpr std::size_t kSubmitBytes = 100 * 1024;
constexpr int kCheckoutFiles = 10000;
constexpr int kCheckoutRounds = 3;
constexpr int kSubmitRounds = 3;

bool wanted(const char* other_only) { return std::getenv(other_only) == nullptr; }

std::string submit_path(int n) { return fmt::format("art/asset{:04}.bin", n); }
std::string checkout_path(int n) { return fmt::format("code/folder{:02}/file{:05}.txt", n / 100, n); }

// 100 KiB that differ per file and per round, so every upload carries new bytes.
std::string asset_bytes(int n, int round) {
  std::string s(kSubmitBytes, '\0');
  std::uint32_t x = static_cast<std::uint32_t>(n * 2654435761u + round * 40503u + 1);
  for (auto& c : s) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return s;
}

int serve() {
  testserver::Server server;
  testserver::ServerState state;
  state.add_user(kUser, kPassword, "member", "Bench User");
  const std::string project = state.add_project("Demo", {kUser});
  for (int i = 0; i < kSubmitFiles; ++i) state.commit_file(project, submit_path(i), asset_bytes(i, 0));
  for (int i = 0; i < kCheckoutFiles; ++i) state.commit_file(project, checkout_path(i), fmt::format("{:0>32}\n", i));
  testserver::serve_api(server, state);
  bench::announce_and_serve(server);
  return 0;
}

executor::ExecContext context(const fs::path& config, const fs::path& folder, const std::string& host) {
  return executor::ExecContext(config::TessaryDirs(config),
                               executor::ExecEnv::fixed({{"TESSARY_SERVER", host},
                                                         {"TESSARY_USER", kUser},
                                                         {"TESSARY_PASSWORD", kPassword}},
                                                        folder));
}

executor::CommandOutput must(const std::string& line, const fs::path& config, const fs::path& folder,
                             const std::string& host) {
  auto cli = commands::parse_line(line);
  if (!cli) {
    fmt::print(stderr, "bad line {}\n", line);
    std::exit(1);
  }
  auto ctx = context(config, folder, host);
  auto out = executor::run(std::move(*cli), ctx);
  if (out.code != 0) {
    fmt::print(stderr, "{}: code {}: {}\n", line, out.code, out.human);
    std::exit(1);
  }
  return out;
}

void write_assets(const fs::path& ws, int round) {
  for (int i = 0; i < kSubmitFiles; ++i) {
    const auto p = ws / submit_path(i);
    fs::permissions(p, fs::perms::owner_write, fs::perm_options::add);
    std::ofstream(p, std::ios::binary | std::ios::trunc) << asset_bytes(i, round);
  }
}

// One curl request with the client's own headers; the body goes through a file.
void curl_post(const fs::path& work, const std::string& url, const std::map<std::string, std::string>& headers,
               const std::string& body) {
  const auto body_file = work / "curl-body.json";
  std::ofstream(body_file, std::ios::trunc) << body;
  std::string cmd = "curl -sS -k --fail -o /dev/null -X POST -H 'Content-Type: application/json'";
  for (const auto& [k, v] : headers) cmd += fmt::format(" -H '{}: {}'", k, v);
  cmd += fmt::format(" --data-binary @'{}' '{}'", body_file.string(), url);
  bench::sh(cmd);
}

// End-to-end time of one run and the part of it the server spent producing replies.
struct Timed {
  double total = 1e300;
  double server = 0;
  double own() const { return total - server; }
  auto operator<=>(const Timed& o) const { return total <=> o.total; }
};

Timed timed(bench::ServerProcess& server, const std::function<void()>& f) {
  Timed t;
  const double before = server.reply_seconds();
  t.total = bench::seconds(f);
  t.server = server.reply_seconds() - before;
  return t;
}

int drive(const fs::path& work) {
  fs::create_directories(work);
  bench::ServerProcess server({"serve"});
  if (!server.ready()) return 1;
  const std::string host = server.host;
  const std::string& fingerprint = server.fingerprint;

  const fs::path config = work / "config";
  const fs::path ws = work / "ws";
  fs::create_directories(config);
  fs::create_directories(ws);
  must(fmt::format("trust {} --fingerprint {}", host, fingerprint), config, ws, host);
  must("login", config, ws, host);
  must("link Demo " + ws.string(), config, ws, host);
  must("pull", config, ws, host);

  auto ctx = context(config, ws, host);
  if (!executor::ensure_env_session(ctx)) return 1;
  ctx.api->project = executor::resolve_project(ctx, std::nullopt, ws)->id;
  const auto headers = ctx.api->auth_headers();
  auto trust = pinned_http::TrustMode::resolve(ctx.dirs, host, std::nullopt)->require();
  if (!trust) return 1;

  // submit: the upload engine alone on edited files, then the whole command on new edits (the
  // files checked out again first, as a submit checks them in); the best of a few rounds of each.
  Timed engine, submit;
  for (int round = 0; round < kSubmitRounds && wanted("TESSARY_BENCH_CHECKOUT_ONLY"); ++round) {
    must("checkout //art", config, ws, host);
    write_assets(ws, 2 * round + 1);
    std::vector<transfer::UploadFile> items;
    for (int i = 0; i < kSubmitFiles; ++i) items.push_back({submit_path(i), ctx.api->file_upload_url(), kSubmitBytes});
    transfer::UploadResult uploaded;
    engine = std::min(engine, timed(server, [&] {
      uploaded = transfer::upload_files_impl(ws.string(), items, headers, *trust, std::nullopt);
    }));
    if (!uploaded.ok) return 1;
    write_assets(ws, 2 * round + 2);
    submit = std::min(submit, timed(server, [&] { must("submit //art -m edited", config, ws, host); }));
  }

  // checkout: the same request alone with curl (then released), then the whole command (then
  // released and made read-only again, as after the pull); the best of a few rounds of each.
  std::vector<std::string> code_paths;
  std::string body = R"({"paths":[)";
  for (int i = 0; i < kCheckoutFiles; ++i) {
    code_paths.push_back(checkout_path(i));
    body += fmt::format("{}\"{}\"", i ? "," : "", code_paths.back());
  }
  body += "]}";
  const std::string base = "https://" + host;
  Timed curl, checkout;
  for (int round = 0; round < kCheckoutRounds && wanted("TESSARY_BENCH_SUBMIT_ONLY"); ++round) {
    curl = std::min(curl, timed(server, [&] { curl_post(work, base + "/api/files/checkout", headers, body); }));
    curl_post(work, base + "/api/files/release", headers, body);
    checkout = std::min(checkout, timed(server, [&] { must("checkout //code", config, ws, host); }));
    curl_post(work, base + "/api/files/release", headers, body);
    if (!workspace::set_writable_impl(ws, code_paths, false).ok) return 1;
  }

  fmt::print("submit and checkout through the executor, test server on loopback over TLS\n");
  if (wanted("TESSARY_BENCH_CHECKOUT_ONLY")) {
    bench::line("submit 1,000 x 100 KiB / upload engine", submit.total / engine.total,
                fmt::format("{:.2f} s / {:.2f} s (best of {})", submit.total, engine.total, kSubmitRounds),
                "<= 1.2", submit.total <= 1.2 * engine.total);
  }
  if (wanted("TESSARY_BENCH_SUBMIT_ONLY")) {
    bench::line("checkout 10,000 files / curl request", checkout.total / curl.total,
                fmt::format("{:.0f} ms / {:.0f} ms (best of {}; server {:.0f} / {:.0f} ms, checkout's own {:.0f} ms)",
                            checkout.total * 1e3, curl.total * 1e3, kCheckoutRounds, checkout.server * 1e3,
                            curl.server * 1e3, checkout.own() * 1e3),
                "<= 1.5", checkout.total <= 1.5 * curl.total);
  }

  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::string(argv[1]) == "serve") return serve();
  if (argc < 2) {
    fmt::print(stderr, "usage: bench-changes <work folder>\n");
    return 2;
  }
  return drive(argv[1]);
}
