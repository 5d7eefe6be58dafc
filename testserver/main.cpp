// tessary-testserver [--plain] [--port N] [--ca-out FILE] [--files DIR] [--seed FILE] [--state DIR]
// Serves the test server on 127.0.0.1 until stdin closes or the process is signalled. Prints
// "listening on URL" once ready; --ca-out writes the test CA's certificate (PEM) for the client;
// --files serves the files below DIR through the file endpoints (by their relative paths);
// --seed serves the stateful /api/ interface with the users and projects of FILE (seed.hpp).
// A line "requests" on stdin prints every request received so far, one JSON object a line
// ({"method", "target", "headers"}), then a line "end". Control lines (each answered "end"):
// "hold METHOD PATH" / "release METHOD PATH" hold that route's replies until released,
// "expire-tokens" revokes every bearer token, "forget-remembered" every remember token; a JSON
// line is a control of the seeded repository (routes_repo.hpp), answered by one line and "end",
// "fail METHOD PATH STATUS MESSAGE" refuses the next such request with {"error": MESSAGE}.
// --state DIR keeps the state in DIR (the seed applies only to a fresh DIR), so a restart on the
// same --port serves the same state under a new certificate (every process makes its own PKI).
// "clock ISO-TIME" dates the revisions made from then on ("clock " alone: the wall clock again).
#include <signal.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "etag.hpp"
#include "api_routes.hpp"
#include "holds.hpp"
#include "faults.hpp"
#include "files.hpp"
#include "routes_actions.hpp"
#include "routes_repo.hpp"
#include "seed.hpp"
#include "testserver.hpp"

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  tessary::testserver::Server::Options options;
  std::string ca_out;
  std::string files;
  std::string seed;
  std::string state_dir;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--plain") {
      options.tls = false;
    } else if (arg == "--port" && i + 1 < argc) {
      options.port = std::stoi(argv[++i]);
    } else if (arg == "--ca-out" && i + 1 < argc) {
      ca_out = argv[++i];
    } else if (arg == "--files" && i + 1 < argc) {
      files = argv[++i];
    } else if (arg == "--seed" && i + 1 < argc) {
      seed = argv[++i];
    } else if (arg == "--state" && i + 1 < argc) {
      state_dir = argv[++i];
    } else {
      fmt::print(stderr, "usage: tessary-testserver [--plain] [--port N] [--ca-out FILE] [--files DIR] [--seed FILE] [--state DIR]\n");
      return 2;
    }
  }
  if (!ca_out.empty()) {
    std::ofstream out(ca_out, std::ios::binary | std::ios::trunc);
    out << tessary::testserver::Pki::get().ca.cert_pem;
    if (!out) {
      fmt::print(stderr, "cannot write {}\n", ca_out);
      return 1;
    }
  }
  std::optional<std::filesystem::path> folder;
  if (!state_dir.empty()) folder = state_dir;
  const bool fresh = !folder || !std::filesystem::exists(*folder / "state.json");
  tessary::testserver::ServerState state(folder);
  if (!seed.empty() && fresh) {
    if (auto error = tessary::testserver::apply_seed_file(state, seed); !error.empty()) {
      fmt::print(stderr, "{}\n", error);
      return 1;
    }
  }
  tessary::testserver::Server server(options);
  // Seeded: contents, uploads and archives come from the state (routes_repo.hpp), unless --files
  // asks for the file store, whose routes are registered later and win.
  std::optional<tessary::testserver::RepoRig> rig;
  if (!seed.empty()) rig.emplace(server, state);
  tessary::testserver::ActionsRig actions(server);
  auto store = std::make_shared<tessary::testserver::FileStore>();
  if (!files.empty()) store->load_folder(files);
  if (seed.empty() || !files.empty()) tessary::testserver::register_file_routes(server, store);
  tessary::testserver::Holds holds;
  server.before([&holds](const tessary::testserver::Request& r) {
    holds.wait(r.method, r.path);
    return std::optional<tessary::testserver::Reply>();
  });
  fmt::print("listening on {}\n", server.url());
  std::fflush(stdout);
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.starts_with("fail ")) {
      // "fail METHOD PATH STATUS MESSAGE": the next such request is refused with that status.
      std::istringstream words(line.substr(5));
      std::string method, path, message;
      int status = 500;
      words >> method >> path >> status;
      std::getline(words >> std::ws, message);
      server.before(tessary::testserver::faults::on(method, path, tessary::testserver::faults::error(status, message)));
      fmt::print("end\n");
      std::fflush(stdout);
      continue;
    }
    auto answer = actions.control(line);
    if (!answer && rig) answer = rig->control(line);
    if (answer) {
      fmt::print("{}\nend\n", *answer);
      std::fflush(stdout);
      continue;
    }
    if (line != "requests") {
      if (line.starts_with("clock ")) state.set_revision_clock(line.substr(6));
      else if (!seed.empty()) tessary::testserver::control_line(line, state, holds);
      fmt::print("end\n");
      std::fflush(stdout);
      continue;
    }
    for (const auto& r : server.requests()) {
      nlohmann::json headers = nlohmann::json::object();
      for (const auto& [name, value] : r.headers) headers[name] = value;
      fmt::print("{}\n", nlohmann::json{{"method", r.method}, {"target", r.target}, {"headers", headers}}.dump());
    }
    fmt::print("end\n");
    std::fflush(stdout);
  }
  holds.release_all();
  return 0;
}
