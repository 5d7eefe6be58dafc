/*
 * Tests how a server address, an optional override pin and the records in a configuration
 * directory lead to one trust mode, and how switching CA trust changes those records. Each test
 * that touches records uses its own ScopedConfigDir. The order of precedence is: plain for
 * lower-case http, explicit enrolment, override pin, stored pin, automatic enrolment while CA
 * trust is on, and otherwise missing. Enrolments are found by canonical origin but pins by the
 * text key, so spelling matters for pins alone.
 */
#include <gtest/gtest.h>

#include "state/config.hpp"
#include "test_support.hpp"
#include "transport/pinned_http.hpp"

namespace tessary {
namespace {

using pinned_http::TrustMode;
using pinned_http::TrustResolution;

// Two bytes are enough here because resolve passes pin text on unchecked; building a client with
// them would fail on the length.
constexpr const char* kPinA = "AA:BB";
constexpr const char* kPinB = "cc:dd";

// Returns nullopt when no trust is recorded. An error also marks the test as failed, so tests that
// expect an error call TrustMode::resolve directly.
std::optional<TrustMode> resolve(const test::ScopedConfigDir& cfg, std::string_view server,
                                 std::optional<std::string_view> pin = std::nullopt) {
  auto r = TrustMode::resolve(cfg.dirs(), server, pin);
  EXPECT_TRUE(r) << r.error();
  if (!r || r->is_missing()) return std::nullopt;
  return *r->require();
}

TEST(TrustResolve, PlainOnlyForLowerCaseHttpAndReadsNothing) {
  test::ScopedConfigDir cfg;
  test::write_raw(cfg / "pins.json", "broken");  // would fail any read
  EXPECT_EQ(resolve(cfg, "  http://h.example "), TrustMode::plain());
  auto upper = TrustMode::resolve(cfg.dirs(), "HTTP://h.example", std::nullopt);
  ASSERT_FALSE(upper);  // resolved through the records, which fail here
}

TEST(TrustResolve, UpperCaseSchemeUsesCanonicalOriginAndCaseKeptPinKey) {
  test::ScopedConfigDir cfg;
  ASSERT_TRUE(config::PinStore(cfg.dirs()).set("HOST.example", kPinA));
  EXPECT_EQ(resolve(cfg, "HTTP://HOST.example"), std::nullopt);  // key keeps "HTTP://"
  EXPECT_EQ(resolve(cfg, "https://HOST.example"), TrustMode::pin(kPinA));
  // The stored key is "HOST.example", and the lookup is case-sensitive.
  EXPECT_EQ(resolve(cfg, "host.example"), std::nullopt);
}

TEST(TrustResolve, ExplicitEnrolmentBeatsEverything) {
  test::ScopedConfigDir cfg;
  ASSERT_TRUE(config::CaHostStore(cfg.dirs()).enroll("https://h.example:443"));
  ASSERT_TRUE(config::PinStore(cfg.dirs()).set("h.example", kPinA));
  for (auto server : {"h.example", "h.example:443", "HTTPS://H.EXAMPLE./x", "https://h.example"})
    EXPECT_EQ(resolve(cfg, server, kPinB), TrustMode::ca()) << server;
}

TEST(TrustResolve, AutomaticEnrolmentHonouredOnlyWhileCaTrustIsOn) {
  test::ScopedConfigDir cfg;
  ASSERT_TRUE(config::CaHostStore(cfg.dirs()).enroll_auto("https://h.example:443", "FP"));
  EXPECT_EQ(resolve(cfg, "h.example"), TrustMode::ca());
  EXPECT_EQ(resolve(cfg, "h.example", kPinB), TrustMode::pin(kPinB));
  ASSERT_TRUE(config::TrustPolicy(cfg.dirs()).set_ca_disabled(true));
  // Switching CA trust off has just removed the enrolment. Adding it again shows that resolve
  // consults the policy too and doesn't rely on the record being gone.
  ASSERT_TRUE(config::CaHostStore(cfg.dirs()).enroll_auto("https://h.example:443", "FP"));  // back again
  EXPECT_EQ(resolve(cfg, "h.example"), std::nullopt);
  ASSERT_TRUE(config::PinStore(cfg.dirs()).set("h.example", kPinA));
  EXPECT_EQ(resolve(cfg, "h.example"), TrustMode::pin(kPinA));
  ASSERT_TRUE(config::TrustPolicy(cfg.dirs()).set_ca_disabled(false));
  EXPECT_EQ(resolve(cfg, "h.example"), TrustMode::pin(kPinA));  // a stored pin beats the enrolment
}

TEST(TrustResolve, OverrideBeatsStoredPin) {
  test::ScopedConfigDir cfg;
  ASSERT_TRUE(config::PinStore(cfg.dirs()).set("h.example", kPinA));
  EXPECT_EQ(resolve(cfg, "h.example", kPinB), TrustMode::pin(kPinB));
  EXPECT_EQ(resolve(cfg, "h.example"), TrustMode::pin(kPinA));
}

TEST(TrustResolve, MissingRequiresNoPinAndErrorsPassThrough) {
  test::ScopedConfigDir cfg;
  auto r = TrustMode::resolve(cfg.dirs(), "h.example", std::nullopt);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->is_missing());
  EXPECT_EQ(r->require().error(), "NO_PIN");
  // An unusable address is an error, unlike a valid address without records, which resolves to
  // missing and fails at require().
  EXPECT_EQ(TrustMode::resolve(cfg.dirs(), "", std::nullopt).error(), "bad host: empty host");
  test::write_raw(cfg / "pins.json", R"({"formatVersion":2,"pins":{}})");
  EXPECT_EQ(TrustMode::resolve(cfg.dirs(), "h.example", std::nullopt).error(),
            "pins.json was written by a newer Tessary (format 2); update this program.");
}

TEST(TrustMode, EqualityIsByteForByte) {
  EXPECT_EQ(TrustMode::pin("AB:CD"), TrustMode::pin("AB:CD"));
  EXPECT_NE(TrustMode::pin("AB:CD"), TrustMode::pin("abcd"));
  EXPECT_NE(TrustMode::ca(), TrustMode::plain());
}

// Switching CA trust: automatic enrolments go (and their cached clients), explicit ones stay.
TEST(SetCaDisabled, RemovesOnlyAutomaticEnrolmentsAndEvictsTheirClients) {
  test::ScopedConfigDir cfg;
  config::CaHostStore hosts(cfg.dirs());
  ASSERT_TRUE(hosts.enroll_auto("https://a.example:443", "FA"));
  ASSERT_TRUE(hosts.enroll_auto("https://b.example:443", "FB"));
  ASSERT_TRUE(hosts.enroll("https://c.example:443"));
  // Both clients are taken before the switch, so that sharing a pool with them later tells whether
  // the cached client survived.
  auto before = pinned_http::shared_client("https://a.example/", TrustMode::ca());
  auto other = pinned_http::shared_client("https://c.example/", TrustMode::ca());
  ASSERT_TRUE(before && other);

  config::TrustPolicy policy(cfg.dirs());
  auto removed = policy.set_ca_disabled(true);
  ASSERT_TRUE(removed) << removed.error();
  EXPECT_EQ(*removed, 2u);
  EXPECT_EQ(*hosts.all(), std::vector<std::string>{"https://c.example:443"});
  EXPECT_TRUE(policy.ca_disabled());
  // The client for a.example was evicted with its enrolment, so this call builds a new one;
  // c.example keeps its explicit enrolment and its pool.
  EXPECT_FALSE(pinned_http::shared_client("https://a.example/", TrustMode::ca())->shares_pool_with(*before));
  EXPECT_TRUE(pinned_http::shared_client("https://c.example/", TrustMode::ca())->shares_pool_with(*other));

  auto again = policy.set_ca_disabled(true);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, 0u);
  EXPECT_TRUE(policy.ca_disabled());

