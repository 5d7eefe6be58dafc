/*
 * Speaks the server's JSON interface over HTTP: it builds requests, sends them through pinned_http
 * and turns replies and failures into values or an ApiError. A client comes from create, which
 * checks trust first; sign_in then stores the token that auth_headers adds to later requests.
 * Calls go down through send_json or send_text to send_raw, which returns any HTTP status as a
 * reply; status_error judges the status on the way back up. Record parsers chain their fields on
 * json::Fields and end in finish, so a wrong shape gives an error and not a half-filled record.
 */
#include "api/api.hpp"

#include "api/version.hpp"
#include "transport/reply_text.hpp"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

namespace tessary::api {

// ---- errors ---------------------------------------------------------------------------------

std::string ApiError::display() const {
  // An incompatibility message is shown without a prefix because it is already a full sentence for
  // the user. The return after the switch serves a kind outside the listed values.
  switch (kind) {
    case Kind::Connection: return fmt::format("connection failed: {}", message);
    case Kind::Identity: return fmt::format("server identity check failed: {}", message);
    case Kind::Unauthorized: return fmt::format("authentication failed: {}", message);
    case Kind::Incompatible: return message;
    case Kind::Server: return fmt::format("server error ({}): {}", status, message);
  }
  return message;
}

// Gives nullopt for 200 to 299 and an error for anything else, redirects and 304 included. The
// server's own "error" string is used when there is one; a reply that is not an object, or whose
// "error" is not a string, gets a text such as "Server error (502)".
std::optional<ApiError> status_error(std::uint16_t status, const json::Value& reply) {
  if (status >= 200 && status <= 299) return std::nullopt;
  std::string message;
  if (reply.is_object()) {
    const auto it = reply.find("error");
    if (it != reply.end() && it->is_string()) message = it->get<std::string>();
    else message = fmt::format("Server error ({})", status);
  } else {
    message = fmt::format("Server error ({})", status);
  }
  // 401 and 426 get their own kinds, so callers can tell a lost session or an outdated client from
  // other failures without reading the text.
  if (status == 401) return ApiError::unauthorized(std::move(message));
  if (status == 426) return ApiError::incompatible(std::move(message));
  return ApiError::server(status, std::move(message));
}

std::string ca_invalid_message(std::string_view host) {
  return fmt::format(
      "{} presented a certificate that no longer validates against a public certificate authority. Either the "
      "server's certificate has expired or been misconfigured, or this is not the server you connected to before. "
      "Contact whoever runs it before continuing.",
      host);
}

// Sorts a failure to set up a client into identity or connection. CA_INVALID is tested first and
// replaced by the long explanation; pin failures keep their text. NO_PIN must be the whole text,
// whereas PIN_MISMATCH may stand anywhere in it.
ApiError map_build_error(std::string_view text, std::string_view host) {
  if (text.find("CA_INVALID") != std::string_view::npos) return ApiError::identity(ca_invalid_message(host));
  if (text == "NO_PIN" || text.find("PIN_MISMATCH") != std::string_view::npos || text.starts_with("bad pin")) {
    return ApiError::identity(std::string(text));
  }
  return ApiError::connection(std::string(text));
}

// The markers are searched for in the diagnostic, but a plain connection failure shows the display
// text, so a marker that occurs only in the display text is not recognised.
ApiError map_transport_error(std::string_view diagnostic, std::string_view display, std::string_view host) {
  if (diagnostic.find("PIN_MISMATCH") != std::string_view::npos) return ApiError::identity("PIN_MISMATCH");
  if (diagnostic.find("CA_INVALID") != std::string_view::npos) return ApiError::identity(ca_invalid_message(host));
  return ApiError::connection(std::string(display));
}

// ---- wire format ----------------------------------------------------------------------------

std::string encode_uri_component(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  // These marks and the ASCII letters and digits stay as they are, the same set as JavaScript's
  // encodeURIComponent. A slash is not among them.
  static constexpr std::string_view marks = "-_.!~*'()";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    // Where char is signed, a byte from 0x80 up would be negative, and the shift below would index
    // before the start of the hex table.
    const auto c = static_cast<unsigned char>(ch);
    const bool kept = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      (c < 0x80 && marks.find(ch) != std::string_view::npos);
    if (kept) {
      out += ch;
    } else {
      // Works byte by byte, high half first: a slash, 0x2F, becomes %2F, and an é in UTF-8, bytes
      // C3 A9, becomes %C3%A9.
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 0x0F];
    }
  }
  return out;
}

