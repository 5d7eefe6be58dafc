// login, logout, trust and forget against the test server.
#include <gtest/gtest.h>

#include <thread>

#include <fmt/format.h>

#include "api/auth.hpp"
#include "executor_env.hpp"
#include "state/secrets.hpp"

namespace tessary::test {
namespace {

bool has_file(const Actor& a, std::string_view name) { return std::filesystem::exists(a.dirs().file(name)); }

std::map<std::string, std::string> pins_of(const Actor& a) { return config::PinStore(a.dirs()).load().value(); }

// Enrolments are looked up by canonical origin, not by the text of the host. The map from pins_of
// is different: it can hold two keys for one origin, as CaOverAPinNeedsForce shows.
std::optional<config::CaHostEntry> enrolment_of(const Actor& a, const World& w) {
  return config::CaHostStore(a.dirs()).entry(pinned_http::canonical_origin(w.host()).value()).value();
}

// Built from host and user together, so a lookup finds a remembered token only with the same pair
// that login used.
std::string remember_account(const World& w, std::string_view user) { return auth::credential_account_key(w.host(), user); }

// ---- first contact --------------------------------------------------------------------------

TEST(ExecutorLogin, ASelfSignedServerIsNotTrustedAndTheHintNamesItsFingerprint) {
  World world({.identity = testserver::Identity::SelfSignedLeaf});
  Actor ann = world.actor("ann");
  const auto fp = world.fingerprint();

  const auto login = ann.run("login");
  EXPECT_EQ(login.code, 4);
  EXPECT_FALSE(login.ok);
  EXPECT_TRUE(login.data.is_null());
  EXPECT_TRUE(login.human.starts_with("server identity not trusted (subject ")) << login.human;
  EXPECT_TRUE(login.human.ends_with(fmt::format(
      "fingerprint {}); verify it out-of-band, then run 'trust {} --fingerprint {}'.", fp, world.host(), fp)))
      << login.human;
  // The refusal comes before the sign-in request, so the password is not sent to a server whose
  // identity is still unknown.
  EXPECT_EQ(world.count("POST", "/api/login"), 0u);
  EXPECT_FALSE(has_file(ann, "pins.json"));
  EXPECT_FALSE(has_file(ann, "session.json"));

  // `trust` alone shows the same certificate and records nothing.
  const auto shown = ann.run("trust https://" + world.host());
  EXPECT_EQ(shown.code, 4);
  EXPECT_TRUE(shown.human.starts_with("server identity not yet trusted (subject ")) << shown.human;
  EXPECT_TRUE(shown.human.ends_with(fmt::format("fingerprint {}); verify it out-of-band, then run 'trust https://{} "
                                                "--fingerprint {}'.",
                                                fp, world.host(), fp)))
      << shown.human;
  EXPECT_FALSE(has_file(ann, "pins.json"));
  EXPECT_FALSE(std::filesystem::exists(ann.dirs().file("ca-hosts")) &&
               !list_dir(ann.dirs().file("ca-hosts")).empty());

  // Pinned by the user, the server signs in.
  const auto pinned = ann.run(fmt::format("trust https://{} --fingerprint {}", world.host(), fp));
  ASSERT_EQ(pinned.code, 0) << pinned.human;
  EXPECT_EQ(pinned.human, fmt::format("Trusted https://{} (fingerprint {}).", world.host(), fp));
  EXPECT_EQ(pinned.data, (json::Value{{"host", "https://" + world.host()}, {"fingerprint", fp}}));
  EXPECT_EQ(pins_of(ann), (std::map<std::string, std::string>{{world.host(), fp}}));

  // The context is kept because login fills in ctx.me; the device named there must match both the
  // answer and the server's own device list.
  auto ctx = ann.context();
  const auto in = ann.run("login", ctx);
  ASSERT_EQ(in.code, 0) << in.human;
  ASSERT_TRUE(ctx.me);
  EXPECT_EQ(in.human, fmt::format("Logged in to {} as ann ({}).", world.host(), ctx.me->device_name));
  EXPECT_EQ(in.changed_names(), std::vector<std::string>{"projects"});
  // Without --remember nothing was attempted, so remembered is false and rememberError is null.
  EXPECT_EQ(in.data, (json::Value{{"host", world.host()},
                                  {"username", "ann"},
                                  {"device", {{"id", ctx.me->device_id}, {"name", ctx.me->device_name}}},
                                  {"remembered", false},
                                  {"rememberError", nullptr}}));
  const auto devices = world.state.devices_of("ann");
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0].device_id, ctx.me->device_id);
  // No password anywhere in the answer.
  EXPECT_EQ(in.human.find(kAnnPassword), std::string::npos);
  EXPECT_EQ(in.data.dump().find(kAnnPassword), std::string::npos);
}

