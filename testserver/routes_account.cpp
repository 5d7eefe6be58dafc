/*
 * Maps a method and decoded path segments to calls on ServerState. JSON bodies pass through
 * with_json, which answers 400 before the state is touched. An empty result means the path is not
 * served here, so the caller can try other routes.
 */
#include "routes_account.hpp"

namespace tessary::testserver {
namespace {

// "*" stands for exactly one segment: {"meetings", "*"} matches meetings/7 but neither meetings
// nor meetings/7/x. The size check also keeps parts[i] in range.
bool matches(const std::vector<std::string>& parts, std::initializer_list<std::string_view> pattern) {
  if (pattern.size() != parts.size()) return false;
  std::size_t i = 0;
  for (auto p : pattern) {
    if (p != "*" && p != parts[i]) return false;
    ++i;
  }
  return true;
}

// An empty body counts as {}. Parsing reports bad input as a discarded value instead of throwing;
// valid JSON that is not an object, such as [1], still reaches `f`.
template <class F>
ApiReply with_json(const std::string& body, F&& f) {
  Json json = Json::object();
  if (!body.empty()) {
    json = Json::parse(body, nullptr, false);
    if (json.is_discarded()) return ApiReply::error(400, "the request body is not JSON");
  }
  return f(json);
}

}  // namespace

std::optional<ApiReply> public_account_routes(const ServerState& state, std::string_view method,
                                              const std::vector<std::string>& parts) {
  // "me" is left to the signed-in routes, where a GET on it ends in 405.
  if (method == "GET" && matches(parts, {"avatars", "*"}) && parts[1] != "me") return state.avatar(parts[1]);
  return std::nullopt;
}

std::optional<ApiReply> signed_in_account_routes(ServerState& state, const std::string& user_key,
                                                 std::string_view device_id, std::string_view method,
                                                 const std::vector<std::string>& parts, const std::string& body) {
  const auto is = [&](std::string_view m, std::initializer_list<std::string_view> p) {
    return method == m && matches(parts, p);
  };
  if (is("PUT", {"availability", "me"})) {
    return with_json(body, [&](const Json& b) { return state.set_my_availability(user_key, b); });
  }
  if (is("POST", {"meetings"})) return with_json(body, [&](const Json& b) { return state.create_meeting(b); });
  if (is("PATCH", {"meetings", "*"})) {
    return with_json(body, [&](const Json& b) { return state.update_meeting(parts[1], b); });
  }
  if (is("DELETE", {"meetings", "*"})) return state.delete_meeting(parts[1]);
  if (is("PATCH", {"account"})) return with_json(body, [&](const Json& b) { return state.patch_account(user_key, b); });
  if (is("PATCH", {"account", "device"})) {
    return with_json(body, [&](const Json& b) { return state.rename_device(user_key, device_id, b); });
  }
  // The body is passed on as raw bytes, not parsed as JSON.
  if (is("PUT", {"avatars", "me"})) return state.put_avatar(user_key, body);
  // Must stay after the handlers: GET meetings fits none of them but is a known path, so it gets
  // 405.
  if (account_route_known(parts)) return ApiReply::error(405, "method not allowed");
  return std::nullopt;
}

// Keep in step with the handlers above: a path missing here would give an empty result for a wrong
// method instead of 405.
bool account_route_known(const std::vector<std::string>& parts) {
  return matches(parts, {"availability", "me"}) || matches(parts, {"meetings"}) ||
         matches(parts, {"meetings", "*"}) || matches(parts, {"account"}) || matches(parts, {"account", "device"}) ||
         matches(parts, {"avatars", "me"});
}

}  // namespace tessary::testserver
