/*
 * Checks how workspace paths are joined, normalised and matched, using made-up roots such as /w
 * and creating no files. The two resolvers are driven by tables of input and expected result, and
 * a failing row prints its input. The remaining tests cover NUL bytes, the first error in a list,
 * ".." at the root, and folder boundaries when matching.
 */
#include <gtest/gtest.h>

#include "workspace/paths.hpp"
#include "workspace/workspace.hpp"

namespace tessary {
namespace {

using std::filesystem::path;

TEST(ResolveWorkspaceFile, JoinsOrRefuses) {
  const path root = "/w";
  struct Case {
    std::string rel;
    std::optional<path> want;
  };
  // Blank text is refused, but spaces around a real name are kept. A backslash acts as a
  // separator, so "\\etc" is refused as absolute just like "/etc/x". ".." is refused even where
  // the result would stay inside the root, as in "a/../b".
  const std::vector<Case> cases = {
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"\xE3\x80\x80\t", std::nullopt},  // ideographic space
      {" a ", path("/w/ a ")},
      {"a\\b/./c//", path("/w/a/b/c")},
      {"./a", path("/w/a")},
      {"a/../b", std::nullopt},
      {"..", std::nullopt},
      {"/etc/x", std::nullopt},
      {"\\etc", std::nullopt},
      {std::string("a\0b", 3), std::nullopt},
      {".", path("/w")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(workspace::resolve_workspace_file(root, c.rel), c.want) << "rel: " << c.rel;
  }
}

TEST(ResolveOne, DepotAndLocalTargets) {
  const path root = "/w";
  struct Case {
    std::string target;
    path base;
    std::expected<std::string, std::string> want;
  };
  const auto err = [](std::string s) { return std::unexpected(std::move(s)); };
  // Targets starting with "//" resolve from the depot root and ignore the base; other relative
  // ones join the base, so "x" under /w/sub gives "sub/x". "/wx/a" guards against comparing the
  // root as a plain text prefix.
  const std::vector<Case> cases = {
      {"//", root, err("'//' does not name a file or folder")},
      {"///", root, err("'//' does not name a file or folder")},
      {"//a/b/", root, "a/b"},
      {"//a/../b", root, "b"},
      {"//a/../..", root, err("'//a/../..' resolves outside the depot root")},
      {"//./.", root, err("'//./.' does not name a file or folder")},
      {"x", "/w/sub", "sub/x"},
      {".", "/w/sub", "sub"},
      {"../..", "/w/sub", err("'../..' resolves to / which is outside the workspace root (/w)")},
      {".", root, ""},
      {"/w/a/../b", "/elsewhere", "b"},
      {"/wx/a", root, err("'/wx/a' resolves to /wx/a which is outside the workspace root (/w)")},
      {"/", root, err("'/' resolves to / which is outside the workspace root (/w)")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(paths::resolve_one(c.target, c.base, root), c.want) << "target: " << c.target;
  }
}

TEST(ResolveOne, NulIsRefused) {
  // The explicit length keeps the NUL and the "b"; built from the literal alone, the string would
  // end at "a" and resolve.
  EXPECT_FALSE(paths::resolve_one(std::string("a\0b", 3), "/w", "/w").has_value());
  EXPECT_FALSE(paths::resolve_one(std::string("//a\0b", 5), "/w", "/w").has_value());
}

TEST(ResolveTargets, StopsAtFirstError) {
  EXPECT_EQ(paths::resolve_targets({"a", "//b"}, "/w", "/w"), (std::vector<std::string>{"a", "b"}));
  // "/nope" would fail as well, so the error text proves that the earlier "//.." was the one
  // reported.
  EXPECT_EQ(paths::resolve_targets({"a", "//..", "/nope"}, "/w", "/w").error(),
            "'//..' resolves outside the depot root");
}

TEST(NormalizeLexically, DotsAndRoot) {
  EXPECT_EQ(paths::normalize_lexically("/a/./b/../c/"), path("/a/c"));
  // At the root there is nothing left for ".." to remove, so it is dropped; a relative "../a"
  // likewise becomes "a".
  EXPECT_EQ(paths::normalize_lexically("/../a"), path("/a"));
  EXPECT_EQ(paths::normalize_lexically("../a"), path("a"));
}

TEST(MatchesTarget, FolderBoundaries) {
  EXPECT_TRUE(paths::matches_target("a/b", "a"));
  EXPECT_FALSE(paths::matches_target("ab", "a"));
  EXPECT_FALSE(paths::matches_target("a/bc", "a/b"));
  EXPECT_TRUE(paths::matches_target("a", "a"));
  EXPECT_TRUE(paths::matches_target("x/y", ""));
}

}  // namespace
}  // namespace tessary