TEST(ExecutorLogin, APubliclyValidServerIsEnrolledAutomatically) {
  World world;
  Actor ann = world.actor("ann");
  const auto out = ann.run("login");
  ASSERT_EQ(out.code, 0) << out.human;
  const auto entry = enrolment_of(ann, world);
  ASSERT_TRUE(entry);
  // The automatic flag tells an enrolment made by login from one made with `trust --ca`. It
  // matters later: a pin may replace the automatic kind but is refused over the explicit kind.
  EXPECT_TRUE(entry->automatic);
  EXPECT_EQ(entry->fingerprint, world.fingerprint());
  EXPECT_FALSE(has_file(ann, "pins.json"));
  EXPECT_EQ(config::SessionCache::load(ann.dirs()).value()->username, "ann");
}

TEST(ExecutorLogin, WrongPasswordsAndMissingOnesAreAuthenticationFailures) {
  World world;
  Actor ann = world.actor("ann");
  ann.set_env("TESSARY_PASSWORD", "wrong-password");
  const auto wrong = ann.run("login");
  EXPECT_EQ(wrong.code, 3);
  EXPECT_EQ(wrong.human, "authentication failed: invalid username or password");

  ann.set_env("TESSARY_PASSWORD", std::nullopt);
  // With no session yet, --remember gets the same message as a plain login. A user who is already
  // signed in gets a message about --remember instead, as a later test checks.
  for (const char* line : {"login", "login --remember"}) {
    const auto none = ann.run(line);
    EXPECT_EQ(none.code, 3) << line;
    EXPECT_EQ(none.human, "not logged in; set TESSARY_PASSWORD or run 'tessary login' from a terminal.");
  }
  // The single request belongs to the wrong password; both runs without a password stopped before
  // reaching the server.
  EXPECT_EQ(world.count("POST", "/api/login"), 1u);
}

TEST(ExecutorLogin, OptionsChooseTheServerAndUser) {
  World world;
  Actor ann = world.actor("ann");
  // The environment names no server and a different user, so the sign-in as bob can succeed only
  // if both options are used. The password still comes from the environment.
  ann.set_env("TESSARY_SERVER", std::nullopt);
  ann.set_env("TESSARY_USER", "nobody");
  ann.set_env("TESSARY_PASSWORD", std::string(kBobPassword));
  const auto out = ann.run(fmt::format("login --server {} --user bob", world.host()));
  ASSERT_EQ(out.code, 0) << out.human;
  EXPECT_EQ(out.data["username"], "bob");

  Actor lost = world.actor("ann");
  lost.set_env("TESSARY_SERVER", std::nullopt);
  const auto no_server = lost.run("login");
  EXPECT_EQ(no_server.code, 4);
  EXPECT_EQ(no_server.human, "connection failed: no server: pass --server or run 'tessary login --server HOST:PORT'");
}

