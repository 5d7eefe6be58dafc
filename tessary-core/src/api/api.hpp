#pragma once
// The server's HTTP/JSON interface under /api/: the one error type of every server call, the
// records the server answers with and the bodies the library sends.
//
// Replies are read leniently: members of other names are ignored, optional text members may be
// absent or null, an array of the members in declared order stands for the object. A reply that
// does not fit its record becomes ApiError::server(0, "invalid response: {reader message}").
//
//   auto v = client.send_json(Method::Get, "/api/locks");
//   if (!v) return std::unexpected(v.error());
//   auto locks = api::parse<api::LocksResp>(*v);
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/jsonio.hpp"
#include "transport/pinned_http.hpp"

namespace tessary::api {

// ---- errors ---------------------------------------------------------------------------------

struct ApiError {
  enum class Kind { Connection, Identity, Unauthorized, Incompatible, Server };

  Kind kind = Kind::Connection;
  std::string message;
  std::uint16_t status = 0;  // Server only: the HTTP status, 0 when no reply was involved

  static ApiError connection(std::string message) { return {Kind::Connection, std::move(message), 0}; }
  static ApiError identity(std::string message) { return {Kind::Identity, std::move(message), 0}; }
  static ApiError unauthorized(std::string message) { return {Kind::Unauthorized, std::move(message), 0}; }
  static ApiError incompatible(std::string message) { return {Kind::Incompatible, std::move(message), 0}; }
  static ApiError server(std::uint16_t status, std::string message) {
    return {Kind::Server, std::move(message), status};
  }

  // "connection failed: {}", "server identity check failed: {}", "authentication failed: {}",
  // the message alone, "server error ({status}): {}".
  std::string display() const;
  bool operator==(const ApiError&) const = default;
};

// The error of a reply status outside 200..299: the value's string member "error" when there is
// one, else "Server error ({status})"; 401 is Unauthorized, 426 Incompatible, the rest Server.
// None for a success status.
std::optional<ApiError> status_error(std::uint16_t status, const json::Value& reply);

// The client cache's refusal to provide a client, for `host`: the trust tokens are Identity
// failures (CA_INVALID with its explanation), everything else Connection.
ApiError map_build_error(std::string_view text, std::string_view host);

// A transport failure: `diagnostic` is the full description including its causes (where the
// certificate verifier's token survives), `display` the short text shown for other failures.
ApiError map_transport_error(std::string_view diagnostic, std::string_view display, std::string_view host);
ApiError map_transport_error(const pinned_http::TransportError& error, std::string_view host);

// The text for a server whose certificate no longer validates publicly.
std::string ca_invalid_message(std::string_view host);

// ---- wire format ----------------------------------------------------------------------------

// Percent-encodes every UTF-8 byte except A-Z a-z 0-9 - _ . ! ~ * ' ( ), with upper-case hex.
std::string encode_uri_component(std::string_view text);

// A request body: compact JSON, object keys in ascending byte order at every level. Text that is
// not valid UTF-8 is refused ("invalid request body: {}") rather than altered.
std::expected<std::string, ApiError> encode_body(const json::Value& body);

// A reply body already decoded to text: exactly one JSON value, or null when it is not JSON.
json::Value reply_value(std::string_view text);

// ---- records the server answers with --------------------------------------------------------

struct LoginResponse {
  std::string token;
  std::optional<json::Value> user;
  std::optional<json::Value> org;
  bool device_limit_reached = false;
  std::optional<std::string> remember_token;
  std::optional<json::Value> server;

  static std::expected<LoginResponse, std::string> from_json(const json::Value& v);
};

struct ProjectInfo {
  std::string id;
  std::string name;
  std::uint64_t size_bytes = 0;
  std::uint64_t member_count = 0;
  std::optional<std::string> last_commit_at;

  static std::expected<ProjectInfo, std::string> from_json(const json::Value& v);
  bool operator==(const ProjectInfo&) const = default;
};

struct LockInfo {
  std::string username;
  std::string device_id;
  std::string device_name;

  static std::expected<LockInfo, std::string> from_json(const json::Value& v);
  bool operator==(const LockInfo&) const = default;
};

// Repository path -> holder, in byte order of the paths.
using LockTable = std::map<std::string, LockInfo>;

// The one-member reply envelopes (all read under the record name "Resp").
struct ProjectsResp {
  std::vector<ProjectInfo> projects;
  static std::expected<ProjectsResp, std::string> from_json(const json::Value& v);
};

struct LocksResp {
  LockTable locks;
  static std::expected<LocksResp, std::string> from_json(const json::Value& v);
};

struct IgnoreResp {
  std::string text;
  static std::expected<IgnoreResp, std::string> from_json(const json::Value& v);
};

// Reads a reply value into a record; a misfit is Server 0 "invalid response: {}".
template <json::Record T>
std::expected<T, ApiError> parse(const json::Value& reply) {
  auto r = T::from_json(reply);
  if (!r) return std::unexpected(ApiError::server(0, "invalid response: " + r.error()));
  return std::move(*r);
}

// ---- records the library sends --------------------------------------------------------------

struct SubmitChange {
  std::string path;
  std::string change;  // "added", "edited" or "deleted"
  std::optional<std::string> hash;
  std::optional<std::string> base_hash;