  auto on = policy.set_ca_disabled(false);
  ASSERT_TRUE(on);
  EXPECT_EQ(*on, 0u);
  EXPECT_FALSE(policy.ca_disabled());
  // Switching CA trust back on doesn't restore the two removed enrolments.
  EXPECT_EQ(hosts.all()->size(), 1u);
}

TEST(SetCaDisabled, SwitchingOnReplacesANewerPolicyFile) {
  test::ScopedConfigDir cfg;
  test::write_raw(cfg / "trust-policy.json", R"({"formatVersion":9,"caDisabled":true})");
  // A newer format makes pins.json unreadable, but this switch overwrites the policy file with
  // format 1 instead of failing.
  auto on = config::TrustPolicy(cfg.dirs()).set_ca_disabled(false);
  ASSERT_TRUE(on) << on.error();
  EXPECT_EQ(test::read_raw(cfg / "trust-policy.json"), "{\n  \"formatVersion\": 1,\n  \"caDisabled\": false\n}");
}

TEST(SetCaDisabled, BrokenEnrolmentFailsAndLeavesThePolicy) {
  test::ScopedConfigDir cfg;
  // The lone brace is invalid JSON. The switch must fail without leaving a policy file, or CA
  // trust would be recorded as off while enrolments remained unprocessed.
  test::write_raw(cfg / "ca-hosts" / "x.json", "{");
  auto r = config::TrustPolicy(cfg.dirs()).set_ca_disabled(true);
  ASSERT_FALSE(r);
  EXPECT_FALSE(std::filesystem::exists(cfg / "trust-policy.json"));
}

}  // namespace
}  // namespace tessary