TEST(ExecutorLogin, AContextWithAClientAnswersFromTheSessionCache) {
  World world;
  Actor ann = world.actor("ann");
  ann.sign_in();
  // Clears the requests made by sign_in, so that the empty list checked below speaks for the
  // second login alone.
  world.clear_requests();
  auto ctx = ann.context();
  // A client already present in the context makes login answer from the session cache without
  // asking the server. ctx.me is not filled in on this path, so the device name is empty in the
  // text and the device is null in the data.
  ctx.api = api::ApiClient::create(world.host(), pinned_http::TrustMode::ca()).value();
  const auto out = ann.run("login", ctx);
  ASSERT_EQ(out.code, 0);
  EXPECT_EQ(out.human, fmt::format("Logged in to {} as ann ().", world.host()));
  EXPECT_TRUE(out.data["device"].is_null());
  EXPECT_TRUE(world.requests().empty());

  // Without a session cache the answer says "-".
  ASSERT_TRUE(config::SessionCache::clear(ann.dirs()));
  EXPECT_EQ(ann.run("login", ctx).human, "Logged in to - as - ().");
}

// ---- remembering this device ----------------------------------------------------------------

TEST(ExecutorLogin, RememberedThenAFreshProcessResumesWithoutAPassword) {
  World world;
  Actor ann = world.actor("ann");
  const auto out = ann.run("login --remember");
  ASSERT_EQ(out.code, 0) << out.human;
  EXPECT_TRUE(out.human.ends_with(" This device won't need a password next time.")) << out.human;
  EXPECT_EQ(out.data["remembered"], true);
  EXPECT_EQ(world.state.remember_count(), 1u);
  // Two things are checked: the lookup itself worked, and it found a token. The outer value is the
  // result of reading the store, the inner one is empty when nothing is kept for the account.
  auto stored = secrets::load_secret_in(ann.dirs(), remember_account(world, "ann"));
  ASSERT_TRUE(stored && *stored);

  // A new process: no password, no usable session token.
  ann.set_env("TESSARY_PASSWORD", std::nullopt);
  // With the password and the session both gone, the remembered token is the only way in. That is
  // why `projects` must cause one resume and no login.
  ASSERT_TRUE(config::SessionCache::clear(ann.dirs()));
  world.clear_requests();
  const auto projects = ann.run("projects");
  EXPECT_EQ(projects.code, 0) << projects.human;
  EXPECT_EQ(world.count("POST", "/api/session/resume"), 1u);
  EXPECT_EQ(world.count("POST", "/api/login"), 0u);
  // Resuming writes the session cache again, so the next command has a session to use.
  EXPECT_EQ(config::SessionCache::load(ann.dirs()).value()->username, "ann");
}

TEST(ExecutorLogin, RememberNeedsAPasswordEvenInAnInteractiveContext) {
  World world;
  Actor ann = world.actor("ann");
  // Signed in first, so the refusal cannot come from a missing session: a live session does not
  // replace the password that --remember asks for.
  ann.sign_in();
  ann.set_env("TESSARY_PASSWORD", std::nullopt);
  world.clear_requests();
  // Both modes must give the same answer; an interactive context does not make the executor ask
  // for the password itself.
  for (bool interactive : {false, true}) {
    auto ctx = ann.context();
    ctx.interactive = interactive;
    const auto out = ann.run("login --remember", ctx);
    EXPECT_EQ(out.code, 3);
    EXPECT_EQ(out.human,
              "--remember needs a password to store; set TESSARY_PASSWORD, or run 'tessary login --remember' from a "
              "terminal.");
    EXPECT_TRUE(out.data.is_null());
  }
  EXPECT_EQ(world.count("POST", "/api/login"), 0u);
}

