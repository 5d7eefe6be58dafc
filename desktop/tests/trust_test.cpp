// pinned_fetch and the trust, pin and policy commands against the test server over TLS.
#include <gtest/gtest.h>

#include <thread>

#include "fake_shell.hpp"
#include "state/config.hpp"
#include "test_server_trust.hpp"
#include "test_support.hpp"
#include "testserver.hpp"

namespace tessary::desktop::test {
namespace {

using tessary::test::fingerprint_of;
using tessary::test::ScopedConfigDir;
using testserver::Pki;

// Without a pin argument the "pin" key is absent, and the command has to find trust for the host
// on record.
std::string fetch_args(const std::string& url, std::optional<std::string> pin = std::nullopt) {
  json::Value args{{"method", "GET"}, {"url", url}, {"headers", json::Value::object()}};
  if (pin) args["pin"] = *pin;
  return args.dump();
}

// The test framework builds a new fixture for each test, so pins, policy and enrolments are set up
// by the test that needs them.
struct Trust : ::testing::Test {
  ScopedConfigDir config;
  FakeShell shell;
  std::string leaf_pin = fingerprint_of(Pki::get().leaf);

  // A failed ASSERT returns from this helper only; the test that called it carries on and is
  // reported as failed.
  void pin(const std::string& host, const std::string& fingerprint) {
    ASSERT_EQ(shell.call("pins_set", json::Value{{"host", host}, {"fingerprint", fingerprint}}.dump()).json, "null");
  }
};

TEST_F(Trust, NothingOnRecordIsNoPinWithoutAConnection) {
  testserver::Server server;
  const auto out = shell.call("pinned_fetch", fetch_args(server.url("/api/server")));
  EXPECT_FALSE(out.ok);
  EXPECT_EQ(text_of(out), "NO_PIN");
  EXPECT_EQ(server.accepted_connections(), 0u);
}

TEST_F(Trust, PinsAreMatchedByExactHostKeyAndAGivenPinWins) {
  testserver::Server server;
  const std::string host = server.host_port();
  // Other ports and the bare host are other servers.
  pin("127.0.0.1", leaf_pin);
  pin("127.0.0.1:" + std::to_string(server.port() + 1), leaf_pin);
  EXPECT_EQ(text_of(shell.call("pinned_fetch", fetch_args(server.url("/api/server")))), "NO_PIN");
  EXPECT_EQ(server.accepted_connections(), 0u);

  // A wrong pin under the exact key changes the error from NO_PIN to PIN_MISMATCH, which shows
  // that the stored entry is now found and compared.
  pin(host, fingerprint_of(Pki::get().self_signed_leaf));
  EXPECT_EQ(text_of(shell.call("pinned_fetch", fetch_args(server.url("/api/server")))), "PIN_MISMATCH");
  // The page's pin beats the stored one.
  const auto ok = shell.call("pinned_fetch", fetch_args(server.url("/api/server"), leaf_pin));
  ASSERT_TRUE(ok.ok) << ok.json;
  EXPECT_EQ(parsed(ok)["status"], 200);
  // Setting a host again replaces its earlier pin, so the same request now succeeds without a pin
  // of its own.
  pin(host, leaf_pin);
  EXPECT_TRUE(shell.call("pinned_fetch", fetch_args(server.url("/api/server"))).ok);
}

TEST_F(Trust, AnyStatusResolvesWithBodyAndEtag) {
  testserver::Server server;
  // %22 is an encoded double quote, so the server sends the tag "v1" with its quotes, and the
  // answer keeps them, escaped as JSON requires.
  const auto out = shell.call("pinned_fetch",
                              fetch_args(server.url("/script/reply?status=500&body=boom&etag=%22v1%22"), leaf_pin));
  ASSERT_TRUE(out.ok) << out.json;
  EXPECT_EQ(out.json, R"({"status":500,"body":"boom","etag":"\"v1\""})");
  EXPECT_EQ(shell.call("pinned_fetch", fetch_args(server.url("/script/reply?status=404&body=x"), leaf_pin)).json,
            R"({"status":404,"body":"x","etag":null})");

