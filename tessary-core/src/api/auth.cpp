/*
 * Decides how a server is trusted and which identity is signed in to it. Sign-in first settles the
 * server and user from the request or the cached session, then the trust mode, and only then
 * offers credentials: the cached token, the remembered token and finally a password. Trust
 * decisions persist in two stores, pins and certificate-authority entries, matched to a server
 * through its canonical origin. Enrolling and forgetting update both stores before they evict the
 * cached HTTP clients of that origin. The trust helpers report plain strings, which the sign-in
 * functions turn into Identity or Connection errors.
 */
#include "api/auth.hpp"

#include <cstdlib>

#include "base/encoding.hpp"
#include "state/secrets.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace tessary::auth {
namespace {

// Changes only the bytes A-Z, so the result does not depend on the locale and the bytes of
// multi-byte UTF-8 characters pass through unaltered.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  std::ranges::transform(out, out.begin(), [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; });
  return out;
}

}  // namespace

// Server and user fall back to the cache independently: a request with only the user "bob" and a
// cached session of "alice" on "h:1" gives "h:1" and "bob". The server is settled first, so when
// both are missing the error is the one about the server.
std::expected<HostAndUser, api::ApiError> resolve_host_and_user(const AuthRequest& request,
                                                                const std::optional<config::SessionCache>& cache) {
  HostAndUser out;
  if (request.server) out.server = *request.server;
  else if (cache) out.server = cache->host;
  else return std::unexpected(api::ApiError::connection("no server: pass --server or run 'tessary login --server HOST:PORT'"));

  if (request.user) out.user = *request.user;
  else if (cache) out.user = cache->username;
  else return std::unexpected(api::ApiError::connection("no username: pass --user or run 'tessary login --user <name>'"));
  return out;
}

ParsedHost parse_host(std::string_view text) {
  if (text.starts_with("http://")) return {false, std::string(text.substr(7))};
  if (text.starts_with("https://")) return {true, std::string(text.substr(8))};
  return {true, std::string(text)};
}

// Prefers the server's spelling of the name. The typed one is used when the reply has no user
// object, or when its "username" is absent, not a string or empty.
std::string canonical_username(const api::LoginResponse& reply, std::string_view typed) {
  if (reply.user && reply.user->is_object()) {
    const auto it = reply.user->find("username");
    if (it != reply.user->end() && it->is_string() && !it->get_ref<const std::string&>().empty()) {
      return it->get<std::string>();
    }
  }
  return std::string(typed);
}

// Spellings that differ only in ASCII case or in '@' signs share one key: host "Example.com:443"
// with user "@Bob" or "bob" gives "example.com:443|@bob". A name that is empty once its '@' signs
// are dropped leaves nothing after the bar. Changing this format would orphan the secrets already
// stored under it.
std::string credential_account_key(std::string_view host, std::string_view user) {
  std::string name;
  std::ranges::copy_if(user, std::back_inserter(name), [](char c) { return c != '@'; });
  const std::string suffix = name.empty() ? std::string() : "@" + ascii_lower(name);
  return fmt::format("{}|{}", ascii_lower(host), suffix);
}

}  // namespace tessary::auth

// ---- trust decisions ------------------------------------------------------------------------

