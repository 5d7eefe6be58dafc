#pragma once
// Faults and staged races for one request, as Server::before hooks.
//
//   server.before(faults::on("GET", "/api/files/content", faults::truncated(bytes), {.path = "a.txt"}));
//   server.before(faults::on("GET", "/api/depot/tree", [&] { state.set_lock(...); }));  // lands first
//
// A hook fires for the first `times` matching requests (0: every one), then lets requests through.
#include <functional>
#include <optional>
#include <string>

#include "testserver.hpp"

namespace tessary::testserver::faults {

struct Match {
  std::optional<std::string> path;  // the decoded ?path= parameter, when it must match
  int times = 1;
};

// Answers `reply` in place of the handler.
Server::Hook on(std::string method, std::string route, Reply reply, Match match = {});
// Runs `action` (a teammate's change landing first) and lets the request through.
Server::Hook on(std::string method, std::string route, std::function<void()> action, Match match = {});

// 200 announcing the full length of `bytes`, then half of them, then the connection breaks.
Reply truncated(const std::string& bytes);
// A JSON reply {"error": message} with that status.
Reply error(int status, const std::string& message);

}  // namespace tessary::testserver::faults
