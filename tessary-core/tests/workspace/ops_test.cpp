/*
 * Runs the workspace's delete, chmod, create-folder and import operations on real temporary trees
 * and checks both what they report and what is left on disk. Each test builds its own fixture, in
 * which the workspace root and a folder outside it are siblings, so that `..` paths and planted
 * symlinks have a real target to reach. Comparing that outside folder afterwards matters as much
 * as the list of failures, because an operation could report a refusal and still have changed the
 * file. Many tests run several calls on one tree, so later expectations depend on what earlier
 * calls left behind.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>

#include <fmt/format.h>

#include "test_support.hpp"
#include "workspace/beneath.hpp"
#include "workspace/workspace_ops.hpp"

namespace tessary {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

// A workspace root and a folder outside it, side by side in one temporary folder.
struct Fixture {
  // Must stay the first member: members are initialised in declaration order, and both paths below
  // are built from it.
  test::TempDir dir;
  fs::path root = dir / "ws";
  fs::path outside = dir / "outside";
  Fixture() {
    // Made explicitly because some tests plant links in the root, or expect it to be empty, before
    // any file is written there.
    fs::create_directories(root);
    test::write_raw(outside / "victim.txt", "keep me");
  }
};

TEST(Delete, RefusalsAndSilentSuccesses) {
  Fixture f;
  // Unlinking needs write permission on the containing folder, not on the file, so mode 0444 must
  // not stop the delete.
  test::write_raw(f.root / "ro.txt", "r");
  ::chmod((f.root / "ro.txt").c_str(), 0444);
  test::write_raw(f.root / "a/b.txt", "b");
  test::write_raw(f.root / "dir/x/y.txt", "y");
  // A relative target is resolved from the folder holding the link, so this one leads from ws to
  // its sibling outside.
  fs::create_symlink("../outside", f.root / "escape");
  fs::create_symlink(f.outside / "victim.txt", f.root / "escape-file");
  fs::create_symlink("gone-target", f.root / "dangling");
  fs::create_symlink("dir", f.root / "inside-link");

  struct Case {
    Strings paths, folders, failed;
  };
  // The cases share one tree and run in order. Missing names count as success, and `a\b.txt`
  // reaches a/b.txt. In the second case "dir" is refused because it is given as a file, which
  // leaves it for the last case; there a file is first deleted through a link that stays inside,
  // then the folder itself goes. `a/..` is refused because it comes back to the root.
  const std::vector<Case> cases = {
      {{"ro.txt", "a\\b.txt", "missing.txt", "dangling"}, {"nope"}, {}},
      {{"../x", "/etc/passwd", "escape/victim.txt", "escape-file", "dir"}, {}, {"../x", "/etc/passwd", "escape/victim.txt", "escape-file", "dir"}},
      {{}, {".", "a/..", "escape", "../outside", " "}, {".", "a/..", "escape", "../outside", " "}},
      {{"inside-link/x/y.txt"}, {"dir"}, {}},
  };
  for (const auto& c : cases) {
    const auto r = workspace::delete_files_impl(f.root, c.paths, c.folders);
    EXPECT_EQ(r.failed, c.failed);
    EXPECT_EQ(r.ok, c.failed.empty());
  }
  EXPECT_FALSE(fs::exists(f.root / "ro.txt"));
  EXPECT_FALSE(fs::exists(f.root / "a/b.txt"));
  EXPECT_TRUE(fs::is_symlink(f.root / "dangling"));  // its target is gone: counts as deleted, left in place
  EXPECT_FALSE(fs::exists(f.root / "dir"));
  EXPECT_TRUE(fs::is_directory(f.root));
  EXPECT_EQ(test::read_raw(f.outside / "victim.txt"), "keep me");
}

// A blank root reports the file paths but not the folder "b". With both lists empty, `failed` is
// empty and `ok` is still false, so `ok` can't be derived from `failed` alone.
TEST(Delete, BlankRootFailsEveryPathAndTouchesNothing) {
  const auto r = workspace::delete_files_impl("  ", {"a"}, {"b"});
  EXPECT_EQ(r.failed, Strings{"a"});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(workspace::delete_files_impl("", {}, {}).to_json().dump(), R"({"ok":false,"failed":[]})");
}

TEST(Delete, PermissionDeniedIsAFailure) {
  Fixture f;
  ::chmod(f.dir.path().c_str(), 0755);
  // Removing an entry needs write permission on its folder, so mode 0555 on locked protects the
  // file inside whatever the file's own mode is.
  test::write_raw(f.root / "locked/f.txt", "f");
  ::chmod((f.root / "locked").c_str(), 0555);
  // Permission bits don't hold back root, hence the unprivileged run. The lambda's 0 means that
  // both entries failed, files listed before folders.
  const int rc = test::run_unprivileged([&] {
    const auto r = workspace::delete_files_impl(f.root, {"locked/f.txt"}, {"locked"});
    return r.failed == Strings{"locked/f.txt", "locked"} ? 0 : 1;
  });
  EXPECT_EQ(rc, 0);
  EXPECT_TRUE(fs::exists(f.root / "locked/f.txt"));
}

TEST(SetWritable, ModesAndFailures) {
  Fixture f;
  test::write_raw(f.root / "a.txt", "a");
  test::write_raw(f.root / "d/b.txt", "b");
  // Points to a file that may be changed, yet naming the link itself must fail: a link as the last
  // component is refused even when its target is inside.
  fs::create_symlink("a.txt", f.root / "link-inside");
  fs::create_symlink(f.outside / "victim.txt", f.root / "escape-file");
  fs::create_symlink(f.outside, f.root / "escape");
  ::chmod((f.outside / "victim.txt").c_str(), 0600);

  auto r = workspace::set_writable_impl(f.root, {"a.txt", "d/b.txt"}, false);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(test::mode_of(f.root / "a.txt"), 0444u);
  EXPECT_EQ(test::mode_of(f.root / "d/b.txt"), 0444u);

  // One bad path doesn't stop the others: a.txt goes from 0444 to 0644, gaining only the owner's
  // write bit, while the other six are reported in the order given, the empty path included.
  r = workspace::set_writable_impl(f.root,
                                   {"a.txt", "missing", "../outside/victim.txt", "escape-file", "escape/victim.txt",
                                    "link-inside", ""},
                                   true);
  EXPECT_EQ(r.failed, (Strings{"missing", "../outside/victim.txt", "escape-file", "escape/victim.txt", "link-inside", ""}));
  EXPECT_EQ(test::mode_of(f.root / "a.txt"), 0644u);
  // Mode 0600 differs from both 0444 and 0644, so either change reaching the outside file would
  // show here.
  EXPECT_EQ(test::mode_of(f.outside / "victim.txt"), 0600u);
  EXPECT_EQ(workspace::set_writable_impl(" ", {"a.txt"}, true).failed, Strings{"a.txt"});

  EXPECT_TRUE(workspace::chmod_safe(f.root, "d/b.txt", 0644));
  EXPECT_EQ(test::mode_of(f.root / "d/b.txt"), 0644u);
  EXPECT_FALSE(workspace::chmod_safe(f.root, "escape/victim.txt", 0644));
}

// A long list is shared among threads: every file is changed and the failures keep the list's order.
TEST(SetWritable, ALongListKeepsItsOrder) {
  Fixture f;
  fs::create_symlink(f.outside, f.root / "escape");
  Strings paths, failed;
  for (int i = 0; i < 3000; ++i) {
    paths.push_back(fmt::format("d{:02}/f{:04}.txt", i / 100, i));
    test::write_raw(f.root / paths.back(), "x");
    // Hits i = 0, 700, 1400, 2100 and 2800. Of these, 0, 1400 and 2800 add a missing file (1400
    // gives d14/missing), while 700 and 2100 add the same escaping path, so a duplicate must be
    // reported twice, each time in its place.
    if (i % 700 == 0) {
      paths.push_back(i % 1400 == 0 ? fmt::format("d{:02}/missing", i / 100) : "escape/victim.txt");
      failed.push_back(paths.back());
    }
  }
  const auto r = workspace::set_writable_impl(f.root, paths, false);
  EXPECT_EQ(r.failed, failed);
  for (const auto& p : paths) {
    if (std::ranges::find(failed, p) == failed.end()) ASSERT_EQ(test::mode_of(f.root / p), 0444u) << p;
  }
  // Looks at the write bits alone: the owner's is still set, so read-only was not applied through
  // the link.
  EXPECT_EQ(test::mode_of(f.outside / "victim.txt") & 0222, 0200u);
}

TEST(SetWritable, OnlyRegularFilesChangeTheirMode) {
  Fixture f;
  fs::create_directories(f.root / "dir");
  test::write_raw(f.root / "dir/inner.txt", "i");
  ::chmod((f.root / "dir").c_str(), 0700);
  // Nothing holds the other end, so an ordinary blocking open of this pipe would hang the test
  // instead of failing it.
  ASSERT_EQ(::mkfifo((f.root / "pipe").c_str(), 0600), 0);
  const struct {
    const char* name;
    std::function<bool()> op;
    const char* entry;
  } cases[] = {
      {"delete a folder named as a file", [&] { return workspace::delete_files_impl(f.root, {"dir"}, {}).ok; }, "dir"},
      {"make a folder writable", [&] { return workspace::set_writable_impl(f.root, {"dir"}, true).ok; }, "dir"},
      {"make a folder read-only", [&] { return workspace::set_writable_impl(f.root, {"dir"}, false).ok; }, "dir"},
      {"chmod_safe a folder", [&] { return workspace::chmod_safe(f.root, "dir", 0644); }, "dir"},
      {"make a pipe read-only", [&] { return workspace::set_writable_impl(f.root, {"pipe"}, false).ok; }, "pipe"},
  };
  for (const auto& c : cases) {
    // The operations are stored as lambdas and run only inside the loop, so the mode is read just
    // before each one.
    const unsigned before = test::mode_of(f.root / c.entry);
    EXPECT_FALSE(c.op()) << c.name;
    EXPECT_EQ(test::mode_of(f.root / c.entry), before) << c.name;
  }
  EXPECT_EQ(test::read_raw(f.root / "dir/inner.txt"), "i");
}

TEST(SetWritable, WithoutOpenat2EveryLinkIsRefused) {
  Fixture f;
  test::write_raw(f.root / "d/a.txt", "a");
  fs::create_symlink("d", f.root / "alias");
  fs::create_symlink(f.outside, f.root / "escape");
  // Must be switched off again before the test ends, or later tests in the process would run in
  // this mode too. alias stays inside the root and is still refused here, whereas the delete test
  // above accepts a path through such a link.
  beneath::testing::force_walk(true);
  const auto r = workspace::set_writable_impl(f.root, {"d/a.txt", "alias/a.txt", "escape/victim.txt"}, false);
  beneath::testing::force_walk(false);
  EXPECT_EQ(r.failed, (Strings{"alias/a.txt", "escape/victim.txt"}));
  EXPECT_EQ(test::mode_of(f.root / "d/a.txt"), 0444u);
  EXPECT_EQ(test::mode_of(f.outside / "victim.txt") & 0222, 0200u);
}

TEST(SetWritable, PayloadDefaultsToReadOnly) {
  const auto p = workspace::SetWritablePayload::from_json(json::Value{{"folderPath", "/w"}, {"paths", {"a"}}});
  ASSERT_TRUE(p);
  EXPECT_FALSE(p->writable);
  EXPECT_EQ(workspace::SetWritablePayload::from_json(json::Value{{"folderPath", "/w"}}).error(),
            "missing field `paths`");
  // An array is read by position: folder path, then paths. The absent third element becomes an
  // empty list, while a missing `paths` is an error.
  EXPECT_EQ(workspace::DeletePayload::from_json(json::Value::array({"/w", {"a"}}))->folders, Strings{});
  EXPECT_EQ(workspace::ImportPayload::from_json(json::Value{{"folderPath", "/w"}, {"sources", 1}}).error(),
            "invalid type: integer `1`, expected a sequence");
}

TEST(CreateFolder, ChecksInOrder) {
  Fixture f;
  test::write_raw(f.root / "a/file", "x");
  fs::create_directories(f.root / "a/dir");
  fs::create_symlink(f.outside, f.root / "escape");
  const auto ws = f.root.native();
  struct Case {
    std::string folder, rel;
    std::optional<std::string> error;
  };
  // A blank workspace is reported before the name is looked at. `a\dir` finds the existing a/dir,
  // but the message quotes it whole, since only `/` splits off the last name. For a/file/sub the
  // parent exists, though as a file, so the check for a containing folder passes and the system's
  // own error is reported.
  const std::vector<Case> cases = {
      {"   ", "x", "No workspace folder is set."},
      {ws, "../x", "Invalid folder name."},
      {ws, "", "Invalid folder name."},
      {ws, "missing/b", "The containing folder no longer exists."},
      {ws, "a/file", "An item named \"file\" already exists here."},
      {ws, "a\\dir", "An item named \"a\\dir\" already exists here."},
      {ws, "escape/new", "Invalid folder name."},
      {ws, "a/new", std::nullopt},
      {ws, "a/file/sub", "The folder could not be created (Not a directory (os error 20))."},
  };
  for (const auto& c : cases) {
    const auto r = workspace::create_folder_impl({c.folder, c.rel});
    EXPECT_EQ(r.error, c.error) << c.rel;
    EXPECT_EQ(r.ok, !c.error.has_value());
  }
  EXPECT_TRUE(fs::is_directory(f.root / "a/new"));
  EXPECT_FALSE(fs::exists(f.outside / "new"));
  // An unset error is left out of the JSON, not written as null.
  EXPECT_EQ(workspace::CreateFolderResult{}.to_json().dump(), R"({"ok":true})");
}

// ---- import --------------------------------------------------------------------------------------

struct ImportFixture : Fixture {
  // The base class is constructed first, so `dir` is ready here. The sources lie outside the root,
  // as a sibling of it.
  fs::path src = dir / "src";
  ImportFixture() {
    test::write_raw(src / "a.txt", "A");
    test::write_raw(src / "sub/b.txt", "B");
    ::chmod((src / "a.txt").c_str(), 0640);
  }
  // With both flags left false, an import skips names that already exist.
  workspace::ImportOutcome run(std::string dest, Strings sources, bool probe = false, bool overwrite = false) {
    return workspace::import_impl({root.native(), std::move(dest), std::move(sources), probe, overwrite});
  }
};

TEST(Import, CopiesFoldersIntoDestination) {
  ImportFixture f;
  // The trailing slash on the source must not lose its name: the files still land under x/src.
  auto r = f.run("x/", {f.src.native() + "/"});
  EXPECT_TRUE(r.ok);
  // The order in which a folder's entries are listed isn't fixed, so sort before comparing.
  std::sort(r.copied.begin(), r.copied.end());
  EXPECT_EQ(r.copied, (Strings{"x/src/a.txt", "x/src/sub/b.txt"}));
  EXPECT_EQ(test::read_raw(f.root / "x/src/sub/b.txt"), "B");
  EXPECT_EQ(test::mode_of(f.root / "x/src/a.txt"), 0640u);
  EXPECT_EQ(r.to_json().dump().substr(0, 26), R"({"ok":true,"copied":["x/sr)");
}

TEST(Import, RefusesBadDestinationsAndRoots) {
  ImportFixture f;
  // A backslash is refused here, although delete and create-folder take it as a separator. The
  // single error names the destination, not the source.
  for (const char* dest : {"/x/", "a/../b", "a\\b", ".."}) {
    const auto r = f.run(dest, {f.src.native()});
    ASSERT_EQ(r.errors.size(), 1u);
    EXPECT_EQ(r.errors[0].path, dest);
    EXPECT_EQ(r.errors[0].error, "Invalid destination folder.");
    EXPECT_FALSE(r.ok);
  }
  const auto r = workspace::import_impl({"", "", {f.src.native()}, false, false});
  ASSERT_EQ(r.errors.size(), 1u);
  EXPECT_EQ(r.errors[0].error, "Workspace folder not found.");
  EXPECT_TRUE(test::list_dir(f.root).empty());
}

TEST(Import, ProbeSkipAndOverwrite) {
  ImportFixture f;
  test::write_raw(f.root / "a.txt", "old");
  test::write_raw(f.root / "sub/old.txt", "old");
  const Strings sources{(f.src / "a.txt").native(), (f.src / "sub").native()};

  // Collisions don't make a probe fail, and they name the top-level item: "sub", not the files in
  // it.
  auto probe = f.run("", sources, true);
  EXPECT_TRUE(probe.ok);
  EXPECT_EQ(probe.collisions, (Strings{"a.txt", "sub"}));
  EXPECT_TRUE(probe.copied.empty());

  // An existing folder is skipped whole: sub/b.txt isn't merged in, although only sub/old.txt is
  // there.
  auto skip = f.run("", sources);
  EXPECT_EQ(skip.skipped, (Strings{"a.txt", "sub"}));
  EXPECT_EQ(test::read_raw(f.root / "a.txt"), "old");

  auto over = f.run("", sources, false, true);
  EXPECT_TRUE(over.ok);
  EXPECT_EQ(over.copied, (Strings{"a.txt", "sub/b.txt"}));
  EXPECT_EQ(test::read_raw(f.root / "a.txt"), "A");
  // Overwriting replaces the folder instead of merging into it, so old.txt is gone.
  EXPECT_EQ(test::list_dir(f.root / "sub"), Strings{"b.txt"});

  // Probing a new name writes nothing, not even the destination folder.
  auto fresh = f.run("new/place", {(f.src / "a.txt").native()}, true);
  EXPECT_TRUE(fresh.ok && fresh.collisions.empty());
  EXPECT_FALSE(fs::exists(f.root / "new"));
}

TEST(Import, SkipsSourcesInsideAndUnnamedOnes) {
  ImportFixture f;
  test::write_raw(f.root / "inner/f.txt", "f");
  // The first two sources hold or are the destination, so they are skipped under their own names.
  // The other four end in no usable name (`/`, an empty path, `..` and `.`) and become errors.
  auto r = f.run("inner", {(f.root / "inner").native(), f.root.native(), "/", "", (f.src / "..").native(),
                           (f.src / ".").native()});
  EXPECT_EQ(r.skipped, (Strings{"inner", "ws"}));
  ASSERT_EQ(r.errors.size(), 4u);
  for (const auto& e : r.errors) EXPECT_EQ(e.error, "Unnamed source.");
  EXPECT_EQ(test::list_dir(f.root / "inner"), Strings{"f.txt"});

  // A destination inside the source (the source is the folder holding the workspace).
  auto nested = f.run("", {f.dir.path().native()});
  // Copying here would put the source into a part of itself, so it is skipped.
  EXPECT_EQ(nested.skipped, Strings{f.dir.path().filename().native()});
}

TEST(Import, StopsAtLinkLoopsAndRefusesEscapingDestination) {
  ImportFixture f;
  // Leads from src/sub back to src, so following it would descend through sub/loop without end.
  // The error is reported at the first loop, and b.txt beside it is still copied.
  fs::create_symlink("..", f.src / "sub/loop");
  auto r = f.run("", {f.src.native()});
  ASSERT_EQ(r.errors.size(), 1u);
  EXPECT_EQ(r.errors[0].path, "src/sub/loop");
  EXPECT_EQ(r.errors[0].error, "Too many levels of symbolic links (os error 40)");
  EXPECT_EQ(test::list_dir(f.root / "src/sub"), Strings{"b.txt"});

  fs::create_symlink(f.outside, f.root / "escape");
  auto out = f.run("escape", {(f.src / "a.txt").native()});
  ASSERT_EQ(out.errors.size(), 1u);
  EXPECT_EQ(out.errors[0].error, "leads outside the workspace folder");
  EXPECT_EQ(test::list_dir(f.outside), Strings{"victim.txt"});

  // A link that stays inside keeps working.
  fs::create_directories(f.root / "real");
  fs::create_symlink("real", f.root / "alias");
  auto inside = f.run("alias", {(f.src / "a.txt").native()});
  EXPECT_TRUE(inside.ok);
  EXPECT_EQ(test::read_raw(f.root / "real/a.txt"), "A");
}

}  // namespace
}  // namespace tessary
