/*
 * Checks how the configuration folder is found and how files in it are replaced as a whole. The
 * folder tests set environment variables, resolve, and compare the path or the error. The write
 * tests go through write_atomic or prepare_replacement and then list the folder, because a
 * leftover temporary shows only there. Two of them plant temporaries by hand and set their age to
 * see which ones get removed. The last test covers the trimming of hostnames.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "state/config.hpp"
#include "state/device_name.hpp"
#include "state/secrets.hpp"
#include "state/state_store.hpp"
#include "test_support.hpp"

namespace tessary {
namespace {

// The order of choice is TESSARY_CONFIG_DIR, then XDG_CONFIG_HOME, then HOME. The first is used as
// given, while Tessary is appended to the XDG folder and .config/Tessary to HOME.
TEST(TessaryDirs, ResolvesFromTheEnvironment) {
  test::TempDir root;
  {
    test::ScopedEnv env("TESSARY_CONFIG_DIR", root.path().string());
    auto dirs = config::TessaryDirs::resolve();
    ASSERT_TRUE(dirs) << dirs.error();
    EXPECT_EQ(dirs->path(), root.path());
  }
  {
    // None of these three levels exists yet, so resolving has to create them.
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
    // XDG_CONFIG_HOME counts only when it is absolute; this relative one is passed over in favour
    // of HOME.
    test::ScopedEnv xdg("XDG_CONFIG_HOME", "relative/path");
    test::ScopedEnv home("HOME", (root / "home").string());
    auto dirs = config::TessaryDirs::resolve();
    ASSERT_TRUE(dirs) << dirs.error();
    EXPECT_EQ(dirs->path(), root / "home/.config/Tessary");
  }
}

// The error names the component that is no folder, which need not be the path asked for: file/sub
// fails as file. A link to a folder is followed, and a link to a file is refused under the link's
// own name.
TEST(TessaryDirs, APathThatIsNoFolderIsRefusedByName) {
  test::TempDir root;
  test::write_raw(root / "file", "x");
  std::filesystem::create_directories(root / "folder");
  std::filesystem::create_symlink(root / "file", root / "link-to-file");
  std::filesystem::create_symlink(root / "folder", root / "link-to-folder");
  const struct {
    const char* name;
    const char* refused;  // the path named by the error; null: resolves
  } cases[] = {
      {"file", "file"},
      {"link-to-file", "link-to-file"},
      {"file/sub", "file"},
      {"link-to-folder", nullptr},
      {"folder/new", nullptr},
  };
  for (const auto& c : cases) {
    test::ScopedEnv env("TESSARY_CONFIG_DIR", (root / c.name).string());
    auto dirs = config::TessaryDirs::resolve();
    if (!c.refused) {
      EXPECT_TRUE(dirs) << c.name << ": " << dirs.error();
      continue;
    }
    ASSERT_FALSE(dirs) << c.name;
    EXPECT_EQ(dirs.error(), (root / c.refused).string() + " is not a folder") << c.name;
  }
  // Refusing a path must not touch the file that is in the way.
  EXPECT_EQ(test::read_raw(root / "file"), "x");
}

// An empty HOME must not be answered as an empty path, since appending .config to that would give
// a path relative to the working directory.
TEST(TessaryDirs, EmptyHomeFallsBackToTheUserDatabase) {
  test::ScopedEnv home("HOME", "");
  auto dir = config::home_dir();
  ASSERT_TRUE(dir);
  EXPECT_FALSE(dir->empty());
}

TEST(AtomicWrite, ReplacesWholeAndLeavesNoTemporary) {
  test::TempDir dir;
  // The folder sub does not exist yet, so the first write also has to create it.
  const auto target = dir / "sub/pins.json";
  ASSERT_TRUE(state_store::write_atomic(target, "one"));
  ASSERT_TRUE(state_store::write_atomic(target, "two"));
  EXPECT_EQ(test::read_raw(target), "two");
  EXPECT_EQ(test::list_dir(dir / "sub"), std::vector<std::string>{"pins.json"});
}

// A replacement written ahead leaves the target as it was until it is committed, and one never
// committed leaves nothing behind.
TEST(AtomicWrite, PendingReplacementTakesEffectOnlyWhenCommitted) {
  test::TempDir dir;
  const auto target = dir / "state.json";
  ASSERT_TRUE(state_store::write_atomic(target, "old"));
  {
    // Nothing commits this one, so its destructor has to remove the temporary at the end of the
    // block.
    auto dropped = state_store::prepare_replacement(target, "never");
    ASSERT_TRUE(dropped);
    EXPECT_EQ(test::read_raw(target), "old");
    EXPECT_EQ(test::list_dir(dir.path()).size(), 2u);  // the target and its temporary
  }
  EXPECT_EQ(test::read_raw(target), "old");
  EXPECT_EQ(test::list_dir(dir.path()), std::vector<std::string>{"state.json"});

  auto pending = state_store::prepare_replacement(target, "new");
  ASSERT_TRUE(pending);
  auto moved = std::move(*pending);  // the moved-from one removes nothing
  EXPECT_EQ(test::read_raw(target), "old");
  ASSERT_TRUE(moved.commit());
  EXPECT_EQ(test::read_raw(target), "new");
  // The first commit uses up the temporary, so a repeat reports failure instead of a second
  // success.
  EXPECT_FALSE(moved.commit());
  EXPECT_EQ(test::list_dir(dir.path()), std::vector<std::string>{"state.json"});
}

// A create-only write never replaces what is there, also what another writer put there first.
TEST(AtomicWrite, KeepExistingCreatesButNeverReplaces) {
  test::TempDir dir;
  const auto target = dir / "made.json";
  ASSERT_TRUE(state_store::write_atomic(target, "first", {.keep_existing = true}));
  EXPECT_EQ(test::read_raw(target), "first");
  // Finding a file already there counts as success, not as an error; only the content tells which
  // write came first.
  ASSERT_TRUE(state_store::write_atomic(target, "second", {.sync = true, .keep_existing = true}));
  EXPECT_EQ(test::read_raw(target), "first");
  EXPECT_EQ(test::list_dir(dir.path()), std::vector<std::string>{"made.json"});
  ASSERT_TRUE(state_store::write_atomic(target, "third"));
  EXPECT_EQ(test::read_raw(target), "third");
}

// blocker is a regular file, so no folder can be made below it. The listing shows that the failed
// write left nothing beside it.
TEST(AtomicWrite, FolderThatCannotBeCreatedFailsBeforeAnyTemporary) {
  test::TempDir dir;
  test::write_raw(dir / "blocker", "file");
  auto r = state_store::write_atomic(dir / "blocker/x/pins.json", "{}");
  ASSERT_FALSE(r);
  // Only the start of the suffix is compared, so the test does not depend on the error number.
  EXPECT_NE(r.error().find("(os error "), std::string::npos);
  EXPECT_EQ(test::list_dir(dir.path()), std::vector<std::string>{"blocker"});
}

// The two bodies differ in length and content, so a mix of them equals neither. Each write needs a
// temporary of its own: with a shared name, one thread could rename a file that the other is still
// filling.
TEST(AtomicWrite, ConcurrentWritersNeverPublishATornFile) {
  test::TempDir dir;
  const auto target = dir / "changelist.json";
  const std::string a(10000, 'a'), b(20000, 'b');
  auto writer = [&](const std::string& body) {
    // A failed assertion returns from this lambda only, so the other thread runs on and both joins
    // are still reached.
    for (int i = 0; i < 1000; ++i) ASSERT_TRUE(state_store::write_atomic(target, body));
  };
  std::thread t1(writer, a), t2(writer, b);
  t1.join();
  t2.join();
  const auto final = test::read_raw(target);
  // Which thread writes last is open, so either body is right as long as it is whole.
  EXPECT_TRUE(final == a || final == b);
  EXPECT_EQ(test::list_dir(dir.path()).size(), 1u);
}

// Sets the modification time back by the given age, so a test can make a file stale without
// waiting.
void age_by(const std::filesystem::path& file, std::chrono::minutes age) {
  std::filesystem::last_write_time(file, std::filesystem::file_time_type::clock::now() - age);
}

// A crash between creating a temporary file and renaming it leaves the temporary behind.
TEST(AtomicWrite, TemporariesLeftByACrashAreRemovedOnceStale) {
  using namespace std::chrono_literals;
  test::TempDir dir;
  // A temporary is named after its target, followed by a dot, 16 lowercase hex digits and .tmp. A
  // write removes it only if the name fits in full and the file is old enough: 11 minutes is, 1
  // minute is not. The other rows each break one part of the name, with an age that would
  // otherwise get them removed.
  const struct {
    const char* name;
    std::chrono::minutes age;
    bool removed;
  } cases[] = {
      {"pins.json.0123456789abcdef.tmp", 11min, true},
      {"pins.json.fedcba9876543210.tmp", 1min, false},  // another process may still be writing it
      {"pins.json.0123456789ABCDEF.tmp", 11min, false},  // not a name the writer makes
      {"pins.json.0123456789abcde.tmp", 11min, false},
      {"pins.json.0123456789abcdef.tmp.x", 11min, false},
      {"pins.json.tmp", 11min, false},
      {"other.json.0123456789abcdef.tmp", 11min, false},  // another target's
  };
  // The leftovers are all in place before the single write, so one cleanup has to tell them apart.
  for (const auto& c : cases) {
    test::write_raw(dir / c.name, "left over");
    age_by(dir / c.name, c.age);
  }
  ASSERT_TRUE(state_store::write_atomic(dir / "pins.json", "{}"));
  for (const auto& c : cases) EXPECT_EQ(std::filesystem::exists(dir / c.name), !c.removed) << c.name;
  EXPECT_EQ(test::read_raw(dir / "pins.json"), "{}");
}

// Temporaries that hold a token or a key go with the next write of their target, and those of the
// session at sign-out whatever their age.
TEST(AtomicWrite, SecretTemporariesGoWithTheirTargetsWriteOrTheSignOut) {
  using namespace std::chrono_literals;
  // The session row has age 0 because sign-out must take even a fresh temporary. The two other
  // rows are 11 minutes old because a write spares fresh ones. The credkey row shows that a save
  // cleans up beside the key even when the key exists already.
  const struct {
    const char* name;
    std::chrono::minutes age;
    std::function<bool(const config::TessaryDirs&)> trigger;
  } cases[] = {
      {"session.json.0123456789abcdef.tmp", 0min, [](auto& d) { return bool(config::SessionCache::clear(d)); }},
      {"credkey.0123456789abcdef.tmp", 11min, [](auto& d) { return bool(secrets::save_secret_in(d, "a", "v")); }},
      {"credentials.json.0123456789abcdef.tmp", 11min,
       [](auto& d) { return bool(secrets::save_secret_in(d, "a", "v")); }},
  };
  for (const auto& c : cases) {
    test::ScopedConfigDir cfg;
    const config::SessionCache session{1, "h", "u", "t"};
    // Session and secret are saved first, so the clear has a session to remove and the later save
    // finds an existing key.
    ASSERT_TRUE(session.save(cfg.dirs()));
    ASSERT_TRUE(secrets::save_secret_in(cfg.dirs(), "a", "v"));
    // Planted only after the saves above, since those could have removed it before the trigger
    // runs.
    test::write_raw(cfg / c.name, "secret");
    age_by(cfg / c.name, c.age);
    ASSERT_TRUE(c.trigger(cfg.dirs())) << c.name;
    EXPECT_FALSE(std::filesystem::exists(cfg / c.name)) << c.name;
  }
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
  for (const auto& [in, out] : cases) EXPECT_EQ(config::clean_hostname(in), out) << in;
  EXPECT_EQ(config::get_device_name().find(".local"), std::string::npos);
}

}  // namespace
}  // namespace tessary