// Turns invalid UTF-8 into an error before anything is sent. The status is 0 because no server has
// replied.
std::expected<std::string, ApiError> encode_body(const json::Value& body) {
  try {
    // json::Value keeps object keys in byte order; the strict handler refuses invalid UTF-8.
    return body.dump(-1, ' ', false, nlohmann::detail::error_handler_t::strict);
  } catch (const nlohmann::json::exception& e) {
    std::string what = e.what();
    // The library starts its messages with a tag such as "[json.exception.type_error.316] ". The
    // cut goes two characters past the position found, which removes the bracket and the space; a
    // message without the tag is kept whole.
    if (const auto close = what.find("] "); what.starts_with("[json.exception") && close != std::string::npos) {
      what.erase(0, close + 2);
    }
    return std::unexpected(ApiError::server(0, "invalid request body: " + what));
  }
}

// Text that is not JSON becomes null. status_error then falls back to its generic message, so an
// HTML error page from a proxy still gives a usable error.
json::Value reply_value(std::string_view text) {
  auto v = json::parse(text);
  if (!v) return nullptr;
  return std::move(*v);
}

// ---- records --------------------------------------------------------------------------------

namespace {

// Must come after the last field, since problems met along the chain are reported by done(). The
// std::move at the call sites is only a cast; the record is moved from here, once done() has
// passed.
template <class T>
std::expected<T, std::string> finish(json::Fields& f, T&& record) {
  if (auto ok = f.done(); !ok) return std::unexpected(ok.error());
  return std::move(record);
}

}  // namespace

std::expected<LoginResponse, std::string> LoginResponse::from_json(const json::Value& v) {
  LoginResponse r;
  // The 6 equals the number of fields chained below, and the other parsers in this namespace keep
  // the same match. Change both together.
  json::Fields f(v, "LoginResponse", 6);
  f.req("token", r.token)
      .opt("user", r.user)
      .opt("org", r.org)
      .opt("deviceLimitReached", r.device_limit_reached)
      .opt("rememberToken", r.remember_token)
      .opt("server", r.server);
  return finish(f, std::move(r));
}

std::expected<ProjectInfo, std::string> ProjectInfo::from_json(const json::Value& v) {
  ProjectInfo r;
  // Only id and name are required, so a reply without the size, member count or last commit still
  // parses.
  json::Fields f(v, "ProjectInfo", 5);
  f.req("id", r.id)
      .req("name", r.name)
      .opt("sizeBytes", r.size_bytes)
      .opt("memberCount", r.member_count)
      .opt("lastCommitAt", r.last_commit_at);
  return finish(f, std::move(r));
}

std::expected<LockInfo, std::string> LockInfo::from_json(const json::Value& v) {
  LockInfo r;
  json::Fields f(v, "LockInfo", 3);
  f.req("username", r.username).req("deviceId", r.device_id).req("deviceName", r.device_name);
  return finish(f, std::move(r));
}

std::expected<ProjectsResp, std::string> ProjectsResp::from_json(const json::Value& v) {
  ProjectsResp r;
  json::Fields f(v, "Resp", 1);
  f.req("projects", r.projects);
  return finish(f, std::move(r));
}

std::expected<LocksResp, std::string> LocksResp::from_json(const json::Value& v) {
  LocksResp r;
  json::Fields f(v, "Resp", 1);
  f.req("locks", r.locks);
  return finish(f, std::move(r));
}

std::expected<IgnoreResp, std::string> IgnoreResp::from_json(const json::Value& v) {
  IgnoreResp r;
  json::Fields f(v, "Resp", 1);
  f.req("text", r.text);
  return finish(f, std::move(r));
}

// A hash that is not set is left out of the object; it is not sent as null.
json::Value SubmitChange::to_json() const {
  json::Value v{{"path", path}, {"change", change}};
  if (hash) v["hash"] = *hash;
  if (base_hash) v["baseHash"] = *base_hash;
  return v;
}

json::Value SubmitPayload::to_json() const {
  // Starts as an explicit array, so an empty change list is sent as [] and not as null.
  json::Value list = json::Value::array();
  for (const auto& c : changes) list.push_back(c.to_json());
  return json::Value{{"description", description}, {"changes", std::move(list)}, {"folders", folders}};
}

}  // namespace tessary::api

