#pragma once
// The history routes:
//   GET /api/revisions?limit=N&before=R&q=TEXT&path=P&path=…
//     {"revisions": [{revision, date, author, description, changes: [{path, change}]}], "nextBefore"}
//     newest first; at most `limit` (50 when absent, never more than 500) of the revisions numbered
//     below `before`; `q` matches the description, the author or a changed path, ignoring case;
//     each `path` keeps the revisions changing it or a path beneath it; `nextBefore` is the last
//     number returned when older matches exist, else null. A number that does not read: 400.
#include <optional>
#include <string>
#include <vector>

#include "api_routes.hpp"

namespace tessary::testserver {

std::optional<ApiReply> revision_routes(const SignedInRequest& r);
bool revision_route_known(const std::vector<std::string>& parts);

}  // namespace tessary::testserver
