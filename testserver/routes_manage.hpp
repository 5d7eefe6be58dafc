#pragma once
// The routes of server management: configuration and shutdown, invite codes, backup checks and
// deletion, and the owner's and one's own account protected from changes. (The device list and
// forced check-ins are served with the other device routes, routes_org.cpp.)
//
//   GET  /api/admin/config                                  {config, owner, readOnly?}
//   PUT  /api/admin/config {config}                         {deferred}
//   POST /api/admin/shutdown                                recorded only
//   PUT  /api/admin/projects/{id}/invite/permanent {code, active}   {project}
//   POST /api/admin/projects/{id}/invite/temporary/regenerate       {code}
//   POST /api/admin/backups/check {name}                    {integrity}
//   DELETE /api/admin/backups/{name}
//   PUT /api/admin/users/{h}/role, DELETE /api/admin/users/{h}: 403 for oneself and the owner
#include <optional>
#include <vector>

#include "api_routes.hpp"

namespace tessary::testserver {

// None for a request these routes do not serve (the administrator's routes check the role).
std::optional<ApiReply> manage_routes(const SignedInRequest& r);
bool manage_route_known(const std::vector<std::string>& parts);

}  // namespace tessary::testserver
