#pragma once
// Signing in: which server and user a request means, trust decisions for a server, and session
// resolution (cached session, remembered token, TESSARY_PASSWORD) without ever prompting.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <functional>
#include <utility>
#include <variant>
#include <vector>

#include "api/api.hpp"
#include "state/config.hpp"
#include "transport/pinned_http.hpp"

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


// ---- trust decisions ------------------------------------------------------------------------

// Whether the server at `origin` (canonical) validates against the public authorities: any HTTP
// reply is success; a refused certificate is exactly "CA_INVALID", anything else its text.
std::expected<void, std::string> probe_ca_validation(std::string_view origin);

// Remembers that `origin` was trusted automatically, with the fingerprint it presented. An
// explicit enrolment stays explicit.
std::expected<void, std::string> record_auto_ca(const config::TessaryDirs& dirs, std::string_view origin,
                                                std::string_view fingerprint);
std::expected<void, std::string> refresh_auto_fingerprint(const config::TessaryDirs& dirs, std::string_view origin,
                                                          std::string_view fingerprint);

// The automatic enrolment of a server the user typed: false when CA trust is off or the server's
// certificate does not validate publicly (nothing written), true once enrolled.
std::expected<bool, std::string> try_auto_ca(const config::TessaryDirs& dirs, std::string_view host);

// The user's explicit decision to trust `host` through the public authorities; with `force` its
// pins are replaced. The canonical origin on success.
std::expected<std::string, std::string> enroll_ca(const config::TessaryDirs& dirs, std::string_view host, bool force);

// Every pin key (in key order) whose canonical origin is `origin`.
std::expected<std::vector<std::string>, std::string> pin_keys_for_origin(const config::TessaryDirs& dirs,
                                                                         std::string_view origin);

// Removes every pin and the enrolment of a server.
std::expected<void, std::string> forget(const config::TessaryDirs& dirs, std::string_view host);

struct SignedIn {
  api::ApiClient client;
  api::LoginResponse reply;
};

// An explicit password sign-in on an already trusted server; saves the session.
std::expected<SignedIn, api::ApiError> login_with(const config::TessaryDirs& dirs, const AuthRequest& request,
                                                  std::string_view password, bool remember);

// ---- session resolution ---------------------------------------------------------------------

struct Authenticated {
  api::ApiClient client;
};
struct NotLoggedIn {};
struct Untrusted {
  pinned_http::CertInfo cert;
};
using AuthOutcome = std::variant<Authenticated, NotLoggedIn, Untrusted>;

// The two network steps of first contact, replaceable so resolution is testable without a network.
struct FirstContactProbes {
  std::function<std::expected<pinned_http::CertInfo, std::string>(std::string_view host)> capture;
  std::function<std::expected<void, std::string>(std::string_view origin)> probe_ca;
};

// A signed-in client from the cached session, the remembered token or TESSARY_PASSWORD, never
// prompting; first contact with a new server enrols it automatically or answers Untrusted.
std::expected<AuthOutcome, api::ApiError> resolve(const config::TessaryDirs& dirs, const AuthRequest& request);
std::expected<AuthOutcome, api::ApiError> resolve_with_probes(const config::TessaryDirs& dirs,
                                                              const AuthRequest& request,
                                                              const FirstContactProbes& probes);
// As resolve, with the sign-in password given by the caller (none: no password sign-in) instead
// of read from TESSARY_PASSWORD, for callers that keep their own environment.
std::expected<AuthOutcome, api::ApiError> resolve_with_password(const config::TessaryDirs& dirs,
                                                                const AuthRequest& request,
                                                                const std::optional<std::string>& password);

}  // namespace tessary::auth
