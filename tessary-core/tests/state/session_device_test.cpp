/*
 * Tests two small records kept as versioned JSON files: the session, which is saved, loaded and
 * cleared, and the device identity, which is made on first use and then read back unchanged. The
 * tests compare results and errors, and also the text, mode and listing on disk. For the identity
 * the order of calls matters, because only the first load_or_create on a folder makes use of its
 * fallback arguments.
 */
#include <sys/stat.h>

#include <latch>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "state/config.hpp"
#include "state/device_name.hpp"
#include "test_support.hpp"

namespace tessary {
namespace {

using config::DeviceIdentity;
using config::SessionCache;

TEST(SessionCache, SaveLoadClear) {
  test::ScopedConfigDir cfg;
  // With nothing saved, loading succeeds without a value and clearing succeeds too, so callers
  // need not check for a session first.
  EXPECT_FALSE(SessionCache::load(cfg.dirs())->has_value());
  EXPECT_TRUE(SessionCache::clear(cfg.dirs()));

  // No bits are masked off, so the mode checked below is the one that save asks for.
  test::ScopedUmask mask(0);
  const SessionCache s{1, "srv.example:8443", "ana", "tok"};
  ASSERT_TRUE(s.save(cfg.dirs()));
  EXPECT_EQ(test::mode_of(cfg / "session.json"), 0600u);
  // The text is compared byte for byte, so a renamed or reordered field shows here.
  EXPECT_EQ(test::read_raw(cfg / "session.json"),
            "{\n  \"formatVersion\": 1,\n  \"host\": \"srv.example:8443\",\n  \"username\": \"ana\",\n"
            "  \"token\": \"tok\"\n}");
  EXPECT_EQ(**SessionCache::load(cfg.dirs()), s);

  ASSERT_TRUE(SessionCache::clear(cfg.dirs()));
  EXPECT_FALSE(std::filesystem::exists(cfg / "session.json"));
}

TEST(SessionCache, ReadErrors) {
  test::ScopedConfigDir cfg;
  // A missing field is an error and an unknown one is ignored. An array is read as the fields in
  // order, so the three elements in the last text fall one short.
  test::write_raw(cfg / "session.json", R"({"formatVersion": 1, "host": "h", "username": "u"})");
  EXPECT_EQ(SessionCache::load(cfg.dirs()).error(), "missing field `token`");
  test::write_raw(cfg / "session.json", R"({"formatVersion": 1, "host": "h", "username": "u", "token": "t", "x": 1})");
  EXPECT_TRUE(SessionCache::load(cfg.dirs()));
  test::write_raw(cfg / "session.json", R"([1, "h", "u"])");
  EXPECT_EQ(SessionCache::load(cfg.dirs()).error(), "invalid length 3, expected struct SessionCache with 4 elements");
}

TEST(DeviceIdentity, CreatedOnceAndNeverRewritten) {
  test::ScopedConfigDir cfg;
  auto first = DeviceIdentity::load_or_create(cfg.dirs());
  ASSERT_TRUE(first) << first.error();
  // The pattern is that of a random UUID: the third group starts with the version, 4, and the
  // fourth with 8, 9, a or b for the variant.
  EXPECT_TRUE(std::regex_match(first->device_id,
                               std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
  EXPECT_EQ(first->device_name, config::get_device_name());

  // device.json exists by now, so both fallbacks have to be ignored.
  auto second = DeviceIdentity::load_or_create(cfg.dirs(), "other-id", "other-name");
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, *first);
}

// Twelve first uses at the same moment, each with its own fallback: one of them makes the
// identity and every call answers it.
TEST(DeviceIdentity, ConcurrentFirstUsesAgreeOnOne) {
  test::ScopedConfigDir cfg;
  constexpr int kCalls = 12;
  // The latch holds each thread until all twelve have arrived, so that the calls overlap. Each
  // thread writes only its own element of got, which therefore needs no lock.
  std::latch start(kCalls);
  std::vector<std::expected<DeviceIdentity, std::string>> got(kCalls);
  {
    // A jthread joins when it is destroyed, so after this block the calls are over and got can be
    // read.
    std::vector<std::jthread> threads;
    for (int i = 0; i < kCalls; ++i) {
      threads.emplace_back([&, i] {
        start.arrive_and_wait();
        got[i] = DeviceIdentity::load_or_create(cfg.dirs(), "id-" + std::to_string(i), "name");
      });
    }
  }
  ASSERT_TRUE(got[0]) << got[0].error();
  for (const auto& g : got) EXPECT_EQ(g, got[0]);
  // This call reads the stored file, so it shows that the identity handed out is also the one on
  // disk.
  EXPECT_EQ(DeviceIdentity::load_or_create(cfg.dirs()), got[0]);
  EXPECT_EQ(test::list_dir(cfg.path()), std::vector<std::string>{"device.json"});
}

TEST(DeviceIdentity, FallbacksWinOnFirstUse) {
  test::ScopedConfigDir cfg;
  // An empty id counts as a given value: it is stored as it is, and none is generated.
  auto id = DeviceIdentity::load_or_create(cfg.dirs(), "", "Studio PC");
  ASSERT_TRUE(id);
  EXPECT_EQ(*id, (DeviceIdentity{"", "Studio PC"}));
  EXPECT_EQ(test::read_raw(cfg / "device.json"),
            "{\n  \"formatVersion\": 1,\n  \"deviceId\": \"\",\n  \"deviceName\": \"Studio PC\"\n}");
}

// A broken or newer file is an error even with fallbacks at hand. Making a new identity instead
// would silently change the device's id.
TEST(DeviceIdentity, BrokenFileFailsAndStaysAsItWas) {
  test::ScopedConfigDir cfg;
  const std::pair<const char*, const char*> cases[] = {
      {R"({"formatVersion": 1, "deviceId": "x"})", "missing field `deviceName`"},
      {"{nope", "key must be a string at line 1 column 2"},
      {R"({"formatVersion": 2, "deviceId": "x", "deviceName": "y"})",
       "device.json was written by a newer Tessary (format 2); update this program."},
  };
  for (const auto& [text, error] : cases) {
    test::write_raw(cfg / "device.json", text);
    auto r = DeviceIdentity::load_or_create(cfg.dirs(), "id", "name");
    ASSERT_FALSE(r) << text;
    // For malformed text only the presence of a position is checked, not the parser's wording.
    if (std::string_view(error).starts_with("key must")) {
      EXPECT_NE(r.error().find("at line 1 column"), std::string::npos);
    } else {
      EXPECT_EQ(r.error(), error);
    }
    EXPECT_EQ(test::read_raw(cfg / "device.json"), text);
  }
}

TEST(DeviceIdentity, UnwritableDirectoryFailsAndWritesNothing) {
  test::TempDir dir;
  // Mode 0755 lets other users read the folder but not write to it. The call runs unprivileged
  // because root could write there whatever the mode.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  const int status = test::run_unprivileged([&] {
    config::TessaryDirs dirs(dir.path());
    auto r = DeviceIdentity::load_or_create(dirs);
    // The codes tell the failures apart: 1 for a call that succeeded, 2 for an error other than
    // the expected one.
    if (r) return 1;
    if (r.error().find("Permission denied (os error 13)") == std::string::npos) return 2;
    return 0;
  });
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(test::list_dir(dir.path()).empty());
}

}  // namespace
}  // namespace tessary
