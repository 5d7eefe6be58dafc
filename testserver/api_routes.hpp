#pragma once
// The server's /api/ interface over ServerState, independent of the HTTP library: one request in,
// one status and JSON body out.
//
// Every route but GET /api/server refuses a client of another release line (426) when it names
// its version in X-Tessary-Client; routes past sign-in need a valid bearer token (401), admin
// routes the administrator role (403), project routes an X-Project the user belongs to.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "state.hpp"

namespace tessary::testserver {

struct ApiRequest {
  std::string method;
  std::string target;  // raw request target: path and query, percent-encoding intact
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The first header of this name (ASCII case ignored), or none.
  const std::string* header(std::string_view name) const;
};

// A request past the version gate and the session check, as the route families in routes_*.cpp
// receive it.
struct SignedInRequest {
  ServerState& state;
  const ApiRequest& request;
  const std::vector<std::string>& parts;  // the decoded path segments after "/api/"
  std::string user;                       // the user key
  std::string device_id;
};

// The workspace routes (routes_workspace.cpp): the depot tree, file contents and histories, the
// user list and the administrators' unlock. None for a request they do not serve.
std::optional<ApiReply> workspace_routes(const SignedInRequest& r);
bool workspace_route_known(const std::vector<std::string>& parts);

// Answers one request under /api/. Unknown paths: 404; a known path with another method: 405.
ApiReply handle_api(ServerState& state, const ApiRequest& request);

// Whether a client of `client_version` is on the server's release line (majors equal, and minors
// equal while the major is 0). Unreadable versions are refused.
bool same_release_line(std::string_view server_version, std::string_view client_version);

class Server;
// Serves every request under /api/ on `server` from `state` (JSON replies; raw bodies as bytes).
// Register it before any route that should take precedence.
void serve_api(Server& server, ServerState& state);

}  // namespace tessary::testserver
