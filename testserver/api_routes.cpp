/*
 * Turns one API request into one reply by trying routes in a fixed order. handle_api checks the
 * prefix and builds a Route, which splits the path once and then passes the gates in turn: client
 * version, session, device limit, and administrator role for admin paths. Route families from
 * other headers get the first chance at a request and return nothing to pass it on; what remains
 * is matched here and handed to ServerState. The order in run() is part of the behaviour, since it
 * decides which error a client sees.
 */
#include "api_routes.hpp"

#include "routes_account.hpp"
#include "routes_admin.hpp"
#include "routes_revisions.hpp"
#include "routes_org.hpp"
#include "routes_manage.hpp"
#include "testserver.hpp"

#include <charconv>
#include <optional>

namespace tessary::testserver {
namespace {

// Folds only A to Z, so the result does not depend on the locale and other bytes must match
// exactly.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Reads the first two numbers and ignores what follows the second dot: "1.2.3-beta" gives (1, 2).
// "2" has no dot and "1.2rc" stops parsing at the "r", so both give none.
std::optional<std::pair<unsigned long, unsigned long>> major_minor(std::string_view v) {
  const auto dot = v.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const auto rest = v.substr(dot + 1);
  const auto major = v.substr(0, dot);
  const auto minor = rest.substr(0, rest.find('.'));
  unsigned long a = 0, b = 0;
  auto r1 = std::from_chars(major.data(), major.data() + major.size(), a);
  auto r2 = std::from_chars(minor.data(), minor.data() + minor.size(), b);
  if (major.empty() || minor.empty() || r1.ptr != major.data() + major.size() || r2.ptr != minor.data() + minor.size()) {
    return std::nullopt;
  }
  return std::pair{a, b};
}

// The decoded segments of the path after "/api/" (the query dropped). A segment's %2F stays inside it.
std::vector<std::string> segments_of(std::string_view target) {
  target = target.substr(0, target.find('?'));
  // Needs a target that starts with "/api/", which handle_api has checked; removing more than the
  // view holds would be undefined. The prefix contains no '?', so the cut above cannot shorten it.
  target.remove_prefix(std::string_view("/api/").size());
  std::vector<std::string> out;
  std::size_t start = 0;
  // With <= a trailing slash yields a final empty segment: "login/" becomes {"login", ""} and does
  // not match the login route. An empty rest gives one empty segment.
  while (start <= target.size()) {
    const auto end = std::min(target.find('/', start), target.size());
    out.push_back(percent_decode(target.substr(start, end - start)));
    start = end + 1;
  }
  return out;
}

// Serves a single request and keeps references to the state and the request, so it must not
// outlive either. The user and device stay empty until run() has accepted a session.
class Route {
 public:
  Route(ServerState& state, const ApiRequest& req) : state_(state), req_(req), parts_(segments_of(req.target)) {}