  // The body is a list of byte values: 104 and 105 are "hi". With "binary" set the echoed reply
  // comes back as base64, and "hi" encodes to aGk=.
  json::Value post{{"method", "POST"},   {"url", server.url("/script/echo")}, {"headers", {{"X-A", "1"}}},
                   {"body", {104, 105}}, {"pin", leaf_pin},                  {"binary", true}};
  EXPECT_EQ(parsed(shell.call("pinned_fetch", post.dump()))["body"], "aGk=");
  // 256 is one past the largest byte value, so the argument is refused by name instead of being
  // cut down to 0.
  post["body"] = {104, 256};
  EXPECT_EQ(text_of(shell.call("pinned_fetch", post.dump())),
            "invalid argument `body` for command `pinned_fetch`: invalid value: integer `256`, expected u8");
  // A null body is accepted like a missing one; otherwise this call would fail on the body and not
  // reach the method check.
  post["body"] = nullptr;
  post["method"] = "";
  EXPECT_EQ(text_of(shell.call("pinned_fetch", post.dump())), "invalid HTTP method");
}

TEST_F(Trust, ProbeCaSwitchedOffAnswersFalseWithoutTraffic) {
  testserver::Server server;
  // The answer counts the enrolments that were dropped: none here, and 1 in the next test, after a
  // server has been enrolled.
  EXPECT_EQ(shell.call("trust_policy_set", R"({"disabled":true})").json, "0");
  EXPECT_EQ(shell.call("trust_policy_get").json, "true");
  // Even this odd host gets a plain false, not an error, while validation is off.
  EXPECT_EQ(shell.call("trust_probe_ca", R"({"host":"::bad"})").json, "false");
  EXPECT_EQ(shell.call("trust_probe_ca", json::Value{{"host", server.host_port()}}.dump()).json, "false");
  EXPECT_EQ(server.accepted_connections(), 0u);
}

TEST_F(Trust, ProbeCaEnrolsAValidServerEvenOn404AndNeverASelfSignedOne) {
  testserver::Server self_signed({.identity = testserver::Identity::SelfSignedLeaf});
  EXPECT_EQ(shell.call("trust_probe_ca", json::Value{{"host", self_signed.host_port()}}.dump()).json, "false");
  EXPECT_FALSE(std::filesystem::exists(config / "ca-hosts"));

  testserver::Server server;
  // The probe judges the certificate and not the reply, so a 404 must still enrol the server.
  server.route("GET", "/api/server", [](const testserver::Request&) { return testserver::Reply::text(404, "no"); });
  EXPECT_EQ(shell.call("trust_probe_ca", json::Value{{"host", "https://" + server.host_port()}}.dump()).json, "true");
  EXPECT_EQ(tessary::test::list_dir(config / "ca-hosts").size(), 1u);
  // The enrolment now serves the page's requests without a pin.
  EXPECT_EQ(parsed(shell.call("pinned_fetch", fetch_args(server.url("/api/server"))))["status"], 404);

  // Switching validation off forgets the automatic enrolment.
  EXPECT_EQ(shell.call("trust_policy_set", R"({"disabled":true})").json, "1");
  EXPECT_EQ(text_of(shell.call("pinned_fetch", fetch_args(server.url("/api/server")))), "NO_PIN");
  EXPECT_EQ(shell.call("trust_policy_set", R"({"disabled":false})").json, "0");
}

TEST_F(Trust, ProbeCaOfAnUnreachableServerRejects) {
  // The server is destroyed at the end of the inner block, which leaves an address where nothing
  // should be listening.
  std::string host;
  {
    testserver::Server gone;
    host = gone.host_port();
  }
  const auto out = shell.call("trust_probe_ca", json::Value{{"host", host}}.dump());
  EXPECT_FALSE(out.ok);
  // Failing to connect says nothing about the certificate, so the error must not be the one for a
  // bad certificate.
  EXPECT_NE(text_of(out), "CA_INVALID");
}

TEST_F(Trust, AnUnreadablePolicyIsReportedNotGuessed) {
  EXPECT_EQ(shell.call("trust_policy_get").json, "false");
  tessary::test::write_raw(config / "trust-policy.json", "{not json");
  const auto get = shell.call("trust_policy_get");
  EXPECT_FALSE(get.ok);
  const auto probe = shell.call("trust_probe_ca", R"({"host":"127.0.0.1:1"})");
  EXPECT_FALSE(probe.ok);
  // The probe passes on the policy's read error unchanged; it does not fall back to either
  // setting.
  EXPECT_EQ(probe.json, get.json);
  // Well-formed JSON with a higher format number gets its own message, although its caDisabled
  // field could be read.
  tessary::test::write_raw(config / "trust-policy.json", R"({"formatVersion":2,"caDisabled":false})");
  EXPECT_EQ(text_of(shell.call("trust_policy_get")),
            "trust policy was written by a newer Tessary (format 2); update this program.");
}

TEST_F(Trust, FetchServerCertificateDescribesTheLeaf) {
  // An expired certificate must still be described: this command reports what the server presents
  // and does not judge it.
  testserver::Server server({.identity = testserver::Identity::ExpiredLeaf});
  const auto out = shell.call("fetch_server_certificate", json::Value{{"host", server.host_port()}}.dump());
  ASSERT_TRUE(out.ok) << out.json;
  const auto cert = parsed(out);
  EXPECT_EQ(cert["fingerprint"], fingerprint_of(Pki::get().expired_leaf));
  // The keys are read through the ordered type, so their order in the answer is checked along with
  // their names.
  EXPECT_EQ(std::vector<std::string>({"fingerprint", "subject", "not_before", "not_after"}),
            [&] {
              std::vector<std::string> keys;
              const auto ordered = json::Ordered::parse(out.json);
              for (const auto& [k, v] : ordered.items()) keys.push_back(k);
              return keys;
            }());
  EXPECT_NE(cert["subject"].get<std::string>().find("CN="), std::string::npos);
}

TEST_F(Trust, ParallelPinWritesAreAllKept) {
  // The 50 writes are started without waiting in between. If two of them read the same old file
  // and each wrote its own version, one host would be lost and the count would fall below 50.
  std::vector<std::uint64_t> ids;
  for (int i = 0; i < 50; ++i) {
    ids.push_back(*shell.start("pins_set", json::Value{{"host", "h" + std::to_string(i)}, {"fingerprint", "F"}}.dump()));
  }
  for (auto id : ids) EXPECT_EQ(shell.wait(id).json, "null");
  EXPECT_EQ(parsed(shell.call("pins_all")).size(), 50u);
  EXPECT_EQ(shell.call("pins_remove", R"({"host":"h0"})").json, "null");
  // Removing an absent host is not an error and changes nothing, so 50 minus one gives 49 below.
  EXPECT_EQ(shell.call("pins_remove", R"({"host":"h0"})").json, "null");
  EXPECT_EQ(parsed(shell.call("pins_all")).size(), 49u);
}

TEST_F(Trust, ANewerPinFileIsNeverReplaced) {
  EXPECT_EQ(shell.call("pins_all").json, "{}");
  // Even a removal that finds nothing writes the file, which the next line relies on.
  EXPECT_EQ(shell.call("pins_remove", R"({"host":"x"})").json, "null");
  EXPECT_TRUE(std::filesystem::exists(config / "pins.json"));
  const std::string newer = R"({"formatVersion":2,"pins":{"a":"b"}})";
  tessary::test::write_raw(config / "pins.json", newer);
  const std::string refusal = "pins.json was written by a newer Tessary (format 2); update this program.";
  EXPECT_EQ(text_of(shell.call("pins_all")), refusal);
  EXPECT_EQ(text_of(shell.call("pins_set", R"({"host":"x","fingerprint":"y"})")), refusal);
  EXPECT_EQ(text_of(shell.call("pins_remove", R"({"host":"a"})")), refusal);
  // Byte equality shows that the refused set and remove did not rewrite the file, not even with
  // equivalent JSON.
  EXPECT_EQ(tessary::test::read_raw(config / "pins.json"), newer);
}

}  // namespace
}  // namespace tessary::desktop::test
