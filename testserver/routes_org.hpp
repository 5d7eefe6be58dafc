#pragma once
// The organisation routes over ServerState:
//   GET    /api/org                 {"org": {name, timezone, membersScope, availabilityScope, organizationEnabled}}
//   GET    /api/availability        {"availability": {user: [slot]}, "meetings": [...]} (empty unless seeded)
//   POST   /api/projects/join       {code} -> {"project"}; 404 "invalid invite code"
//   GET    /api/devices?scope=self  {"devices": [{deviceId, name, hostname, filesCheckedOut}], "maxDevices"}
//   GET    /api/devices             administrators: every user's devices with "username", and "admin": true
//   DELETE /api/devices             {deviceId}: the caller's own device (administrators: anyone's);
//                                   releases its locks and revokes its tokens
// The two device routes (and logout) also serve the limited token issued at the device limit.
#include <optional>
#include <string>
#include <vector>

#include "state.hpp"

namespace tessary::testserver {

struct ApiRequest;

// Answers none when the request is not one of these routes.
std::optional<ApiReply> org_routes(ServerState& state, const Session& session, const ApiRequest& request,
                                   const std::vector<std::string>& parts);

bool org_route_known(const std::vector<std::string>& parts);

}  // namespace tessary::testserver
