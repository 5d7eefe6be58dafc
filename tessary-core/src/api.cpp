#include "api.hpp"

#include <fmt/format.h>

namespace tessary::api {

// ---- errors ---------------------------------------------------------------------------------

std::string ApiError::display() const {
  switch (kind) {
    case Kind::Connection: return fmt::format("connection failed: {}", message);
    case Kind::Identity: return fmt::format("server identity check failed: {}", message);
    case Kind::Unauthorized: return fmt::format("authentication failed: {}", message);
    case Kind::Incompatible: return message;
    case Kind::Server: return fmt::format("server error ({}): {}", status, message);
  }
  return message;
}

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

ApiError map_build_error(std::string_view text, std::string_view host) {
  if (text.find("CA_INVALID") != std::string_view::npos) return ApiError::identity(ca_invalid_message(host));
  if (text == "NO_PIN" || text.find("PIN_MISMATCH") != std::string_view::npos || text.starts_with("bad pin")) {
    return ApiError::identity(std::string(text));
  }
  return ApiError::connection(std::string(text));
}

ApiError map_transport_error(std::string_view diagnostic, std::string_view display, std::string_view host) {
  if (diagnostic.find("PIN_MISMATCH") != std::string_view::npos) return ApiError::identity("PIN_MISMATCH");
  if (diagnostic.find("CA_INVALID") != std::string_view::npos) return ApiError::identity(ca_invalid_message(host));
  return ApiError::connection(std::string(display));
}

// ---- wire format ----------------------------------------------------------------------------

std::string encode_uri_component(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  static constexpr std::string_view marks = "-_.!~*'()";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    const bool kept = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      (c < 0x80 && marks.find(ch) != std::string_view::npos);
    if (kept) {
      out += ch;
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 0x0F];
    }
  }
  return out;
}

std::expected<std::string, ApiError> encode_body(const json::Value& body) {
  try {
    // json::Value keeps object keys in byte order; the strict handler refuses invalid UTF-8.
    return body.dump(-1, ' ', false, nlohmann::detail::error_handler_t::strict);
  } catch (const nlohmann::json::exception& e) {
    std::string what = e.what();
    if (const auto close = what.find("] "); what.starts_with("[json.exception") && close != std::string::npos) {
      what.erase(0, close + 2);
    }
    return std::unexpected(ApiError::server(0, "invalid request body: " + what));
  }
}

json::Value reply_value(std::string_view text) {
  auto v = json::parse(text);
  if (!v) return nullptr;
  return std::move(*v);
}

// ---- records --------------------------------------------------------------------------------

namespace {

template <class T>
std::expected<T, std::string> finish(json::Fields& f, T&& record) {
  if (auto ok = f.done(); !ok) return std::unexpected(ok.error());
  return std::move(record);
}

}  // namespace

std::expected<LoginResponse, std::string> LoginResponse::from_json(const json::Value& v) {
  LoginResponse r;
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

json::Value SubmitChange::to_json() const {
  json::Value v{{"path", path}, {"change", change}};
  if (hash) v["hash"] = *hash;
  if (base_hash) v["baseHash"] = *base_hash;
  return v;
}

json::Value SubmitPayload::to_json() const {
  json::Value list = json::Value::array();
  for (const auto& c : changes) list.push_back(c.to_json());
  return json::Value{{"description", description}, {"changes", std::move(list)}, {"folders", folders}};
}

}  // namespace tessary::api