TEST(ExecutorLogin, AServerThatIssuesNoTokenIsSaidSo) {
  World world;
  world.state.set_max_devices(0);  // every device is past the limit: no remember token
  Actor ann = world.actor("ann");
  const auto out = ann.run("login --remember");
  ASSERT_EQ(out.code, 0) << out.human;
  EXPECT_TRUE(out.human.ends_with(" Could not remember this device: the server issued no token this time; you'll "
                                  "need to log in again next time."))
      << out.human;
  EXPECT_EQ(out.data["remembered"], false);
  // Null here means that nothing failed locally, as the server simply issued no token. A token
  // that arrived but could not be saved gives a string in this field instead.
  EXPECT_TRUE(out.data["rememberError"].is_null());
  EXPECT_FALSE(std::filesystem::exists(ann.dirs().file("credentials.json")));
}

TEST(ExecutorLogin, ActorsSignInAtOnceEachWithItsOwnEnvironment) {
  World world;
  std::vector<Actor> actors;
  for (const char* user : {"ann", "bob", "admin", "ann"}) actors.push_back(world.actor(user));
  // Sized before the threads start, so each thread writes only its own element and the vector
  // never reallocates under them. No lock is needed.
  std::vector<executor::CommandOutput> outs(actors.size());
  {
    // The inner block ends the life of the jthreads, whose destructors join. Without it the loop
    // below could read results that are still being written.
    std::vector<std::jthread> threads;
    for (std::size_t i = 0; i < actors.size(); ++i) {
      // The index is captured by value because the loop goes on changing i while the threads run.
      threads.emplace_back([&, i] { outs[i] = actors[i].run("login"); });
    }
  }
  for (std::size_t i = 0; i < actors.size(); ++i) {
    ASSERT_EQ(outs[i].code, 0) << outs[i].human;
    EXPECT_EQ(outs[i].data["username"], actors[i].user());
  }
  // One user on two devices: two device identities on the server.
  EXPECT_EQ(world.state.devices_of("ann").size(), 2u);
  // Entries 0 and 3 are the two actors for ann.
  EXPECT_NE(outs[0].data["device"]["id"], outs[3].data["device"]["id"]);
}

TEST(ExecutorLogin, ATokenThatCannotBeStoredStillSignsIn) {
  World world;
  Actor ann = world.actor("ann");
  // A folder where the credential store's file should be: the store cannot be written.
  std::filesystem::create_directories(ann.dirs().file("credentials.json"));
  const auto out = ann.run("login --remember");
  // Failing to keep the token does not undo the sign-in: the code stays 0 and the problem appears
  // only in the message and in rememberError.
  ASSERT_EQ(out.code, 0) << out.human;
  EXPECT_EQ(out.data["remembered"], false);
  ASSERT_TRUE(out.data["rememberError"].is_string());
  EXPECT_TRUE(out.human.ends_with("; you'll need to log in again next time.")) << out.human;
  // The text in the brackets is the reason for the failure and may vary by system, so only the
  // fixed parts around it are compared.
  EXPECT_NE(out.human.find(" Could not remember this device: failed to save the token locally ("), std::string::npos);
}

// ---- logout ---------------------------------------------------------------------------------

TEST(ExecutorLogout, RevokesTheTokenForgetsTheDeviceAndClearsTheSession) {
  World world;
  Actor ann = world.actor("ann");
  ASSERT_EQ(ann.run("login --remember").code, 0);
  // Counted after the sign-in, so that one session fewer afterwards shows that logout ended it on
  // the server and not just locally.
  const auto sessions = world.state.session_count();
  auto ctx = ann.context();
  const auto out = ann.run("logout", ctx);
  EXPECT_EQ(out.code, 0);
  EXPECT_EQ(out.human, "Logged out.");
  EXPECT_TRUE(out.data.is_null());
  EXPECT_TRUE(out.changed.empty());
  // The client is dropped from the caller's context too, so a later command run with the same
  // context cannot go on using the ended session.
  EXPECT_FALSE(ctx.api);
  EXPECT_EQ(world.state.session_count(), sessions - 1);
  EXPECT_FALSE(has_file(ann, "session.json"));
  // The lookup must succeed and find nothing; a store that could not be read would not pass as a
  // forgotten token.
  EXPECT_EQ(secrets::load_secret_in(ann.dirs(), remember_account(world, "ann")).value(), std::nullopt);

  // With no password to fall back on, code 3 shows that neither the old session nor the remembered
  // token still lets ann in.
  ann.set_env("TESSARY_PASSWORD", std::nullopt);
  EXPECT_EQ(ann.run("projects").code, 3);

  world.clear_requests();
  const auto again = ann.run("logout");
  EXPECT_EQ(again.code, 0);
  EXPECT_EQ(again.human, "Already logged out.");
  EXPECT_TRUE(world.requests().empty());
}