  json::Value to_json() const;
};

struct SubmitPayload {
  std::string description;
  std::vector<SubmitChange> changes;
  std::vector<std::string> folders;

  json::Value to_json() const;
};


// ---- the client -----------------------------------------------------------------------------

enum class Method { Get, Post, Put, Delete };

// One server and one signed-in identity. Owns no connection: every call borrows the HTTP client
// of (base, trust) from the process-wide cache. Calls may run concurrently on one value; only
// login and resume change it (they store the token) and need exclusive access.
struct ApiClient {
  std::string base;  // scheme and server text; request URLs are base + path
  std::string host;  // base without its scheme
  std::optional<std::string> token;
  std::optional<std::string> project;
  pinned_http::TrustMode trust;

  // No network traffic; fails when no HTTP client can be made for the server under `trust`.
  static std::expected<ApiClient, ApiError> create(std::string_view server, pinned_http::TrustMode trust);

  // X-Tessary-Client always, Authorization with a token, X-Project with a project.
  std::map<std::string, std::string> auth_headers() const;

  // One request; the reply's JSON value (null when the body is not JSON) for a 2xx status.
  std::expected<json::Value, ApiError> send_json(Method method, std::string_view path,
                                                 const std::optional<json::Value>& body = std::nullopt) const;

  // A request whose reply text goes to a reader of the caller's (documents too large for a
  // generic value: the depot tree, the lock table a checkout answers with). With `if_none_match`
  // (an ETag of an earlier reply), the server may answer 304: `not_modified`, no text. Other
  // statuses outside 2xx fail as in send_json.
  struct TextReply {
    bool not_modified = false;
    std::string text;
    std::optional<std::string> etag;
  };
  std::expected<TextReply, ApiError> send_text(Method method, std::string_view path,
                                               const std::optional<json::Value>& body = std::nullopt,
                                               const std::optional<std::string>& if_none_match = std::nullopt) const;
  std::expected<TextReply, ApiError> get_text(std::string_view path,
                                              const std::optional<std::string>& if_none_match = std::nullopt) const {
    return send_text(Method::Get, path, std::nullopt, if_none_match);
  }

  std::string file_upload_url() const;
  std::string file_content_url(std::string_view repo_path) const;

  // Refuses a sign-in reply from a server of another release line.
  static std::expected<void, ApiError> guard_server_version(const LoginResponse& reply);

  template <json::Record T>
  static std::expected<T, ApiError> parse(const json::Value& reply) {
    return api::parse<T>(reply);
  }

  // ---- operations ----
  std::expected<LoginResponse, ApiError> login(std::string_view user, std::string_view password,
                                               std::string_view device_id, std::string_view device_name,
                                               bool remember);
  std::expected<LoginResponse, ApiError> resume(std::string_view user, std::string_view remember_token,
                                                std::string_view device_id);
  std::expected<json::Value, ApiError> logout() const;
  std::expected<std::vector<ProjectInfo>, ApiError> projects() const;
  std::expected<std::vector<ProjectInfo>, ApiError> admin_projects() const;
  std::expected<LockTable, ApiError> locks() const;
  std::expected<json::Value, ApiError> release(const std::vector<std::string>& paths) const;
  std::expected<json::Value, ApiError> submit(const SubmitPayload& payload) const;
  std::expected<json::Value, ApiError> rollback(std::string_view path, std::uint64_t revision) const;
  std::expected<json::Value, ApiError> admin_add_user(std::string_view handle, std::string_view password) const;
  std::expected<json::Value, ApiError> admin_set_role(std::string_view handle, std::string_view role) const;
  std::expected<json::Value, ApiError> admin_create_project(std::string_view name) const;
  std::expected<json::Value, ApiError> admin_delete_project(std::string_view id) const;
  std::expected<json::Value, ApiError> admin_generate_from_backup(std::string_view backup,
                                                                  const std::optional<std::string>& name) const;

 private:
  std::expected<LoginResponse, ApiError> sign_in(std::string_view path, const json::Value& body);

  struct RawReply {
    std::uint16_t status = 0;
    std::string text;  // decoded by its charset
    std::optional<std::string> etag;
  };
  std::expected<RawReply, ApiError> send_raw(Method method, std::string_view path, std::optional<std::string> body,
                                             const std::optional<std::string>& if_none_match) const;
};

}  // namespace tessary::api
