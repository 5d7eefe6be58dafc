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

#include "jsonio.hpp"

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

}  // namespace tessary::api