TEST(ExecutorLogout, AServerWithoutTrustIsNotAskedAndTheRememberedTokenStillGoes) {
  World world;
  Actor ann = world.actor("ann");
  ASSERT_EQ(ann.run("login --remember").code, 0);
  // Forgetting the server removes its trust record but leaves the session and the remembered
  // token, which gives logout something to clear without a server it may contact. The certificate
  // would pass public validation, yet logout does not enrol the server by itself as login does.
  ASSERT_EQ(ann.run("forget").code, 0);
  world.clear_requests();
  const auto out = ann.run("logout");
  EXPECT_EQ(out.code, 0);
  EXPECT_EQ(out.human, "Logged out. (server unreachable; token will expire server-side)");
  EXPECT_TRUE(world.requests().empty());
  // The local clean-up does not depend on reaching the server: token and session file go even
  // though no request was sent.
  EXPECT_EQ(secrets::load_secret_in(ann.dirs(), remember_account(world, "ann")).value(), std::nullopt);
  EXPECT_FALSE(has_file(ann, "session.json"));
}

TEST(ExecutorLogout, AnUnreadableSessionIsReported) {
  World world;
  Actor ann = world.actor("ann");
  // Format 9 is newer than this program can read. Logout must not take that for being logged out
  // already; it fails with code 1 and leaves the file as it was.
  write_raw(ann.dirs().file("session.json"), R"({"formatVersion": 9})");
  const auto out = ann.run("logout");
  EXPECT_EQ(out.code, 1);
  EXPECT_EQ(out.human,
            "failed to read session: session.json was written by a newer Tessary (format 9); update this program.");
  EXPECT_TRUE(has_file(ann, "session.json"));
}

TEST(ExecutorLogout, APlainHttpServerNeedsNoTrustRecord) {
  World world({.tls = false});
  Actor ann = world.actor("ann");
  // The scheme has to be written out, because a bare host and port is taken as https.
  ann.set_env("TESSARY_SERVER", "http://" + world.host());
  ASSERT_EQ(ann.run("login").code, 0);
  EXPECT_EQ(ann.run("projects").code, 0);
  EXPECT_FALSE(has_file(ann, "pins.json"));
  const auto out = ann.run("logout");
  EXPECT_EQ(out.human, "Logged out.");
  EXPECT_EQ(world.count("POST", "/api/logout"), 1u);
  EXPECT_EQ(world.state.session_count(), 0u);
}

// ---- trust and forget -------------------------------------------------------------------------

TEST(ExecutorTrust, WithoutAHostItAsksForOne) {
  World world;
  Actor ann = world.actor("ann");
  // With no server in the environment and no session either, neither command has a host to fall
  // back on. Both stop with code 2, the code for a command that lacks an argument.
  ann.set_env("TESSARY_SERVER", std::nullopt);
  const auto trust = ann.run("trust --fingerprint AA");
  EXPECT_EQ(trust.code, 2);
  EXPECT_EQ(trust.human, "specify a host, e.g. 'trust HOST:PORT --fingerprint <fp>', or run 'login' first.");
  const auto forget = ann.run("forget");
  EXPECT_EQ(forget.code, 2);
  EXPECT_EQ(forget.human, "specify a host, e.g. 'forget HOST:PORT', or run 'login' first.");
  EXPECT_FALSE(has_file(ann, "pins.json"));
}

