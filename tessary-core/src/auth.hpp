#pragma once
// Signing in: which server and user a request means, trust decisions for a server, and session
// resolution (cached session, remembered token, TESSARY_PASSWORD) without ever prompting.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "api.hpp"
#include "config.hpp"

namespace tessary::auth {

// The caller's choice of server and user; absent members come from the session cache.
struct AuthRequest {
  std::optional<std::string> server;
  std::optional<std::string> user;
};

struct HostAndUser {
  std::string server;
  std::string user;
};

// The server (request, else cache) and then the user (request, else cache); an empty text counts
// as given. A missing server is reported before a missing user.
std::expected<HostAndUser, api::ApiError> resolve_host_and_user(const AuthRequest& request,
                                                                const std::optional<config::SessionCache>& cache);

struct ParsedHost {
  bool tls = true;
  std::string host;  // without the scheme, port kept
};

// "http://" -> (false, rest); "https://" -> (true, rest); anything else -> (true, text). Exact,
// lower-case prefixes; nothing trimmed.
ParsedHost parse_host(std::string_view text);

// The server's spelling of the user name when the reply's user object carries a non-empty
// "username", else the typed name.
std::string canonical_username(const api::LoginResponse& reply, std::string_view typed);

// The credential-store account of a server's remembered token: lower-case host, "|", and
// "@{lower-case name without '@'}" unless that name is empty.
std::string credential_account_key(std::string_view host, std::string_view user);

}  // namespace tessary::auth