namespace tessary::auth {

using api::ApiClient;
using api::ApiError;
using pinned_http::TrustMode;

namespace {

// A failed probe: the client could not be built (`sent` false: the factory's text) or the request
// failed on its way (`sent` true: the map_http_error text).
struct ProbeFailure {
  bool sent = false;
  std::string text;
};

std::expected<void, ProbeFailure> probe_ca(std::string_view origin) {
  const std::string url = fmt::format("{}/api/server", origin);
  auto client = pinned_http::build_client(url, TrustMode::ca(), {});
  if (!client) return std::unexpected(ProbeFailure{false, std::move(client.error())});
  // Any reply means the handshake validated publicly. Its head is all the probe waits for: a
  // server that streams the body must not hold up first contact.
  pinned_http::Request request;
  request.url = url;
  request.on_head = [](const pinned_http::ResponseHead&) { return false; };
  auto reply = client->send(std::move(request));
  // Refusing the body in on_head ends the request as Aborted, so that error is the expected
  // outcome of a successful probe. The HTTP status is not examined, since even an error reply
  // proves the handshake.
  if (!reply && reply.error().kind != pinned_http::ErrorKind::Aborted) {
    return std::unexpected(ProbeFailure{true, pinned_http::map_http_error(reply.error())});
  }
  return {};
}

}  // namespace

// Drops the `sent` flag and keeps the text. Callers compare it with the exact token "CA_INVALID"
// to tell a certificate that does not validate from a server that could not be probed.
std::expected<void, std::string> probe_ca_validation(std::string_view origin) {
  if (auto probe = probe_ca(origin); !probe) return std::unexpected(std::move(probe.error().text));
  return {};
}

// An origin without an entry is enrolled as automatic. An existing entry goes through the refresh,
// which leaves entries that are not automatic untouched, so an explicit enrollment is not turned
// into an automatic one.
std::expected<void, std::string> record_auto_ca(const config::TessaryDirs& dirs, std::string_view origin,
                                                std::string_view fingerprint) {
  const config::CaHostStore store(dirs);
  auto entry = store.entry(origin);
  if (!entry) return std::unexpected(std::move(entry.error()));
  if (!*entry) return store.enroll_auto(origin, fingerprint);
  return refresh_auto_fingerprint(dirs, origin, fingerprint);
}

// Writes only when an automatic entry exists and its fingerprint is absent or different. A missing
// entry counts as success and is not created here; record_auto_ca does that.
std::expected<void, std::string> refresh_auto_fingerprint(const config::TessaryDirs& dirs, std::string_view origin,
                                                          std::string_view fingerprint) {
  const config::CaHostStore store(dirs);
  auto entry = store.entry(origin);
  if (!entry) return std::unexpected(std::move(entry.error()));
  if (!*entry || !(*entry)->automatic) return {};
  if ((*entry)->fingerprint && *(*entry)->fingerprint == fingerprint) return {};
  return store.enroll_auto(origin, fingerprint);
}

// True means the origin is now recorded for certificate-authority validation. False means the
// policy disables it or the certificate does not validate publicly, which leaves the decision to
// the caller. Errors are kept for everything else, such as an unreachable server or a store that
// cannot be written.
std::expected<bool, std::string> try_auto_ca(const config::TessaryDirs& dirs, std::string_view host) {
  if (config::TrustPolicy(dirs).ca_disabled()) return false;
  auto origin = pinned_http::canonical_origin(host);
  if (!origin) return std::unexpected(std::move(origin.error()));
  if (auto probe = probe_ca_validation(*origin); !probe) {
    if (probe.error() == "CA_INVALID") return false;
    return std::unexpected(std::move(probe.error()));
  }
  // The certificate is fetched only after the probe has passed, so a fingerprint is not recorded
  // for a server that failed validation. The fetch takes the host text without its scheme, whereas
  // the store is keyed by the canonical origin.
  auto cert = pinned_http::fetch_server_certificate(parse_host(host).host);
  if (!cert) return std::unexpected(std::move(cert.error()));
  if (auto ok = record_auto_ca(dirs, *origin, cert->fingerprint); !ok) return std::unexpected(std::move(ok.error()));
  return true;
}

// Several pins may name one server in different spellings, so each key is canonicalised before the
// comparison and returned as stored, which is the form removal needs. Keys that cannot be
// canonicalised are skipped. `origin` must already be canonical because it is compared exactly.
std::expected<std::vector<std::string>, std::string> pin_keys_for_origin(const config::TessaryDirs& dirs,
                                                                         std::string_view origin) {
  auto pins = config::PinStore(dirs).load();
  if (!pins) return std::unexpected(std::move(pins.error()));
  std::vector<std::string> keys;
  for (const auto& [key, fingerprint] : *pins) {
    auto canonical = pinned_http::canonical_origin(key);
    if (canonical && *canonical == origin) keys.push_back(key);
  }
  return keys;
}

namespace {

std::string trim_ascii_lower(std::string_view s) {
  const auto b = s.find_first_not_of(" \t\r\n\f\v");
  if (b == std::string_view::npos) return {};
  const auto e = s.find_last_not_of(" \t\r\n\f\v");
  return ascii_lower(s.substr(b, e - b + 1));
}

// Stops at the first failure; pins removed before it stay removed.
std::expected<void, std::string> remove_pins(const config::TessaryDirs& dirs, const std::vector<std::string>& keys) {
  const config::PinStore pins(dirs);
  for (const auto& key : keys) {
    if (auto ok = pins.remove(key); !ok) return ok;
  }
  return {};
}

}  // namespace

// Checks run from cheap to costly: the scheme, existing pins, then the network probe. Neither
// store is changed until all have passed. Returns the canonical origin that was enrolled.
std::expected<std::string, std::string> enroll_ca(const config::TessaryDirs& dirs, std::string_view host, bool force) {
  if (trim_ascii_lower(host).starts_with("http://")) {
    return std::unexpected(fmt::format(
        "{} is a plain-http address. Certificate-authority validation requires https; drop the http:// prefix or use "
        "a pinned fingerprint.",
        host));
  }
  auto origin = pinned_http::canonical_origin(host);
  if (!origin) return std::unexpected(std::move(origin.error()));
  auto keys = pin_keys_for_origin(dirs, *origin);
  if (!keys) return std::unexpected(std::move(keys.error()));
  if (!keys->empty() && !force) {
    return std::unexpected(fmt::format(
        "{} already has a pinned fingerprint. Re-run with --force to replace it with certificate-authority validation.",
        host));
  }
  // Calls probe_ca directly because it needs `sent`: a client that could not be built reports its
  // own text, and only a request that failed on its way is described as not reaching the host.
  if (auto probe = probe_ca(*origin); !probe) {
    if (!probe.error().sent) return std::unexpected(std::move(probe.error().text));
    if (probe.error().text == "CA_INVALID") {
      return std::unexpected(fmt::format(
          "{} did not present a certificate that validates against a public certificate authority, so it was not "
          "enrolled.",
          host));
    }
    return std::unexpected(fmt::format("could not reach {}: {}", host, probe.error().text));
  }
  // The new entry is written before the pins go, so a failed write leaves the old pins in force.
  if (auto ok = config::CaHostStore(dirs).enroll(*origin); !ok) return std::unexpected(std::move(ok.error()));
  if (auto ok = remove_pins(dirs, *keys); !ok) return std::unexpected(std::move(ok.error()));
  // Clients built under the previous trust decision may still be cached; evicting them last
  // ensures that later calls start from the updated stores.
  pinned_http::evict_origin(*origin);
  return *origin;
}

// Removes the pins first and then the certificate-authority entry, without contacting the server.
// After a failure midway the call can be repeated, since the remaining pins are looked up afresh.
std::expected<void, std::string> forget(const config::TessaryDirs& dirs, std::string_view host) {
  auto origin = pinned_http::canonical_origin(host);
  if (!origin) return std::unexpected(std::move(origin.error()));
  auto keys = pin_keys_for_origin(dirs, *origin);
  if (!keys) return std::unexpected(std::move(keys.error()));
  if (auto ok = remove_pins(dirs, *keys); !ok) return ok;
  if (auto ok = config::CaHostStore(dirs).forget(*origin); !ok) return ok;
  pinned_http::evict_origin(*origin);
  return {};
}

namespace {

// The session of a sign-in: the server text as given, the user as the server spells it.
std::expected<void, ApiError> save_session(const config::TessaryDirs& dirs, const std::string& server,
                                           const api::LoginResponse& reply, std::string_view user) {
  // The server text is not normalised because resolve_steps compares it exactly with the requested
  // one. A request that names neither server nor user takes both values back from this cache, so
  // it matches.
  const config::SessionCache cache{1, server, canonical_username(reply, user), reply.token};
  if (auto ok = cache.save(dirs); !ok) return std::unexpected(ApiError::connection(ok.error()));
  return {};
}

// Two layers of absence: an error means the cache could not be loaded, while an empty optional
// means there is no session yet, which callers treat as normal.
std::expected<std::optional<config::SessionCache>, ApiError> load_session(const config::TessaryDirs& dirs) {
  auto cache = config::SessionCache::load(dirs);
  if (!cache) return std::unexpected(ApiError::connection(cache.error()));
  return std::move(*cache);
}

// The password of TESSARY_PASSWORD, read now; none when unset or not valid UTF-8.
std::optional<std::string> env_password() {
  const char* value = std::getenv("TESSARY_PASSWORD");
  if (!value || !encoding::is_utf8(value)) return std::nullopt;
  // Copied at once, because later changes to the environment may invalidate the pointer from
  // getenv.
  return std::string(value);
}

}  // namespace

// Signs in with a given password and ignores any cached token. Unlike resolve, it makes no
// first-contact decision: a TLS server without a recorded one is an Identity error. The session is
// saved only after the server accepts the login; a remember token in the reply is handed back to
// the caller, not stored here.
std::expected<SignedIn, ApiError> login_with(const config::TessaryDirs& dirs, const AuthRequest& request,
                                             std::string_view password, bool remember) {
  auto cache = load_session(dirs);
  if (!cache) return std::unexpected(std::move(cache.error()));
  auto target = resolve_host_and_user(request, *cache);
  if (!target) return std::unexpected(std::move(target.error()));

  TrustMode trust = TrustMode::plain();
  if (parse_host(target->server).tls) {
    auto resolution = TrustMode::resolve(dirs, target->server, std::nullopt);
    if (!resolution) return std::unexpected(ApiError::identity(resolution.error()));
    auto mode = resolution->require();
    if (!mode) return std::unexpected(ApiError::identity("host not trusted: call trust() first"));
    trust = std::move(*mode);
  }
  auto client = ApiClient::create(target->server, std::move(trust));
  if (!client) return std::unexpected(std::move(client.error()));
  auto device = config::DeviceIdentity::load_or_create(dirs);
  if (!device) return std::unexpected(ApiError::connection(device.error()));
  auto reply = client->login(target->user, password, device->device_id, device->device_name, remember);
  if (!reply) return std::unexpected(std::move(reply.error()));
  if (auto ok = save_session(dirs, target->server, *reply, target->user); !ok) return std::unexpected(ok.error());
  // login has already stored the token in the client, so the returned client is ready for
  // signed-in calls.
  return SignedIn{std::move(*client), std::move(*reply)};
}

// ---- session resolution ---------------------------------------------------------------------

std::expected<AuthOutcome, ApiError> resolve(const config::TessaryDirs& dirs, const AuthRequest& request) {
  // Supplies the real network operations. resolve_with_probes takes them as parameters, so the
  // first-contact logic can also run with substitutes.
  return resolve_with_probes(dirs, request,
                             {.capture = [](std::string_view host) { return pinned_http::fetch_server_certificate(host); },
                              .probe_ca = [](std::string_view origin) { return probe_ca_validation(origin); }});
}

namespace {

// The trust of a server for resolution: a mode, or the certificate of a server the user must judge.
using TrustStep = std::variant<TrustMode, pinned_http::CertInfo>;

// Tries, in order, a plain address, a recorded decision and first contact. A returned certificate
// means that nothing was decided or recorded; a returned mode can be used at once.
std::expected<TrustStep, ApiError> trust_for(const config::TessaryDirs& dirs, const std::string& server,
                                             const FirstContactProbes& probes) {
  if (!parse_host(server).tls) return TrustMode::plain();
  auto resolution = TrustMode::resolve(dirs, server, std::nullopt);
  if (!resolution) return std::unexpected(ApiError::identity(resolution.error()));
  // A failed require is not an error here, unlike in login_with: it means no decision exists yet
  // and leads on to first contact.
  if (auto mode = resolution->require()) return std::move(*mode);

  // First contact: capture the certificate, then ask whether it validates publicly.
  auto cert = probes.capture(parse_host(server).host);
  if (!cert) return std::unexpected(ApiError::connection(cert.error()));
  auto origin = pinned_http::canonical_origin(server);
  if (!origin) return std::unexpected(ApiError::identity(origin.error()));
  // With certificate-authority validation disabled, the public probe is skipped and the user has
  // to judge the captured certificate.
  if (config::TrustPolicy(dirs).ca_disabled()) return std::move(*cert);
  if (auto probe = probes.probe_ca(*origin); !probe) {
    // Only this token hands the certificate to the user. Other probe failures say nothing about
    // its validity, so they end as Connection errors.
    if (probe.error() == "CA_INVALID") return std::move(*cert);
    return std::unexpected(ApiError::connection(probe.error()));
  }
  if (auto ok = record_auto_ca(dirs, *origin, cert->fingerprint); !ok) {
    return std::unexpected(ApiError::identity(ok.error()));
  }
  return TrustMode::ca();
}

std::expected<AuthOutcome, ApiError> resolve_steps(const config::TessaryDirs& dirs, const AuthRequest& request,
                                                   const FirstContactProbes& probes,
                                                   const std::optional<std::string>& password);

}  // namespace

std::expected<AuthOutcome, ApiError> resolve_with_probes(const config::TessaryDirs& dirs, const AuthRequest& request,
                                                         const FirstContactProbes& probes) {
  return resolve_steps(dirs, request, probes, env_password());
}

std::expected<AuthOutcome, ApiError> resolve_with_password(const config::TessaryDirs& dirs,
                                                           const AuthRequest& request,
                                                           const std::optional<std::string>& password) {
  // The given password replaces the environment's: an empty optional means no password step, and
  // TESSARY_PASSWORD is not read.
  return resolve_steps(dirs, request,
                       {.capture = [](std::string_view host) { return pinned_http::fetch_server_certificate(host); },
                        .probe_ca = [](std::string_view origin) { return probe_ca_validation(origin); }},
                       password);
}

namespace {

std::expected<AuthOutcome, ApiError> resolve_steps(const config::TessaryDirs& dirs, const AuthRequest& request,
                                                   const FirstContactProbes& probes,
                                                   const std::optional<std::string>& password) {
  auto cache = load_session(dirs);
  if (!cache) return std::unexpected(std::move(cache.error()));
  auto target = resolve_host_and_user(request, *cache);
  if (!target) return std::unexpected(std::move(target.error()));
  const std::string& server = target->server;
  const std::string& user = target->user;

  auto step = trust_for(dirs, server, probes);
  if (!step) return std::unexpected(std::move(step.error()));
  // Returns before any token or password is used, so no credential goes to a server whose trust is
  // undecided. Past this line the variant can only hold a mode, which is why the std::get below
  // cannot throw.
  if (auto* cert = std::get_if<pinned_http::CertInfo>(&*step)) return Untrusted{std::move(*cert)};
  const TrustMode trust = std::get<TrustMode>(*step);

  // The cached session, when it is for this very server text and user name.
  if (*cache && (*cache)->host == server && (*cache)->username == user) {
    auto client = ApiClient::create(server, trust);
    if (!client) return std::unexpected(std::move(client.error()));
    client->token = (*cache)->token;
    // Listing the projects serves to test the token, and the list is discarded. Any failure, a
    // connection error included, falls through to the next credential instead of ending the
    // resolution.
    if (client->projects()) return Authenticated{std::move(*client)};
  }

  auto device = config::DeviceIdentity::load_or_create(dirs);
  if (!device) return std::unexpected(ApiError::connection(device.error()));

  // The remembered token of this device. Only a refusal of the token itself (401) deletes it.
  const std::string account = credential_account_key(parse_host(server).host, user);
  auto stored = secrets::load_secret_in(dirs, account);
  // Both a failed read of the secret and a missing one skip this step, so trouble with the secret
  // store does not block a password login.
  if (stored && *stored) {
    auto client = ApiClient::create(server, trust);
    if (!client) return std::unexpected(std::move(client.error()));
    auto reply = client->resume(user, **stored, device->device_id);
    if (reply) {
      if (auto ok = save_session(dirs, server, *reply, user); !ok) return std::unexpected(ok.error());
      return Authenticated{std::move(*client)};
    }
    // After a connection or server error the token is kept for a later attempt, and resolution
    // still goes on to the password. The result of the deletion is ignored because it does not
    // affect the steps that follow.
    if (reply.error().kind == ApiError::Kind::Unauthorized) (void)secrets::delete_secret_in(dirs, account);
  }

  // Reached only when neither stored credential signed in. Without a password this is a normal
  // outcome, not an error.
  if (!password) return NotLoggedIn{};
  auto client = ApiClient::create(server, trust);
  if (!client) return std::unexpected(std::move(client.error()));
  auto reply = client->login(user, *password, device->device_id, device->device_name, false);
  // The password is the last credential, so its failure is returned to the caller, whereas a
  // refused token merely leads to the next step.
  if (!reply) return std::unexpected(std::move(reply.error()));
  if (auto ok = save_session(dirs, server, *reply, user); !ok) return std::unexpected(ok.error());
  return Authenticated{std::move(*client)};
}

}  // namespace

}  // namespace tessary::auth