TEST(ExecutorTrust, CaOverAPinNeedsForce) {
  World world;
  Actor ann = world.actor("ann");
  // Pins under two spellings of one origin.
  ASSERT_EQ(ann.run(fmt::format("trust {} --fingerprint {}", world.host(), world.fingerprint())).code, 0);
  // The trailing slash gives this pin a key of its own, so it does not overwrite the first one
  // even though both name the same origin.
  ASSERT_EQ(ann.run(fmt::format("trust https://{}/ --fingerprint AB:CD", world.host())).code, 0);
  ASSERT_EQ(pins_of(ann).size(), 2u);

  // One context runs through the next three commands, to show that a refused change of trust keeps
  // its client and a completed one drops it.
  auto ctx = ann.context();
  ASSERT_EQ(ann.run("projects", ctx).code, 0);
  const auto refused = ann.run("trust --ca", ctx);
  EXPECT_EQ(refused.code, 4);
  EXPECT_EQ(refused.human, fmt::format("{} already has a pinned fingerprint. Re-run with --force to replace it with "
                                       "certificate-authority validation.",
                                       world.host()));
  EXPECT_EQ(pins_of(ann).size(), 2u);
  EXPECT_TRUE(ctx.api);

  const auto forced = ann.run("trust --ca --force", ctx);
  ASSERT_EQ(forced.code, 0) << forced.human;
  EXPECT_EQ(forced.human, fmt::format("Trusted {} via certificate authority.", world.host()));
  EXPECT_EQ(forced.data, (json::Value{{"host", world.host()}, {"mode", "ca"}, {"origin", "https://" + world.host()}}));
  // One --force clears both spellings: pins are matched by origin here, not by their exact key.
  // One left behind would contradict the new enrolment.
  EXPECT_TRUE(pins_of(ann).empty());
  EXPECT_FALSE(ctx.api);
  const auto entry = enrolment_of(ann, world);
  ASSERT_TRUE(entry);
  EXPECT_FALSE(entry->automatic);

  // An explicit enrolment blocks a pin until forgotten.
  const auto blocked = ann.run(fmt::format("trust --fingerprint {}", world.fingerprint()));
  EXPECT_EQ(blocked.code, 4);
  EXPECT_EQ(blocked.human, fmt::format("failed to save trust: {0} is set to require a certificate authority; run "
                                       "'forget {0}' first if you really want to pin a fingerprint instead.",
                                       world.host()));
  EXPECT_TRUE(pins_of(ann).empty());
}

TEST(ExecutorTrust, CaRefusesPlainHttpAndUnvalidatedServers) {
  World self_signed({.identity = testserver::Identity::SelfSignedLeaf});
  Actor ann = self_signed.actor("ann");
  // An upper-case scheme and a leading space must both still be recognised as plain http. The
  // message repeats the host exactly as given, space included.
  for (const std::string& host : {"HTTP://" + self_signed.host(), " http://" + self_signed.host()}) {
    auto cli = commands::parse_line("trust --ca");
    ASSERT_TRUE(cli);
    // Set on the parsed command so that the text reaches the executor unchanged, without quoting
    // the leading space on the command line.
    std::get<commands::Trust>(cli->cmd).host = host;
    auto ctx = ann.context();
    const auto out = executor::run(*cli, ctx);
    EXPECT_EQ(out.code, 4);
    EXPECT_EQ(out.human, host + " is a plain-http address. Certificate-authority validation requires https; drop the "
                                "http:// prefix or use a pinned fingerprint.");
  }
  const auto invalid = ann.run("trust --ca");
  EXPECT_EQ(invalid.code, 4);
  EXPECT_EQ(invalid.human, self_signed.host() + " did not present a certificate that validates against a public "
                                                "certificate authority, so it was not enrolled.");
  // A failed validation must leave no enrolment behind, or later connections would rely on a check
  // that did not pass.
  EXPECT_FALSE(enrolment_of(ann, self_signed));
}