  ApiReply run() {
    // Comes before the version check so that a client of another release line can still ask what
    // the server runs.
    if (is("GET", {"server"})) return ApiReply::ok(state_.server_info());
    if (auto refused = version_check()) return *refused;

    if (is("POST", {"login"})) return with_body([&](const Json& b) { return state_.login(b); });
    if (is("POST", {"session", "resume"})) return with_body([&](const Json& b) { return state_.resume(b); });

    if (auto reply = public_account_routes(state_, req_.method, parts_)) return *reply;

    // Everything below needs a session.
    const std::string* auth = req_.header("Authorization");
    std::optional<Session> session;
    // "Bearer " is 7 characters long, so substr(7) leaves just the token.
    if (auth && auth->starts_with("Bearer ")) session = state_.session_of(auth->substr(7));
    if (!session) {
      // Without a session, 401 is given only for a path that exists under some method; an unknown
      // path stays 404, as it would when signed in.
      const bool route = known() || workspace_route_known(parts_) || org_route_known(parts_) ||
                         revision_route_known(parts_) || manage_route_known(parts_) || account_route_known(parts_);
      return route ? ApiReply::error(401, "not signed in") : not_found();
    }
    // A session exists only if the header was present, so auth is not null here. Logout stands
    // ahead of the device-limit check, which lets a limited session sign out.
    if (is("POST", {"logout"})) return state_.logout(auth->substr(7));
    state_.touch(session->user);
    // Also ahead of the limit check: a limited session still reaches these routes, while
    // everything further down answers it with 403.
    if (auto reply = org_routes(state_, *session, req_, parts_)) return *reply;
    if (session->limited) return ApiReply::error(403, "device limit reached: remove a device first");
    // in_project reads this member, so it has to be set before the first project route.
    user_ = session->user;
    device_ = session->device_id;
    if (auto reply = workspace_routes({state_, req_, parts_, user_, device_})) return *reply;
    if (auto reply = revision_routes({state_, req_, parts_, user_, device_})) return *reply;
    if (auto reply = manage_routes({state_, req_, parts_, user_, device_})) return *reply;

    if (is("GET", {"projects"})) return state_.projects(user_);
    if (is("GET", {"locks"})) return in_project([&](const std::string& p) { return state_.locks(p); });
    if (is("GET", {"ignore"})) return in_project([&](const std::string& p) { return state_.ignore(p); });
    if (is("POST", {"files", "release"})) {
      // The project is checked first and the body parsed second, so a request wrong in both ways
      // hears about the project.
      return in_project([&](const std::string& p) { return with_body([&](const Json& b) { return state_.release(p, b); }); });
    }
    // Passes the raw body on without with_body, because an upload is plain bytes and need not be
    // JSON. The project is checked but its name is not used.
    if (is("POST", {"files", "upload"})) return in_project([&](const std::string&) { return state_.upload(req_.body); });
    if (is("POST", {"files", "checkout"})) {
      return in_project([&](const std::string& p) {
        return with_body([&](const Json& b) { return state_.checkout(user_, device_, p, b); });
      });
    }
    if (is("POST", {"submit"})) {
      return in_project(
          [&](const std::string& p) { return with_body([&](const Json& b) { return state_.submit(user_, device_, p, b); }); });
    }
    if (is("POST", {"rollback"})) {
      return in_project(
          [&](const std::string& p) { return with_body([&](const Json& b) { return state_.rollback(user_, p, b); }); });
    }

    if (auto reply = signed_in_account_routes(state_, user_, device_, req_.method, parts_, req_.body)) return *reply;
    if (auto reply = account_routes(state_, user_, req_.method, parts_, req_.body)) return *reply;
    if (parts_.size() >= 2 && parts_[0] == "admin") {
      // A user without the role gets 403 only for paths that exist; other admin paths look the
      // same to them as any unknown path.
      if (!state_.is_admin(user_)) return known() ? ApiReply::error(403, "administrator role required") : not_found();
      if (auto reply = admin_routes(state_, user_, req_.method, parts_, req_.body)) return *reply;
      if (is("GET", {"admin", "projects"})) return state_.admin_projects();
      if (is("POST", {"admin", "projects"})) {
        return with_body([&](const Json& b) { return state_.admin_create_project(user_, b); });
      }
      // parts_[2] is the segment matched by "*"; the pattern's length guarantees that it exists.
      if (is("DELETE", {"admin", "projects", "*"})) return state_.admin_delete_project(parts_[2]);
      if (is("POST", {"admin", "users"})) return with_body([&](const Json& b) { return state_.admin_add_user(b); });
      if (is("PUT", {"admin", "users", "*", "role"})) {
        return with_body([&](const Json& b) { return state_.admin_set_role(parts_[2], b); });
      }
      if (is("POST", {"admin", "backups", "*", "generate"})) {
        return with_body([&](const Json& b) { return state_.admin_generate_from_backup(user_, parts_[2], b); });
      }
    }
    // Nothing matched both path and method, so a listed path must have come with the wrong method.
    return known() ? ApiReply::error(405, "method not allowed") : not_found();
  }

