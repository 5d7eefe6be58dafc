#pragma once
// The routes of user, membership and backup administration and of the account's own password,
// over ServerState. Each answers none when the request is not one of its routes.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "state.hpp"

namespace tessary::testserver {

// POST /api/account/password for the signed-in user.
std::optional<ApiReply> account_routes(ServerState& state, const std::string& user_key, std::string_view method,
                                       const std::vector<std::string>& parts, std::string_view body);

// The administrator's routes under /api/admin/ (the caller has checked the role):
// GET and POST backups, DELETE users/{h}, PUT users/{h}/password, POST and DELETE
// projects/{id}/members.
std::optional<ApiReply> admin_routes(ServerState& state, const std::string& user_key, std::string_view method,
                                     const std::vector<std::string>& parts, std::string_view body);

// Whether the decoded path segments (after /api/) name one of these routes, whatever the method.
bool admin_route_known(const std::vector<std::string>& parts);

}  // namespace tessary::testserver