TEST(ExecutorTrust, APinReplacesAnAutomaticEnrolment) {
  World world;
  Actor ann = world.actor("ann");
  ann.sign_in();
  // sign_in has enrolled the server automatically, which is the state this test needs: a pin then
  // takes its place without --force or a `forget` first.
  ASSERT_TRUE(enrolment_of(ann, world));
  const auto out = ann.run(fmt::format("trust --fingerprint {}", world.fingerprint()));
  ASSERT_EQ(out.code, 0) << out.human;
  EXPECT_FALSE(enrolment_of(ann, world));
  EXPECT_EQ(pins_of(ann).at(world.host()), world.fingerprint());
  EXPECT_EQ(ann.run("projects").code, 0);
}

TEST(ExecutorTrust, ForgetUnderEverySpelling) {
  World world;
  const std::string port = std::to_string(world.server.port());
  // Five ways to write one origin: bare, with https, with a trailing slash, with an upper-case
  // scheme and with a dot after the host. The loops try all 25 pairs of pinning and forgetting.
  const std::vector<std::string> spellings = {world.host(), "https://" + world.host(), "https://" + world.host() + "/",
                                              "HTTPS://127.0.0.1:" + port, "127.0.0.1.:" + port};
  for (const auto& pinned_as : spellings) {
    for (const auto& forgotten_as : spellings) {
      // A new actor for each pair starts without pins, so one left over from an earlier pair
      // cannot affect the result.
      Actor ann = world.actor("ann");
      auto cli = commands::parse_line("trust --fingerprint " + world.fingerprint());
      std::get<commands::Trust>(cli->cmd).host = pinned_as;
      auto ctx = ann.context();
      ASSERT_EQ(executor::run(*cli, ctx).code, 0) << pinned_as;
      ASSERT_EQ(pins_of(ann).size(), 1u);

      cli = commands::parse_line("forget");
      std::get<commands::Forget>(cli->cmd).host = forgotten_as;
      const auto out = executor::run(*cli, ctx);
      ASSERT_EQ(out.code, 0) << pinned_as << " / " << forgotten_as << ": " << out.human;
      // The answer repeats the spelling given to `forget`, not the one that was pinned or the
      // canonical form.
      EXPECT_EQ(out.human, "Forgot " + forgotten_as + ". The next connection will ask you to trust it again.");
      EXPECT_EQ(out.data, (json::Value{{"host", forgotten_as}}));
      EXPECT_TRUE(pins_of(ann).empty()) << pinned_as << " / " << forgotten_as;
    }
  }
}

TEST(ExecutorTrust, ForgetDropsTheEnrolmentAndTheNextConnectionAsksAgain) {
  World world({.identity = testserver::Identity::SelfSignedLeaf});
  Actor ann = world.actor("ann");
  ASSERT_EQ(ann.run(fmt::format("trust --fingerprint {}", world.fingerprint())).code, 0);
  ann.sign_in();
  auto ctx = ann.context();
  ASSERT_EQ(ann.run("projects", ctx).code, 0);
  const auto out = ann.run("forget", ctx);
  ASSERT_EQ(out.code, 0);
  // The client was built on the trust that has just been removed, so it must not survive in the
  // context.
  EXPECT_FALSE(ctx.api);
  EXPECT_EQ(ann.run("projects").code, 4);  // first contact again: untrusted
  // A host with no record at all is forgotten all the same.
  EXPECT_EQ(ann.run("forget unknown.example:9").code, 0);
  // The quotes keep the space inside one argument. The message shows the host without them,
  // followed by the reason it cannot be read as a host.
  const auto bad = ann.run("forget 'bad host:x'");
  EXPECT_EQ(bad.code, 4);
  EXPECT_TRUE(bad.human.starts_with("failed to forget bad host:x: bad host: ")) << bad.human;
}

}  // namespace
}  // namespace tessary::test
