#include <sys/stat.h>

#include <gtest/gtest.h>

#include "config.hpp"
#include "state_store.hpp"
#include "test_support.hpp"
#include "workspace.hpp"

namespace tessary {
namespace {

TEST(TessaryDirs, ResolvesFromTheEnvironment) {
  test::TempDir root;
  {
    test::ScopedEnv env("TESSARY_CONFIG_DIR", root.path().string());
    auto dirs = config::TessaryDirs::resolve();
    ASSERT_TRUE(dirs) << dirs.error();
    EXPECT_EQ(dirs->path(), root.path());
  }
  {
    const auto nested = root / "a/b/c";
    test::ScopedEnv env("TESSARY_CONFIG_DIR", nested.string());
    auto dirs = config::TessaryDirs::resolve();
    ASSERT_TRUE(dirs) << dirs.error();
    EXPECT_TRUE(std::filesystem::is_directory(nested));
    EXPECT_EQ(test::mode_of(nested), 0700u);  // the level that holds tokens and keys is private
  }
  {
    // An empty value counts as unset: the XDG folder is used, never the working directory.
    test::ScopedEnv env("TESSARY_CONFIG_DIR", "");
    test::ScopedEnv xdg("XDG_CONFIG_HOME", (root / "xdg").string());
    auto dirs = config::TessaryDirs::resolve();
    ASSERT_TRUE(dirs) << dirs.error();
    EXPECT_EQ(dirs->path(), root / "xdg/Tessary");
  }
  {
    test::ScopedEnv env("TESSARY_CONFIG_DIR", std::nullopt);
    test::ScopedEnv xdg("XDG_CONFIG_HOME", "relative/path");
    test::ScopedEnv home("HOME", (root / "home").string());
    auto dirs = config::TessaryDirs::resolve();
    ASSERT_TRUE(dirs) << dirs.error();
    EXPECT_EQ(dirs->path(), root / "home/.config/Tessary");
  }
}

TEST(TessaryDirs, EmptyHomeFallsBackToTheUserDatabase) {
  test::ScopedEnv home("HOME", "");
  auto dir = config::home_dir();
  ASSERT_TRUE(dir);
  EXPECT_FALSE(dir->empty());
}

TEST(AtomicWrite, ReplacesWholeAndLeavesNoTemporary) {
  test::TempDir dir;
  const auto target = dir / "sub/pins.json";
  ASSERT_TRUE(state_store::write_atomic(target, "one"));
  ASSERT_TRUE(state_store::write_atomic(target, "two"));
  EXPECT_EQ(test::read_raw(target), "two");
  EXPECT_EQ(test::list_dir(dir / "sub"), std::vector<std::string>{"pins.json"});
}

TEST(AtomicWrite, FolderThatCannotBeCreatedFailsBeforeAnyTemporary) {
  test::TempDir dir;
  test::write_raw(dir / "blocker", "file");
  auto r = state_store::write_atomic(dir / "blocker/x/pins.json", "{}");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("(os error "), std::string::npos);
  EXPECT_EQ(test::list_dir(dir.path()), std::vector<std::string>{"blocker"});
}

TEST(AtomicWrite, ConcurrentWritersNeverPublishATornFile) {
  test::TempDir dir;
  const auto target = dir / "changelist.json";
  const std::string a(10000, 'a'), b(20000, 'b');
  auto writer = [&](const std::string& body) {
    for (int i = 0; i < 1000; ++i) ASSERT_TRUE(state_store::write_atomic(target, body));
  };
  std::thread t1(writer, a), t2(writer, b);
  t1.join();
  t2.join();
  const auto final = test::read_raw(target);
  EXPECT_TRUE(final == a || final == b);
  EXPECT_EQ(test::list_dir(dir.path()).size(), 1u);
}

TEST(DeviceName, CleanHostname) {
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},
      {"MyMac.LOCAL", "MyMac"},
      {"build.local", "build"},
      {".local", ""},
      {"a.local.local", "a.local"},
      {"a.localhost", "a.localhost"},
      {"host", "host"},
      {"\xC3\x89.LOCAL", "\xC3\x89"},
      {"x.LOC\xC3\x80L", "x.LOC\xC3\x80L"},  // only A to Z are lowered
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(workspace::clean_hostname(in), out) << in;
  EXPECT_EQ(workspace::get_device_name().find(".local"), std::string::npos);
}

}  // namespace
}  // namespace tessary
