// Session resolution branches that need no server: first contact through injected probes.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "api/auth.hpp"
#include "test_support.hpp"

namespace tessary::auth {
namespace {

pinned_http::CertInfo sample_cert() {
  pinned_http::CertInfo c;
  c.fingerprint = "AB:CD";
  c.subject = "CN=example";
  c.not_before = "Jan  1 00:00:00 2024 +00:00";
  c.not_after = "Jan  1 00:00:00 2034 +00:00";
  return c;
}

// Stands in for the network: each probe notes its argument and returns a preset result. Both
// succeed unless a test overrides them, since a default-constructed expected<void> holds success.
struct Recorder {
  std::vector<std::string> captured;
  std::vector<std::string> probed;
  std::expected<pinned_http::CertInfo, std::string> capture_result = sample_cert();
  std::expected<void, std::string> probe_result;

  // The lambdas hold `this`, so the Recorder has to outlive the probes. The preset results are
  // read when a probe runs, not when this is called.
  FirstContactProbes probes() {
    return {.capture =
                [this](std::string_view host) {
                  captured.emplace_back(host);
                  return capture_result;
                },
            .probe_ca =
                [this](std::string_view origin) {
                  probed.emplace_back(origin);
                  return probe_result;
                }};
  }
};

TEST(ResolveOffline, NoServerAnywhere) {
  test::ScopedConfigDir cfg;
  Recorder rec;
  // Neither the request nor the fresh config directory names a server, so resolution stops with
  // advice for the user.
  auto r = resolve_with_probes(cfg.dirs(), {}, rec.probes());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), api::ApiError::connection("no server: pass --server or run 'tessary login --server HOST:PORT'"));
}

TEST(ResolveOffline, PlainServerReadsNoTrustAndCapturesNothing) {
  test::ScopedConfigDir cfg;
  // The outcome below belongs to a run without a password in the environment, so a value from the
  // developer's shell must not leak in.
  test::ScopedEnv pw("TESSARY_PASSWORD", std::nullopt);
  test::write_raw(cfg / "pins.json", "not json");  // would fail if read
  Recorder rec;
  auto r = resolve_with_probes(cfg.dirs(), {"http://127.0.0.1:9", "ann"}, rec.probes());
  ASSERT_TRUE(r) << r.error().display();
  // Not being logged in is one of the successful outcomes held in the variant; the error side is
  // for failures.
  EXPECT_TRUE(std::holds_alternative<NotLoggedIn>(*r));
  EXPECT_TRUE(rec.captured.empty());
  EXPECT_TRUE(rec.probed.empty());
}

// Walks the order of first contact: capture the certificate, then probe public validity unless
// that is switched off. CA_INVALID leaves the server untrusted, success enrols it automatically,
// and other probe errors are passed on as connection failures.
TEST(ResolveOffline, FirstContactMatrix) {
  struct Case {
    const char* name;
    bool ca_disabled;
    std::expected<void, std::string> probe;
    bool capture_fails;
    // What comes out: "untrusted", "enrolled" (then not logged in), or an error display.
    std::string expect;
  };
  const Case cases[] = {
      {"ca off", true, {}, false, "untrusted"},
      {"refused publicly", false, std::unexpected(std::string("CA_INVALID")), false, "untrusted"},
      {"publicly valid", false, {}, false, "enrolled"},
      {"probe unreachable", false, std::unexpected(std::string("Connection refused")), false,
       "connection failed: Connection refused"},
      {"capture unreachable", false, {}, true, "connection failed: could not connect"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::ScopedConfigDir cfg;
    test::ScopedEnv pw("TESSARY_PASSWORD", std::nullopt);
    // The policy is stored in the config directory, so it has to be in place before
    // resolve_with_probes runs on the same directory.
    if (c.ca_disabled) {
      ASSERT_TRUE(config::TrustPolicy(cfg.dirs()).set_ca_disabled(true));
    }
    Recorder rec;
    rec.probe_result = c.probe;
    if (c.capture_fails) rec.capture_result = std::unexpected(std::string("could not connect"));

    auto r = resolve_with_probes(cfg.dirs(), {"Srv.Example:8443", "ann"}, rec.probes());
    const auto enrolment = config::CaHostStore(cfg.dirs()).entry("https://srv.example:8443").value();
    // One capture is expected in each case, even where the capture itself fails.
    ASSERT_EQ(rec.captured, std::vector<std::string>{"Srv.Example:8443"});
    if (c.expect == "untrusted") {
      ASSERT_TRUE(r);
      ASSERT_TRUE(std::holds_alternative<Untrusted>(*r));
      EXPECT_EQ(std::get<Untrusted>(*r).cert.fingerprint, "AB:CD");
      EXPECT_FALSE(enrolment);
      // With public CAs switched off the probe must not run at all; in the other untrusted case it
      // ran once and was refused.
      EXPECT_EQ(rec.probed.size(), c.ca_disabled ? 0u : 1u);
    } else if (c.expect == "enrolled") {
      ASSERT_TRUE(r);
      EXPECT_TRUE(std::holds_alternative<NotLoggedIn>(*r));
      EXPECT_EQ(rec.probed, std::vector<std::string>{"https://srv.example:8443"});
      ASSERT_TRUE(enrolment);
      // The entry is marked automatic and remembers the captured fingerprint, which record_auto_ca
      // compares on later calls.
      EXPECT_TRUE(enrolment->automatic);
      EXPECT_EQ(enrolment->fingerprint, "AB:CD");
    } else {
      // A failed contact must leave nothing behind: neither an enrolment nor a session file.
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().display(), c.expect);
      EXPECT_FALSE(enrolment);
      EXPECT_FALSE(std::filesystem::exists(cfg / "session.json"));
    }
  }
}

TEST(ResolveOffline, RecordAutoCaKeepsExplicitAndSkipsSameFingerprint) {
  test::ScopedConfigDir cfg;
  const config::CaHostStore store(cfg.dirs());
  ASSERT_TRUE(store.enroll("https://a:443"));
  // The call succeeds but must not turn the explicit enrolment into an automatic one.
  ASSERT_TRUE(record_auto_ca(cfg.dirs(), "https://a:443", "F1"));
  EXPECT_FALSE(store.entry("https://a:443").value()->automatic);

  ASSERT_TRUE(record_auto_ca(cfg.dirs(), "https://b:443", "F1"));
  // Same fingerprint: the file is not replaced (same inode).
  auto inode = [&] {
    struct stat st {};
    ::stat(store.path("https://b:443").c_str(), &st);
    return st.st_ino;
  };
  const auto first = inode();
  ASSERT_TRUE(record_auto_ca(cfg.dirs(), "https://b:443", "F1"));
  EXPECT_EQ(inode(), first);
  // A new fingerprint does replace the stored one: F1 becomes F2.
  ASSERT_TRUE(record_auto_ca(cfg.dirs(), "https://b:443", "F2"));
  EXPECT_EQ(store.entry("https://b:443").value()->fingerprint, "F2");
}

}  // namespace
}  // namespace tessary::auth