 private:
  // Whether the path matches (a "*" matches any one segment) and, when given, the method.
  bool matches(std::initializer_list<std::string_view> pattern) const {
    // Equal lengths are required first, which keeps parts_[i] in range below and means "*" cannot
    // stand for zero or several segments.
    if (pattern.size() != parts_.size()) return false;
    std::size_t i = 0;
    for (auto p : pattern) {
      if (p != "*" && p != parts_[i]) return false;
      ++i;
    }
    return true;
  }
  bool is(std::string_view method, std::initializer_list<std::string_view> pattern) const {
    return req_.method == method && matches(pattern);
  }
  // Looks at the path alone. A route added to run() needs an entry here too: without one, a wrong
  // method gives 404 instead of 405, and a call without a session gives 404 instead of 401.
  bool known() const {
    if (admin_route_known(parts_)) return true;
    static const std::vector<std::vector<std::string_view>> paths = {
        {"server"}, {"login"}, {"session", "resume"}, {"logout"}, {"projects"}, {"locks"}, {"ignore"},
        {"files", "release"}, {"files", "upload"}, {"files", "checkout"}, {"submit"}, {"rollback"}, {"admin", "projects"}, {"admin", "projects", "*"},
        {"admin", "users"}, {"admin", "users", "*", "role"}, {"admin", "backups", "*", "generate"}};
    for (const auto& p : paths) {
      if (p.size() != parts_.size()) continue;
      bool ok = true;
      for (std::size_t i = 0; i < p.size() && ok; ++i) ok = p[i] == "*" || p[i] == parts_[i];
      if (ok) return true;
    }
    return false;
  }
  static ApiReply not_found() { return ApiReply::error(404, "not found"); }

  // Returns a reply only to refuse; none means carry on. A request that does not name its version
  // is let through.
  std::optional<ApiReply> version_check() const {
    const std::string* client = req_.header("X-Tessary-Client");
    if (!client) return std::nullopt;
    const std::string server = state_.version();
    if (same_release_line(server, *client)) return std::nullopt;
    return ApiReply::error(426, "This server runs Tessary " + server + " and does not accept client " + *client + ".");
  }

  // An empty body counts as {}, so handlers see JSON in either case. Parsing runs with exceptions
  // off and marks bad input as discarded, which becomes a 400.
  template <class F>
  ApiReply with_body(F&& f) const {
    Json body = Json::object();
    if (!req_.body.empty()) {
      body = Json::parse(req_.body, nullptr, false);
      if (body.is_discarded()) return ApiReply::error(400, "the request body is not JSON");
    }
    return f(body);
  }

  // Calls f only once the header names a project and check_project has not refused this user. Must
  // run after user_ is set.
  template <class F>
  ApiReply in_project(F&& f) const {
    const std::string* project = req_.header("X-Project");
    if (!project || project->empty()) return ApiReply::error(400, "no project selected (X-Project)");
    if (auto refused = state_.check_project(user_, *project)) return *refused;
    return f(*project);
  }

  ServerState& state_;
  const ApiRequest& req_;
  std::vector<std::string> parts_;
  std::string user_;
  std::string device_;
};

}  // namespace

// The first form present wins: raw bytes, then tagged text, then the JSON body. The tagged text is
// sent as it stands, so it stays in step with its tag.
std::string ApiReply::text() const {
  if (raw) return *raw;
  if (tagged) return tagged->text;
  return body.dump();
}

// The pointer leads into this request's own header list and is valid only as long as that list is
// unchanged.
const std::string* ApiRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (iequals(k, name)) return &v;
  }
  return nullptr;
}

// From major 1 on, minors may differ: 1.2 accepts 1.9 but not 2.0. With major 0 they must agree,
// so 0.4 refuses 0.5.
bool same_release_line(std::string_view server_version, std::string_view client_version) {
  const auto s = major_minor(server_version);
  const auto c = major_minor(client_version);
  if (!s || !c || s->first != c->first) return false;
  return s->first != 0 || s->second == c->second;
}

ApiReply handle_api(ServerState& state, const ApiRequest& request) {
  if (!request.target.starts_with("/api/")) return ApiReply::error(404, "not found");
  return Route(state, request).run();
}

}  // namespace tessary::testserver
