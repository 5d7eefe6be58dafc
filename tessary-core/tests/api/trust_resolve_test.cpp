// Trust decisions and session resolution end to end against the test server.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "api/auth.hpp"
#include "api_env.hpp"
#include "state/secrets.hpp"

namespace tessary::auth {
namespace {

using api::ApiError;

TEST(TrustDecisions, EnrollCaTexts) {
  test::ScopedConfigDir cfg;
  const auto& dirs = cfg.dirs();
  // The scheme is recognised in spite of the leading space and the capitals, while the message
  // repeats the input exactly as typed.
  EXPECT_EQ(enroll_ca(dirs, " HTTP://h:1", false).error(),
            " HTTP://h:1 is a plain-http address. Certificate-authority validation requires https; drop the http:// "
            "prefix or use a pinned fingerprint.");

  test::ApiServer s;
  const std::string port = std::to_string(s.server.port());
  const config::PinStore pins(dirs);
  // Two spellings of one address and one unrelated host. The unrelated pin must survive everything
  // below, which is why the later counts of pins expect 1 and not 0.
  ASSERT_TRUE(pins.set("localhost:" + port, s.pin()));
  ASSERT_TRUE(pins.set("LOCALHOST:" + port, s.pin()));
  ASSERT_TRUE(pins.set("other:1", s.pin()));
  const std::string host = "localhost:" + port;
  EXPECT_EQ(enroll_ca(dirs, host, false).error(),
            host + " already has a pinned fingerprint. Re-run with --force to replace it with certificate-authority "
                   "validation.");
  // value() removes the layer that reports a read error; what is then tested is whether an entry
  // exists. The refusal must leave none behind.
  EXPECT_FALSE(config::CaHostStore(dirs).entry("https://localhost:" + port).value());

  // Forcing replaces the pin. The entry is stored under the https origin, and both spellings of
  // the pin go, from three pins down to one. It isn't marked automatic, because it was asked for.
  auto enrolled = enroll_ca(dirs, host, true);
  ASSERT_TRUE(enrolled) << enrolled.error();
  EXPECT_EQ(*enrolled, "https://localhost:" + port);
  EXPECT_FALSE(config::CaHostStore(dirs).entry(*enrolled).value()->automatic);
  EXPECT_EQ(pins.load()->size(), 1u);

  // This server can be reached, but its certificate is its own issuer, so the refusal is about
  // validation and not about the connection.
  test::ApiServer self_signed({.identity = testserver::Identity::SelfSignedLeaf});
  const std::string ss = "localhost:" + std::to_string(self_signed.server.port());
  EXPECT_EQ(enroll_ca(dirs, ss, false).error(),
            ss + " did not present a certificate that validates against a public certificate authority, so it was "
                 "not enrolled.");
  auto down = enroll_ca(dirs, "127.0.0.1:1", false);
  // Just the start of the text is compared, since the rest describes the network failure and can
  // differ between systems.
  EXPECT_TRUE(down.error().starts_with("could not reach 127.0.0.1:1: ")) << down.error();
  // No client can be built for these: the factory's own text, not a reachability failure.
  for (const char* host : {"ssh://host.example/repo", "ftp://files.example"})
    EXPECT_EQ(enroll_ca(dirs, host, false).error(), "INSECURE_SCHEME") << host;
  // The one entry is from the forced enrolment; the failed attempts above added nothing.
  EXPECT_EQ(config::CaHostStore(dirs).all()->size(), 1u);

  // Forget finds every spelling.
  ASSERT_TRUE(pins.set("localhost:" + port, s.pin()));
  // The pin was put back just before, so the host now has both a pin and an authority entry. One
  // call, given a full address in mixed case, removes both.
  ASSERT_TRUE(forget(dirs, "https://LocalHost:" + port));
  EXPECT_EQ(pins.load()->size(), 1u);
  EXPECT_FALSE(config::CaHostStore(dirs).entry("https://localhost:" + port).value());
}

// The probes wait for the reply's head only, never for a body the server is slow to send.
TEST(TrustDecisions, CaProbesStopAtTheReplyHead) {
  test::ScopedConfigDir cfg;
  test::ApiServer s;
  // The head goes out at once and the body follows after five seconds. A probe that waited for the
  // whole reply would be held up by that delay.
  s.server.route("GET", "/api/server", [](const testserver::Request&) {
    testserver::Reply r;
    r.pieces.push_back({std::chrono::milliseconds(5000), "{}"});
    return r;
  });
  const std::string host = "localhost:" + std::to_string(s.server.port());
  const std::string origin = "https://" + host;
  // The cases run in order against one config folder, so enroll_ca meets a host that try_auto_ca
  // has already enrolled. It needs no force, because force is about replacing a pin and none is
  // set here.
  const struct {
    const char* name;
    std::function<std::expected<void, std::string>()> probe;
  } cases[] = {
      {"probe_ca_validation", [&] { return probe_ca_validation(origin); }},
      {"try_auto_ca",
       [&]() -> std::expected<void, std::string> {
         // The result has two layers: an error means the attempt failed, and false means the
         // server was reached but not enrolled. Both must count as failures here, so they are
         // folded into one error.
         auto r = try_auto_ca(cfg.dirs(), host);
         if (!r) return std::unexpected(r.error());
         if (!*r) return std::unexpected("not enrolled");
         return {};
       }},
      {"enroll_ca",
       [&]() -> std::expected<void, std::string> {
         auto r = enroll_ca(cfg.dirs(), host, false);
         if (!r) return std::unexpected(r.error());
         return {};
       }},
  };
  for (const auto& c : cases) {
    const auto r = c.probe();
    // gtest evaluates the streamed part only when the check fails, so error() is not read from a
    // successful result.
    EXPECT_TRUE(r) << c.name << ": " << r.error();
  }
}

TEST(TrustDecisions, TryAutoCa) {
  test::ScopedConfigDir cfg;
  test::ApiServer s;
  test::ApiServer self_signed({.identity = testserver::Identity::SelfSignedLeaf});
  const std::string host = "localhost:" + std::to_string(s.server.port());
  // Comparing with false holds only if there is a value and it is false: the server answered but
  // its certificate didn't validate.
  EXPECT_EQ(try_auto_ca(cfg.dirs(), "localhost:" + std::to_string(self_signed.server.port())), false);
  EXPECT_TRUE(config::CaHostStore(cfg.dirs()).all()->empty());
  // Different from the check above: this tests that there is no value at all, because the server
  // could not be reached.
  EXPECT_FALSE(try_auto_ca(cfg.dirs(), "127.0.0.1:1"));
  EXPECT_EQ(try_auto_ca(cfg.dirs(), host), true);
  const auto entry = config::CaHostStore(cfg.dirs()).entry("https://" + host).value();
  ASSERT_TRUE(entry);
  // The certificate's fingerprint is kept with the entry even though trust rests on the authority.
  EXPECT_EQ(entry->fingerprint, s.pin());
}

TEST(TrustDecisions, LoginWith) {
  test::ScopedConfigDir cfg;
  test::ApiServer s;
  const AuthRequest req{s.host(), "ann"};
  // Trust is checked before anything is sent. The empty request list below confirms that the
  // password did not leave the client.
  EXPECT_EQ(login_with(cfg.dirs(), req, "ann-pw", false).error(),
            ApiError::identity("host not trusted: call trust() first"));
  EXPECT_TRUE(s.server.requests().empty());

  ASSERT_TRUE(config::PinStore(cfg.dirs()).set(s.host(), s.pin()));
  EXPECT_EQ(login_with(cfg.dirs(), req, "wrong", false).error().kind, ApiError::Kind::Unauthorized);
  // A refused login must not leave a session behind.
  EXPECT_FALSE(config::SessionCache::load(cfg.dirs()).value());
  // The last argument asks for a remembered token, which the reply then has to contain.
  auto ok = login_with(cfg.dirs(), req, "ann-pw", true);
  ASSERT_TRUE(ok) << ok.error().display();
  EXPECT_TRUE(ok->reply.remember_token);
  const auto session = config::SessionCache::load(cfg.dirs()).value();
  EXPECT_EQ(session->host, s.host());
  // The request said "ann"; the session stores the name as the server returns it.
  EXPECT_EQ(session->username, "Ann");
  EXPECT_EQ(session->token, ok->client.token);
}

// Unsets TESSARY_PASSWORD for these tests, since a value from the developer's own environment
// would let resolve sign in where NotLoggedIn is expected. Tests that need a password set it
// themselves.
struct Resolution : ::testing::Test {
  test::ScopedConfigDir cfg;
  test::ScopedEnv no_password{"TESSARY_PASSWORD", std::nullopt};
  test::ApiServer s;
  std::string host() const { return "localhost:" + std::to_string(s.server.port()); }
};

TEST_F(Resolution, PubliclyValidServerIsEnrolledAndSignedInInOneCall) {
  test::ScopedEnv pw("TESSARY_PASSWORD", "ann-pw");
  // Nothing is trusted or cached beforehand, so this one call has to validate the certificate,
  // record the host and sign in with the password from the environment.
  auto r = resolve(cfg.dirs(), {host(), "ann"});
  ASSERT_TRUE(r) << r.error().display();
  ASSERT_TRUE(std::holds_alternative<Authenticated>(*r));
  EXPECT_EQ(std::get<Authenticated>(*r).client.trust, pinned_http::TrustMode::ca());
  const auto entry = config::CaHostStore(cfg.dirs()).entry("https://" + host()).value();
  // Marked automatic, unlike an entry made through enroll_ca.
  ASSERT_TRUE(entry && entry->automatic);
  EXPECT_EQ(entry->fingerprint, s.pin());
  const auto session = config::SessionCache::load(cfg.dirs()).value();
  EXPECT_EQ(session->host, host());
  EXPECT_EQ(session->username, "Ann");
}

TEST_F(Resolution, SelfSignedServerIsUntrustedAndUnreachableWritesNothing) {
  test::ApiServer self_signed({.identity = testserver::Identity::SelfSignedLeaf});
  const std::string ss = "localhost:" + std::to_string(self_signed.server.port());
  auto r = resolve(cfg.dirs(), {ss, "ann"});
  ASSERT_TRUE(r) << r.error().display();
  // An untrusted server is a normal result, not an error, and it carries the certificate details
  // so that the caller can decide about a pin.
  ASSERT_TRUE(std::holds_alternative<Untrusted>(*r));
  EXPECT_EQ(std::get<Untrusted>(*r).cert, pinned_http::cert_info_of(testserver::Pki::get().self_signed_leaf.cert_der).value());

  // An unreachable server is an error instead. Neither this call nor the one above may leave an
  // authority entry or a session file.
  auto down = resolve(cfg.dirs(), {"127.0.0.1:1", "ann"});
  ASSERT_FALSE(down);
  EXPECT_EQ(down.error().kind, ApiError::Kind::Connection);
  EXPECT_TRUE(config::CaHostStore(cfg.dirs()).all()->empty());
  EXPECT_FALSE(std::filesystem::exists(cfg / "session.json"));
}

TEST_F(Resolution, CachedSessionRememberedTokenAndPassword) {
  ASSERT_TRUE(config::PinStore(cfg.dirs()).set(s.host(), s.pin()));
  auto signed_in = s.signed_in("ann", "ann-pw");
  // Saved under the lower-case name on purpose, so that asking for "Ann" misses it. With no
  // remembered token and no password, that request ends in NotLoggedIn.
  ASSERT_TRUE((config::SessionCache{1, s.host(), "ann", *signed_in.token}).save(cfg.dirs()));

  // The cached session, byte for byte: "Ann" is not "ann".
  auto cached = resolve(cfg.dirs(), {s.host(), "ann"});
  ASSERT_TRUE(cached && std::holds_alternative<Authenticated>(*cached));
  EXPECT_EQ(std::get<Authenticated>(*cached).client.token, signed_in.token);
  EXPECT_TRUE(std::holds_alternative<NotLoggedIn>(*resolve(cfg.dirs(), {s.host(), "Ann"})));

  // A remembered token for this device.
  const auto device = config::DeviceIdentity::load_or_create(cfg.dirs()).value();
  auto client = api::ApiClient::create(s.host(), pinned_http::TrustMode::pin(s.pin())).value();
  const auto remember = client.login("ann", "ann-pw", device.device_id, device.device_name, true)->remember_token.value();
  // The key is built with "Ann", the spelling that the following calls to resolve use.
  const std::string account = credential_account_key(s.host(), "Ann");
  ASSERT_TRUE(secrets::save_secret_in(cfg.dirs(), account, remember));
  auto resumed = resolve(cfg.dirs(), {s.host(), "Ann"});
  ASSERT_TRUE(resumed && std::holds_alternative<Authenticated>(*resumed));
  // Resuming has replaced the cached session, which was stored under "ann" before.
  EXPECT_EQ(config::SessionCache::load(cfg.dirs()).value()->username, "Ann");

  // A server error keeps the token; a 401 deletes it. (No cached session from here on.)
  ASSERT_TRUE(config::SessionCache::clear(cfg.dirs()));
  s.server.route("POST", "/api/session/resume", [](const testserver::Request&) {
    return testserver::Reply::json(500, R"({"error":"down"})");
  });
  EXPECT_TRUE(std::holds_alternative<NotLoggedIn>(*resolve(cfg.dirs(), {s.host(), "Ann"})));
  // A 500 says nothing about the token, so it stays for a later attempt.
  EXPECT_EQ(secrets::load_secret_in(cfg.dirs(), account).value(), remember);
  s.server.route("POST", "/api/session/resume", [](const testserver::Request&) {
    return testserver::Reply::json(401, R"({"error":"expired"})");
  });
  EXPECT_TRUE(std::holds_alternative<NotLoggedIn>(*resolve(cfg.dirs(), {s.host(), "Ann"})));
  // The read itself succeeds and finds nothing: a 401 means that the token is no use any more.
  EXPECT_EQ(secrets::load_secret_in(cfg.dirs(), account).value(), std::nullopt);

  // TESSARY_PASSWORD, read at the moment: empty is a password too.
  {
    // Set but empty differs from unset. Unset ends in NotLoggedIn, as above, while an empty
    // password is sent and brings back the server's refusal as an error.
    test::ScopedEnv empty("TESSARY_PASSWORD", "");
    auto r = resolve(cfg.dirs(), {s.host(), "Ann"});
    EXPECT_EQ(r.error(), ApiError::unauthorized("invalid username or password"));
  }
  test::ScopedEnv pw("TESSARY_PASSWORD", "ann-pw");
  // With no session and no remembered token left, the password is what signs in. The request says
  // "ann", and the cache again holds the server's "Ann".
  auto by_password = resolve(cfg.dirs(), {s.host(), "ann"});
  ASSERT_TRUE(by_password && std::holds_alternative<Authenticated>(*by_password));
  EXPECT_EQ(config::SessionCache::load(cfg.dirs()).value()->username, "Ann");
}

}  // namespace
}  // namespace tessary::auth
