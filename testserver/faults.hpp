#pragma once
// Faults and staged races for one request, as Server::before hooks.
//
//   server.before(faults::on("GET", "/api/files/content", faults::truncated(bytes), {.path = "a.txt"}));
//   server.before(faults::on("GET", "/api/depot/tree", [&] { state.set_lock(...); }));  // lands first
//   server.before(faults::answer_lost(state, "POST", "/api/submit"));  // done, but never answered
//
// A hook fires for the first `times` matching requests (0: every one), then lets requests through.
#include <functional>
#include <optional>
#include <string>

#include "testserver.hpp"

namespace tessary::testserver {
class ServerState;
}  // namespace tessary::testserver

namespace tessary::testserver::faults {

struct Match {
  std::optional<std::string> path;  // the decoded ?path= parameter, when it must match
  int times = 1;
};

// Answers `reply` in place of the handler.
Server::Hook on(std::string method, std::string route, Reply reply, Match match = {});
// Runs `action` (a teammate's change landing first) and lets the request through.
Server::Hook on(std::string method, std::string route, std::function<void()> action, Match match = {});

// Lets the request take effect on `state` as the API would, then breaks the connection half-way
// through its answer: the client never learns what happened (a submit whose answer is lost).
Server::Hook answer_lost(ServerState& state, std::string method, std::string route, Match match = {});

// 200 announcing the full length of `bytes`, then half of them, then the connection breaks.
Reply truncated(const std::string& bytes);
// A JSON reply {"error": message} with that status.
Reply error(int status, const std::string& message);

}  // namespace tessary::testserver::faults