// ---- the client -----------------------------------------------------------------------------

namespace tessary::api {

std::expected<ApiClient, ApiError> ApiClient::create(std::string_view server, pinned_http::TrustMode trust) {
  std::string base = (server.starts_with("http://") || server.starts_with("https://"))
                         ? std::string(server)
                         : fmt::format("https://{}", server);
  std::string_view rest = base;
  while (rest.starts_with("https://")) rest.remove_prefix(8);
  while (rest.starts_with("http://")) rest.remove_prefix(7);
  // This has to be a copy: rest is a view into base, and base is moved into the client below.
  std::string host(rest);
  // A server whose trust cannot work fails here, before any request.
  if (auto client = pinned_http::shared_client(base, trust); !client) {
    return std::unexpected(map_build_error(client.error(), host));
  }
  return ApiClient{std::move(base), std::move(host), std::nullopt, std::nullopt, std::move(trust)};
}

// The token is there once sign_in has stored one, and the project header only when a project is
// set, so a first login goes out with neither Authorization nor, unless chosen, X-Project.
std::map<std::string, std::string> ApiClient::auth_headers() const {
  std::map<std::string, std::string> h{{"X-Tessary-Client", std::string(version::CLIENT_VERSION)}};
  if (token) h.emplace("Authorization", fmt::format("Bearer {}", *token));
  if (project) h.emplace("X-Project", *project);
  return h;
}

std::string ApiClient::file_upload_url() const { return fmt::format("{}/api/files/upload", base); }

// The path is one query value, so its reserved characters must be encoded: "a b&c.txt" becomes
// "a%20b%26c.txt". Left alone, the ampersand would end the value early.
std::string ApiClient::file_content_url(std::string_view repo_path) const {
  return fmt::format("{}/api/files/content?path={}", base, encode_uri_component(repo_path));
}

// Lets a reply through when it names no server version or names one that is not a string; only a
// version that was given and fails is_compatible stops the sign-in.
std::expected<void, ApiError> ApiClient::guard_server_version(const LoginResponse& reply) {
  if (!reply.server || !reply.server->is_object()) return {};
  const auto it = reply.server->find("version");
  if (it == reply.server->end() || !it->is_string()) return {};
  const auto& v = it->get_ref<const std::string&>();
  if (version::is_compatible(version::CLIENT_VERSION, v)) return {};
  return std::unexpected(ApiError::incompatible(version::incompatibility_message(v)));
}

namespace {

// 64 shifted left by 20 is 67,108,864 bytes, or 64 MiB.
constexpr std::size_t kMaxReplyBytes = 64u << 20;
constexpr std::size_t kReadPadding = 64;  // what a forward reader adds after the text

const char* method_text(Method m) {
  switch (m) {
    case Method::Get: return "GET";
    case Method::Post: return "POST";
    case Method::Put: return "PUT";
    case Method::Delete: return "DELETE";
  }
  return "GET";
}

}  // namespace

// Looks for the markers in the full description but shows the user the shorter text field.
ApiError map_transport_error(const pinned_http::TransportError& error, std::string_view host) {
  return map_transport_error(error.description(), error.text, host);
}

// Any HTTP status counts as success here; an error means that trust, the connection or the size
// limit failed. Callers must check the status themselves.
std::expected<ApiClient::RawReply, ApiError> ApiClient::send_raw(Method method, std::string_view path,
                                                                 std::optional<std::string> body,
                                                                 const std::optional<std::string>& if_none_match) const {
  // Base and path are joined as they are, so the path has to begin with a slash.
  const std::string url = fmt::format("{}{}", base, path);
  pinned_http::Request request;
  request.method = method_text(method);
  request.url = url;
  request.headers = pinned_http::build_headers(auth_headers());
  if (body) {
    // Set after build_headers, whose result replaces the whole header map. A request without a
    // body carries no content type.
    request.headers["content-type"] = "application/json";
    request.body = std::move(*body);
  }
  if (if_none_match) request.headers["if-none-match"] = *if_none_match;
  auto client = pinned_http::shared_client(url, trust);
  if (!client) return std::unexpected(map_build_error(client.error(), host));

  // The reply is read whole, up to a cap; room for all of it is made once its length is known.
  std::string collected;
  // The two callbacks below capture these locals by reference, so they may run only while send is
  // in progress.
  bool too_large = false;
  request.on_head = [&](const pinned_http::ResponseHead& head) {
    std::size_t length = 0;
    if (const auto text = head.header("content-length")) {
      // A length that is not a number or does not fit leaves the variable at 0, and then only the
      // padding is reserved. The declared length is a hint for the buffer; the limit itself is
      // enforced in on_data.
      std::from_chars(text->data(), text->data() + text->size(), length);
      // A declared length of 10 GiB still reserves no more than 64 MiB plus the padding.
      collected.reserve(std::min(length, kMaxReplyBytes) + kReadPadding);
    }
    return true;
  };
  request.on_data = [&](std::string_view piece) {
    // Checked before the append, so the buffer does not pass the limit. A reply of exactly 64 MiB
    // is accepted; one more byte stops the transfer.
    if (collected.size() + piece.size() > kMaxReplyBytes) {
      too_large = true;
      return false;
    }
    collected.append(piece);
    return true;
  };
  auto response = client->send(std::move(request));
  // Tested before the response, because stopping the transfer from on_data can itself make send
  // fail, and that error would hide the real reason.
  if (too_large) return std::unexpected(ApiError::connection("reply too large"));
  if (!response) return std::unexpected(map_transport_error(response.error(), host));
  RawReply out;
  out.status = response->head.status;
  out.etag = pinned_http::valid_etag(response->head.header("etag"));
  out.text = pinned_http::decode_reply_text(response->head.header("content-type"), std::move(collected));
  return out;
}

namespace {

// Keeps "no body" apart from a body that is JSON null: nullopt sends nothing, while null is sent
// as the text null.
std::expected<std::optional<std::string>, ApiError> encoded_body(const std::optional<json::Value>& body) {
  if (!body) return std::nullopt;
  return encode_body(*body);
}

}  // namespace

// The text is parsed before the status is judged, since the error message may be inside it. A 2xx
// reply that is empty or not JSON succeeds with a null value, so a caller that needs fields must
// check for them.
std::expected<json::Value, ApiError> ApiClient::send_json(Method method, std::string_view path,
                                                          const std::optional<json::Value>& body) const {
  auto bytes = encoded_body(body);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  auto reply = send_raw(method, path, std::move(*bytes), std::nullopt);
  if (!reply) return std::unexpected(std::move(reply.error()));
  json::Value value = reply_value(reply->text);
  if (auto error = status_error(reply->status, value)) return std::unexpected(std::move(*error));
  return value;
}

std::expected<ApiClient::TextReply, ApiError> ApiClient::send_text(Method method, std::string_view path,
                                                                   const std::optional<json::Value>& body,
                                                                   const std::optional<std::string>& if_none_match) const {
  auto bytes = encoded_body(body);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  auto reply = send_raw(method, path, std::move(*bytes), if_none_match);
  if (!reply) return std::unexpected(std::move(reply.error()));
  // A 304 means "unchanged" only if the caller sent a tag. Without one it goes on to the next test
  // and becomes a server error. The text is empty here, so the caller must use its own copy.
  if (if_none_match && reply->status == 304) return TextReply{true, {}, std::move(reply->etag)};
  // The same range as in status_error, so that call does return an error here. Testing it first
  // avoids parsing a successful reply that may be large and need not be JSON.
  if (reply->status < 200 || reply->status > 299) {
    if (auto error = status_error(reply->status, reply_value(reply->text))) return std::unexpected(std::move(*error));
  }
  return TextReply{false, std::move(reply->text), std::move(reply->etag)};
}

// The token is stored last, after the reply has parsed and the version has passed. A failed
// sign-in therefore leaves the token as it was, and a token from an earlier sign-in is still sent
// with this request.
std::expected<LoginResponse, ApiError> ApiClient::sign_in(std::string_view path, const json::Value& body) {
  auto value = send_json(Method::Post, path, body);
  if (!value) return std::unexpected(std::move(value.error()));
  auto reply = parse<LoginResponse>(*value);
  if (!reply) return std::unexpected(std::move(reply.error()));
  if (auto ok = guard_server_version(*reply); !ok) return std::unexpected(std::move(ok.error()));
  token = reply->token;
  return reply;
}

std::expected<LoginResponse, ApiError> ApiClient::login(std::string_view user, std::string_view password,
                                                        std::string_view device_id, std::string_view device_name,
                                                        bool remember) {
  return sign_in("/api/login", json::Value{{"username", user},
                                           {"password", password},
                                           {"deviceId", device_id},
                                           {"deviceName", device_name},
                                           {"remember", remember}});
}

// Exchanges the remember token for a session token. It takes the same path as login, so the
// version check and the storing of the token apply here as well.
std::expected<LoginResponse, ApiError> ApiClient::resume(std::string_view user, std::string_view remember_token,
                                                         std::string_view device_id) {
  return sign_in("/api/session/resume",
                 json::Value{{"username", user}, {"rememberToken", remember_token}, {"deviceId", device_id}});
}

std::expected<json::Value, ApiError> ApiClient::logout() const {
  // Sends {} as the body, unlike a call with no body at all. The method is const, so the client
  // keeps its token afterwards.
  return send_json(Method::Post, "/api/logout", json::Value::object());
}

namespace {

// GET of a one-member envelope; the member is the result.
template <json::Record Resp, class Member>
std::expected<Member, ApiError> get_envelope(const ApiClient& client, std::string_view path, Member Resp::*member) {
  // Resp names the envelope and the member pointer picks the field: for {"projects":[...]} the
  // caller gets just the list. A missing or badly shaped field becomes an error, not an empty
  // list.
  auto value = client.send_json(Method::Get, path);
  if (!value) return std::unexpected(std::move(value.error()));
  auto r = parse<Resp>(*value);
  if (!r) return std::unexpected(std::move(r.error()));
  // The envelope is local and about to be destroyed, so its member is moved out and not copied.
  return std::move((*r).*member);
}

}  // namespace

std::expected<std::vector<ProjectInfo>, ApiError> ApiClient::projects() const {
  return get_envelope(*this, "/api/projects", &ProjectsResp::projects);
}

std::expected<std::vector<ProjectInfo>, ApiError> ApiClient::admin_projects() const {
  return get_envelope(*this, "/api/admin/projects", &ProjectsResp::projects);
}

std::expected<LockTable, ApiError> ApiClient::locks() const {
  return get_envelope(*this, "/api/locks", &LocksResp::locks);
}

std::expected<json::Value, ApiError> ApiClient::release(const std::vector<std::string>& paths) const {
  return send_json(Method::Post, "/api/files/release", json::Value{{"paths", paths}});
}

std::expected<json::Value, ApiError> ApiClient::submit(const SubmitPayload& payload) const {
  // The reply is handed back as plain JSON, so unlike projects or locks its shape is not checked
  // here.
  return send_json(Method::Post, "/api/submit", payload.to_json());
}

std::expected<json::Value, ApiError> ApiClient::rollback(std::string_view path, std::uint64_t revision) const {
  return send_json(Method::Post, "/api/rollback", json::Value{{"path", path}, {"revision", revision}});
}

std::expected<json::Value, ApiError> ApiClient::admin_add_user(std::string_view handle,
                                                               std::string_view password) const {
  return send_json(Method::Post, "/api/admin/users", json::Value{{"handle", handle}, {"password", password}});
}

std::expected<json::Value, ApiError> ApiClient::admin_set_role(std::string_view handle, std::string_view role) const {
  // The handle becomes one path segment and must be encoded: "a/b" goes out as "a%2Fb", where a
  // bare slash would address another route.
  return send_json(Method::Put, fmt::format("/api/admin/users/{}/role", encode_uri_component(handle)),
                   json::Value{{"role", role}});
}

std::expected<json::Value, ApiError> ApiClient::admin_create_project(std::string_view name) const {
  return send_json(Method::Post, "/api/admin/projects", json::Value{{"name", name}});
}

std::expected<json::Value, ApiError> ApiClient::admin_delete_project(std::string_view id) const {
  // No body is passed, so the request has neither content nor a content type.
  return send_json(Method::Delete, fmt::format("/api/admin/projects/{}", encode_uri_component(id)));
}

std::expected<json::Value, ApiError> ApiClient::admin_generate_from_backup(
    std::string_view backup, const std::optional<std::string>& name) const {
  // Starts as an empty object, so {} is sent when no name is given, with the "name" key left out.
  json::Value body = json::Value::object();
  if (name) body["name"] = *name;
  return send_json(Method::Post, fmt::format("/api/admin/backups/{}/generate", encode_uri_component(backup)), body);
}

}  // namespace tessary::api
