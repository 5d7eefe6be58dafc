#pragma once
// The account's own routes over ServerState: PATCH /api/account and /api/account/device, PUT
// /api/avatars/me, PUT /api/availability/me, and the meetings. GET /api/avatars/{file} needs no
// token (public_account_routes). Each answers none for a request it does not serve.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "state.hpp"

namespace tessary::testserver {

std::optional<ApiReply> public_account_routes(const ServerState& state, std::string_view method,
                                              const std::vector<std::string>& parts);

// Whether the decoded path segments (after /api/) name one of the signed-in routes above.
bool account_route_known(const std::vector<std::string>& parts);

std::optional<ApiReply> signed_in_account_routes(ServerState& state, const std::string& user_key,
                                                 std::string_view device_id, std::string_view method,
                                                 const std::vector<std::string>& parts, const std::string& body);

}  // namespace tessary::testserver
