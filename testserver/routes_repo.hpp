#pragma once
// The browser rig's repository server: the stateful /api/ interface with file contents and archive
// streams served from the state, the seed's repository keys, and control lines that stage a
// teammate's change or a transfer fault just before a request.
//
// Seed keys beside seed.hpp's (all optional):
//   users[].devices            [{"deviceId", "name"}]: devices registered as by a sign-in
//   projects[].revisions       [{"files": {path: text}, "delete": [path], "author"?, "date"?,
//                              "description"?}]: one revision each
//   requireDescriptions        bool: submits without a description are refused (400)
//   projects[].refuseNames     [{"contains": text, "rule": text}]: refused at submit as
//                              "unsafe name: {rule}"
//
// Control lines (one JSON object a line on standard input; answered by "ok" or "error: {text}",
// then "end"):
//   {"act": "lock"|"submit"|"delete", "project", "path", "user", "deviceId"?, "deviceName"?,
//    "text"? and "description"? (submit),                the second user's change, now or just
//    "before"? "METHOD /api/route"}                     before the route's next request
//   {"fault": "500"|"wrongBytes"|"truncated", "path", "times"? (default 1; 0 = always)}
//                                                       the path's content or archive frame fails
//   {"requireDescriptions": bool}
// The line "requests" (main.cpp) prints the request log.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "state.hpp"
#include "testserver.hpp"

namespace tessary::testserver {

// Applies the repository keys of a seed already applied by apply_seed_file; empty on success.
std::string apply_repo_seed(ServerState& state, const nlohmann::json& seed);

class RepoRig {
 public:
  // Serves /api/ from `state` on `server`, with the archive endpoint and the fault hooks.
  RepoRig(Server& server, ServerState& state);
  // Answers a control line, or none when the line is not one.
  std::optional<std::string> control(std::string_view line);

 private:
  struct Faults;
  Server& server_;
  ServerState& state_;
  std::shared_ptr<Faults> faults_;
};

}  // namespace tessary::testserver
