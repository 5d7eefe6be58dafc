/*
 * Serves the organisation, availability, join and device requests by exact path, then by method.
 * The order of tests carries the rules: the device list and removal come before the
 * limited-session refusal, so a session at the device limit can still see and remove devices. Once
 * a path is known an answer is certain, with 405 for a method it lacks.
 */
#include "routes_org.hpp"

#include "api_routes.hpp"

namespace tessary::testserver {
namespace {

// The four-iterator std::equal also compares lengths, so a longer or shorter path does not match.
// There is no wildcard here.
bool matches(const std::vector<std::string>& parts, std::initializer_list<std::string_view> pattern) {
  return std::equal(parts.begin(), parts.end(), pattern.begin(), pattern.end());
}

std::optional<Json> body_of(std::string_view text) {
  if (text.empty()) return Json::object();
  Json body = Json::parse(text, nullptr, false);
  if (body.is_discarded()) return std::nullopt;
  return body;
}

std::string_view query_of(std::string_view target) {
  const auto q = target.find('?');
  return q == std::string_view::npos ? std::string_view() : target.substr(q + 1);
}

}  // namespace

bool org_route_known(const std::vector<std::string>& parts) {
  return matches(parts, {"org"}) || matches(parts, {"availability"}) || matches(parts, {"projects", "join"}) ||
         matches(parts, {"devices"}) || matches(parts, {"devices", "checkin"});
}

std::optional<ApiReply> org_routes(ServerState& state, const Session& session, const ApiRequest& request,
                                   const std::vector<std::string>& parts) {
  if (!org_route_known(parts)) return std::nullopt;
  const std::string& method = request.method;
  // A parse failure is only kept as none at this point; the routes that use a body turn it into a
  // 400, and the GET routes ignore it.
  const auto body = body_of(request.body);
  if (matches(parts, {"devices"})) {
    if (method == "GET") {
      // The whole query must equal this text: "scope=self&x=1" gets the overview.
      if (query_of(request.target) == "scope=self") return state.devices(session.user);
      return state.devices_overview(session.user, session.device_id);
    }
    if (method == "DELETE") return body ? state.remove_device(session.user, *body) : ApiReply::error(400, "the request body is not JSON");
    return ApiReply::error(405, "method not allowed");
  }
  // Everything below is closed to a limited session, whatever the method.
  if (session.limited) return ApiReply::error(403, "device limit reached: remove a device first");
  if (matches(parts, {"devices", "checkin"})) {
    if (method != "POST") return ApiReply::error(405, "method not allowed");
    return body ? state.device_checkin(session.user, *body) : ApiReply::error(400, "the request body is not JSON");
  }
  if (matches(parts, {"org"}) && method == "GET") return state.org();
  if (matches(parts, {"availability"}) && method == "GET") return state.availability();
  if (matches(parts, {"projects", "join"}) && method == "POST") {
    return body ? state.join_project(session.user, *body) : ApiReply::error(400, "the request body is not JSON");
  }
  return ApiReply::error(405, "method not allowed");
}

}  // namespace tessary::testserver
