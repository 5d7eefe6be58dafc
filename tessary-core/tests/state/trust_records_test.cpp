/*
 * Checks the stored trust records (pinned fingerprints, per-origin CA enrolments and the switch
 * that turns CA trust off) by the values read back and the exact bytes left on disk. Stores and
 * policies are built over the config directory of the running test, so objects made from the same
 * directory share their state through its files. That is how switching CA trust off can remove
 * enrolments a separate store wrote. Raw text written past the stores fixes what happens with
 * newer, partial or malformed files.
 */
#include <gtest/gtest.h>

#include "state/config.hpp"
#include "state/crypto.hpp"
#include "test_support.hpp"

namespace tessary {
namespace {

using config::CaHostEntry;
using config::CaHostStore;
using config::PinStore;
using config::TrustPolicy;

TEST(PinStore, SetGetRemove) {
  test::ScopedConfigDir cfg;
  PinStore pins(cfg.dirs());

  // Removing from a missing file still writes an empty pin map.
  ASSERT_TRUE(pins.remove("nowhere:1"));
  EXPECT_EQ(test::read_raw(cfg / "pins.json"), "{\n  \"formatVersion\": 1,\n  \"pins\": {}\n}");

  ASSERT_TRUE(pins.set("b.example:8443", "AA:01"));
  ASSERT_TRUE(pins.set("a.example", "BB:02"));
  ASSERT_TRUE(pins.set("b.example:8443", "CC:03"));
  EXPECT_EQ(test::read_raw(cfg / "pins.json"),
            "{\n  \"formatVersion\": 1,\n  \"pins\": {\n    \"a.example\": \"BB:02\",\n"
            "    \"b.example:8443\": \"CC:03\"\n  }\n}");

  EXPECT_EQ(*pins.get("a.example"), "BB:02");
  // Lookup is by exact text: another letter case or a trailing slash means another host, reported
  // as no value and not as an error.
  EXPECT_FALSE(pins.get("A.example")->has_value());
  EXPECT_FALSE(pins.get("a.example/")->has_value());

  ASSERT_TRUE(pins.remove("a.example"));
  EXPECT_EQ(pins.all()->size(), 1u);
}

TEST(PinStore, NewerFileIsNeverRewritten) {
  test::ScopedConfigDir cfg;
  const std::string newer = R"({"formatVersion": 3, "pins": {"x": "y"}})";
  test::write_raw(cfg / "pins.json", newer);
  PinStore pins(cfg.dirs());
  const std::string refusal = "pins.json was written by a newer Tessary (format 3); update this program.";
  EXPECT_EQ(pins.get("x").error(), refusal);
  EXPECT_EQ(pins.set("a", "b").error(), refusal);
  EXPECT_EQ(pins.remove("x").error(), refusal);
  // The refusal has to come before any write, since saving as format 1 would drop whatever format
  // 3 added.
  EXPECT_EQ(test::read_raw(cfg / "pins.json"), newer);
}

TEST(PinStore, ConcurrentSetsKeepEveryPin) {
  test::ScopedConfigDir cfg;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      // One PinStore per thread, so the updates must be kept apart by something outside the
      // object. The keys run 0-24, 100-124, 200-224 and 300-324 without overlap, so a lost
      // read-modify-write shows as fewer than 100 pins.
      PinStore pins(cfg.dirs());
      for (int i = 0; i < 25; ++i) ASSERT_TRUE(pins.set("host" + std::to_string(t * 100 + i), "FP"));
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(PinStore(cfg.dirs()).all()->size(), 100u);
}

TEST(CaHostStore, EnrolmentsAndTheirFiles) {
  test::ScopedConfigDir cfg;
  CaHostStore store(cfg.dirs());
  const std::string origin = "https://a.example:443";
  EXPECT_EQ(store.path(origin), cfg / "ca-hosts" / (crypto::sha256_hex(origin) + ".json"));
  EXPECT_FALSE(store.entry(origin)->has_value());
  EXPECT_TRUE(store.all()->empty());  // no folder yet
  EXPECT_TRUE(store.forget(origin));   // never enrolled

  ASSERT_TRUE(store.enroll_auto(origin, "AB:CD"));
  EXPECT_EQ(**store.entry(origin), (CaHostEntry{origin, "AB:CD", true}));
  ASSERT_TRUE(store.enroll(origin));
  // An explicit enrolment replaces the automatic one whole: the fingerprint AB:CD goes and the
  // automatic flag falls to false.
  EXPECT_EQ(**store.entry(origin), (CaHostEntry{origin, std::nullopt, false}));
  EXPECT_EQ(test::read_raw(store.path(origin)),
            "{\n  \"formatVersion\": 1,\n  \"origin\": \"https://a.example:443\",\n  \"source\": \"explicit\",\n"
            "  \"fingerprint\": \"\"\n}");

  // Only formatVersion: every other key takes its default. "Auto" is not "auto".
  test::write_raw(store.path("https://b.example:443"), R"({"formatVersion": 1})");
  // The entry is found by the digest in the file name, so it loads although the file names no
  // origin.
  EXPECT_EQ(**store.entry("https://b.example:443"), (CaHostEntry{"", std::nullopt, false}));
  test::write_raw(store.path("https://c.example:443"), R"({"origin": "https://c.example:443", "source": "Auto"})");
  EXPECT_FALSE((*store.entry("https://c.example:443"))->automatic);

  test::write_raw(cfg / "ca-hosts/notes.txt", "not an enrolment");
  auto all = store.all();
  ASSERT_TRUE(all) << all.error();
  // Listing reports the origin stored inside the .json files, in sorted order, and passes over
  // notes.txt.
  EXPECT_EQ(*all, (std::vector<std::string>{"", "https://a.example:443", "https://c.example:443"}));

  test::write_raw(cfg / "ca-hosts/broken.json", "{");
  EXPECT_EQ(store.all().error(), "EOF while parsing a value at line 1 column 1");
}

TEST(TrustPolicy, SwitchingCaTrust) {
  test::ScopedConfigDir cfg;
  CaHostStore store(cfg.dirs());
  TrustPolicy policy(cfg.dirs());
  EXPECT_FALSE(policy.ca_disabled());

  ASSERT_TRUE(store.enroll_auto("https://a.example:443", "AA"));
  ASSERT_TRUE(store.enroll_auto("https://b.example:443", "BB"));
  ASSERT_TRUE(store.enroll("https://c.example:443"));
  // A file whose name is not the digest of its origin is listed but never removed.
  test::write_raw(cfg / "ca-hosts/misnamed.json", R"({"origin": "https://d.example:443", "source": "auto"})");

  // The count is of enrolments removed: the automatic a and b go, the explicit c stays.
  EXPECT_EQ(*policy.set_ca_disabled(true), 2u);
  EXPECT_TRUE(policy.ca_disabled());
  EXPECT_EQ(*store.all(), (std::vector<std::string>{"https://c.example:443", "https://d.example:443"}));
  EXPECT_EQ(*policy.set_ca_disabled(true), 0u);
  EXPECT_EQ(*policy.set_ca_disabled(false), 0u);
  EXPECT_FALSE(policy.ca_disabled());
  EXPECT_EQ(store.all()->size(), 2u);

  // A newer policy file is replaced by switching; a broken enrolment stops switching off.
  test::write_raw(cfg / "trust-policy.json", R"({"formatVersion": 5, "caDisabled": false})");
  EXPECT_EQ(*policy.set_ca_disabled(false), 0u);
  EXPECT_EQ(test::read_raw(cfg / "trust-policy.json"), "{\n  \"formatVersion\": 1,\n  \"caDisabled\": false\n}");
  test::write_raw(cfg / "ca-hosts/broken.json", "[");
  EXPECT_FALSE(policy.set_ca_disabled(true));
  // The failed switch leaves the saved policy as it was, so the checked read still succeeds with
  // false.
  EXPECT_FALSE(policy.ca_disabled_checked().value());
}

TEST(TrustPolicy, UnreadablePolicyFailsClosed) {
  test::ScopedConfigDir cfg;
  TrustPolicy policy(cfg.dirs());
  const char* broken[] = {R"({"formatVersion": 2, "caDisabled": false})", "not json", R"({"caDisabled": "no"})",
                          R"({"formatVersion": 1, "caDisabled": false, "since": 1e999})"};
  for (const char* text : broken) {
    test::write_raw(cfg / "trust-policy.json", text);
    EXPECT_TRUE(policy.ca_disabled()) << text;
    // This tests that the result holds an error, not that the flag is false. The plain query has
    // no way to report a failure, so it answers true for the same file.
    EXPECT_FALSE(policy.ca_disabled_checked()) << text;
  }
  // A readable file that leaves caDisabled out is not a failure, and the default is false.
  test::write_raw(cfg / "trust-policy.json", "{}");
  EXPECT_FALSE(policy.ca_disabled());
}

}  // namespace
}  // namespace tessary
