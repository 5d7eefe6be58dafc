// The workspace routes: what a client reads to picture a project (depot tree, contents, histories,
// users) and the administrators' force-release of locks.
//
//   GET  /api/depot/tree             {"children": [...], "headRevision"}
//   GET  /api/files/content?path=P   the head bytes of P (404 {"error"} when it does not exist)
//   POST /api/files/history/batch    {"paths"} (at most 1000) -> {"histories": {path: [{revision, hash, size,
//                                    change, author, date, description}]}}, oldest first
//   GET  /api/users                  {"users": [{"username", "displayName", "role", "removed", ...}]}
//   POST /api/files/unlock           {"paths"} -> released whoever holds them; 403 for non-administrators
#include "api_routes.hpp"
#include "etag.hpp"
#include "testserver.hpp"

namespace tessary::testserver {
namespace {

bool is(const SignedInRequest& r, std::string_view method, std::initializer_list<std::string_view> pattern) {
  if (r.request.method != method || r.parts.size() != pattern.size()) return false;
  std::size_t i = 0;
  for (auto p : pattern) {
    if (r.parts[i++] != p) return false;
  }
  return true;
}

Json body_of(const ApiRequest& req) {
  if (req.body.empty()) return Json::object();
  return Json::parse(req.body, nullptr, false);
}

// Runs `f` with the request's project once the user may work in it.
template <class F>
ApiReply in_project(const SignedInRequest& r, F&& f) {
  const std::string* project = r.request.header("X-Project");
  if (!project || project->empty()) return ApiReply::error(400, "no project selected (X-Project)");
  if (auto refused = r.state.check_project(r.user, *project)) return *refused;
  return f(*project);
}

template <class F>
ApiReply with_body(const SignedInRequest& r, F&& f) {
  const Json body = body_of(r.request);
  if (body.is_discarded()) return ApiReply::error(400, "the request body is not JSON");
  return f(body);
}

// The decoded value of the query parameter `name`, or none.
std::optional<std::string> query_param(std::string_view target, std::string_view name) {
  const auto q = target.find('?');
  if (q == std::string_view::npos) return std::nullopt;
  std::string_view query = target.substr(q + 1);
  while (!query.empty()) {
    const auto amp = query.find('&');
    const auto pair = query.substr(0, amp);
    const auto eq = pair.find('=');
    if (percent_decode(pair.substr(0, eq)) == name) {
      return eq == std::string_view::npos ? std::string() : percent_decode(pair.substr(eq + 1));
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

}  // namespace

bool workspace_route_known(const std::vector<std::string>& parts) {
  static const std::vector<std::vector<std::string_view>> known = {
      {"depot", "tree"}, {"files", "content"}, {"files", "history", "batch"}, {"users"}, {"files", "unlock"}};
  for (const auto& k : known) {
    if (std::equal(k.begin(), k.end(), parts.begin(), parts.end())) return true;
  }
  return false;
}

std::optional<ApiReply> workspace_routes(const SignedInRequest& r) {
  ServerState& s = r.state;
  if (is(r, "GET", {"depot", "tree"})) {
    return in_project(r, [&](const std::string& p) { return s.depot_tree(p); });
  }
  if (is(r, "GET", {"files", "content"})) {
    return in_project(r, [&](const std::string& p) {
      const auto path = query_param(r.request.target, "path");
      if (!path) return ApiReply::error(400, "path is required");
      return s.content(p, *path);
    });
  }
  if (is(r, "POST", {"files", "history", "batch"})) {
    return in_project(r, [&](const std::string& p) { return with_body(r, [&](const Json& b) { return s.histories(p, b); }); });
  }
  if (is(r, "GET", {"users"})) return s.users(r.user);
  if (is(r, "POST", {"files", "unlock"})) {
    if (!s.is_admin(r.user)) return ApiReply::error(403, "administrator role required");
    return in_project(r, [&](const std::string& p) { return with_body(r, [&](const Json& b) { return s.unlock(p, b); }); });
  }
  if (workspace_route_known(r.parts)) return ApiReply::error(405, "method not allowed");
  return std::nullopt;
}

void serve_api(Server& server, ServerState& state) {
  server.route("*", "/api/*", [&state](const Request& req) {
    const ApiReply reply = handle_api(state, {req.method, req.target, req.headers, req.body});
    if (reply.raw) {
      Reply out = Reply::text(reply.status, *reply.raw);
      out.content_type = "application/octet-stream";
      return out;
    }
    if (reply.tagged) return conditional_json(req, *reply.tagged);
    return Reply::json(reply.status, reply.body.dump());
  });
}

}  // namespace tessary::testserver
