/*
 * Serves configuration, shutdown, invite codes and backup upkeep, and vets user changes that other
 * routes carry out. manage_routes settles in turn whether the path is its concern, whether the
 * caller is an administrator, and which ServerState operation fits. None passes the request on, so
 * these routes must be asked before the administration routes for a refused role change or removal
 * to be stopped.
 */
#include "routes_manage.hpp"

namespace tessary::testserver {
namespace {

bool matches(const std::vector<std::string>& parts, std::initializer_list<std::string_view> pattern) {
  if (pattern.size() != parts.size()) return false;
  std::size_t i = 0;
  for (auto p : pattern) {
    if (p != "*" && p != parts[i]) return false;
    ++i;
  }
  return true;
}

// r.parts holds the path segments only, so the method has to be compared separately.
bool is(const SignedInRequest& r, std::string_view method, std::initializer_list<std::string_view> pattern) {
  return r.request.method == method && matches(r.parts, pattern);
}

// f runs only on a parsed body, with an empty one standing for {}. Valid JSON of another type,
// such as a list, still reaches f.
template <class F>
ApiReply with_body(const SignedInRequest& r, F&& f) {
  Json body = Json::object();
  if (!r.request.body.empty()) {
    body = Json::parse(r.request.body, nullptr, false);
    if (body.is_discarded()) return ApiReply::error(400, "the request body is not JSON");
  }
  return f(body);
}

// Paths missing from this table never reach the tests in manage_routes, user changes excepted, so
// a new route needs an entry here as well.
const std::vector<std::vector<std::string_view>> kAdminPaths = {
    {"admin", "config"},
    {"admin", "shutdown"},
    {"admin", "projects", "*", "invite", "permanent"},
    {"admin", "projects", "*", "invite", "temporary", "regenerate"},
    {"admin", "backups", "check"},
    {"admin", "backups", "*"},
};

}  // namespace

bool manage_route_known(const std::vector<std::string>& parts) {
  for (const auto& p : kAdminPaths) {
    if (p.size() != parts.size()) continue;
    bool ok = true;
    for (std::size_t i = 0; i < p.size() && ok; ++i) ok = p[i] == "*" || p[i] == parts[i];
    if (ok) return true;
  }
  return false;
}

std::optional<ApiReply> manage_routes(const SignedInRequest& r) {
  ServerState& s = r.state;
  if (r.parts.empty() || r.parts[0] != "admin") return std::nullopt;
  const bool users_change =
      is(r, "PUT", {"admin", "users", "*", "role"}) || is(r, "DELETE", {"admin", "users", "*"});
  if (!manage_route_known(r.parts) && !users_change) return std::nullopt;
  if (!s.is_admin(r.user)) return ApiReply::error(403, "administrator role required");
  // Role changes and removals go on to the administration routes once these allow them.
  if (users_change) return s.refuse_user_change(r.user, r.parts[2]);

  if (is(r, "GET", {"admin", "config"})) return s.admin_config();
  if (is(r, "PUT", {"admin", "config"})) return with_body(r, [&](const Json& b) { return s.admin_save_config(b); });
  if (is(r, "POST", {"admin", "shutdown"})) return s.admin_shutdown();
  if (is(r, "PUT", {"admin", "projects", "*", "invite", "permanent"})) {
    return with_body(r, [&](const Json& b) { return s.admin_set_permanent_code(r.parts[2], b); });
  }
  if (is(r, "POST", {"admin", "projects", "*", "invite", "temporary", "regenerate"})) {
    return s.admin_regenerate_temporary_code(r.parts[2]);
  }
  if (is(r, "POST", {"admin", "backups", "check"})) return with_body(r, [&](const Json& b) { return s.admin_check_backup(b); });
  // "check" fits "*" too: DELETE admin/backups/check deletes a backup of that name, while POST
  // runs the check.
  if (is(r, "DELETE", {"admin", "backups", "*"})) return s.admin_delete_backup(r.parts[2]);
  // GET and POST /api/admin/backups and the generate route belong to the administration routes.
  if (matches(r.parts, {"admin", "backups", "*"})) return std::nullopt;
  return ApiReply::error(405, "method not allowed");
}

}  // namespace tessary::testserver
