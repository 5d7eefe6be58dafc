/*
 * Checks which paths the shell agrees to open, using real files and symbolic links in a temporary
 * folder. The fixture builds a workspace, a similarly named sibling and links that cross the
 * workspace border in both directions. Two tests hand the list of linked folders to openable_path
 * directly. The last one uses the form without a list, which takes the folders from the saved
 * registry, so the registry must be saved before the call.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "opener_rule.hpp"
#include "state/config.hpp"
#include "test_support.hpp"

namespace fs = std::filesystem;
using namespace tessary;
using desktop::shell::openable_path;

namespace {

class OpenerRule : public ::testing::Test {
 protected:
  // The two links make names misleading: escape.txt lies in the workspace by name but leads out,
  // while link-to-sub lies outside by name but leads in. Only a check on resolved paths answers
  // both correctly.
  void SetUp() override {
    workspace = tmp / "ws";
    fs::create_directories(workspace / "sub");
    test::write_raw(workspace / "sub" / "a.txt", "a");
    test::write_raw(tmp / "ws2" / "b.txt", "b");
    test::write_raw(tmp / "outside.txt", "o");
    fs::create_symlink(tmp / "outside.txt", workspace / "escape.txt");
    fs::create_symlink(workspace / "sub", tmp / "link-to-sub");
  }
  test::TempDir tmp;
  fs::path workspace;
};

}  // namespace

TEST_F(OpenerRule, InsideALinkedFolderOpensOtherwiseRefused) {
  // The second folder does not exist. It must neither fail the call nor change the answer for
  // paths under the first.
  const std::vector<fs::path> folders{workspace, tmp / "missing-folder"};
  const std::string refused = "Only files inside a linked workspace folder can be opened.";
  struct Case {
    fs::path path;
    bool allowed;
  };
  const Case cases[] = {
      {workspace, true},
      {workspace / "sub", true},
      {workspace / "sub" / "a.txt", true},
      {workspace / "sub" / ".." / "sub" / "a.txt", true},
      {tmp / "link-to-sub" / "a.txt", true},          // resolves into the workspace
      {workspace / "escape.txt", false},              // resolves outside it
      {workspace / ".." / "outside.txt", false},
      {tmp / "ws2" / "b.txt", false},                 // a sibling sharing the name's start
      {tmp / "outside.txt", false},
      {"/", false},
      {"ws/sub/a.txt", false},                        // relative
      {"", false},
  };
  for (const auto& c : cases) {
    auto result = openable_path(c.path.string(), folders);
    EXPECT_EQ(result.has_value(), c.allowed) << c.path;
    if (result) {
      EXPECT_EQ(*result, fs::canonical(c.path));
    } else if (!c.path.empty() && c.path.is_absolute()) {
      EXPECT_EQ(result.error(), refused) << c.path;
    }
  }
}

TEST_F(OpenerRule, MissingPathIsNamed) {
  const std::vector<fs::path> folders{workspace};
  // The missing file is named under a linked folder, so the error has to be about its absence and
  // not about the folder rule.
  auto result = openable_path((workspace / "gone.txt").string(), folders);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "The path does not exist: " + (workspace / "gone.txt").string());
}

TEST_F(OpenerRule, FoldersComeFromTheWorkspaceRegistry) {
  test::ScopedConfigDir config_dir;
  auto outside = openable_path((workspace / "sub" / "a.txt").string());
  ASSERT_FALSE(outside.has_value());  // nothing linked yet
  config::WorkspacesFile registry;
  registry.workspaces["p1"] = {"Project", workspace.string()};
  ASSERT_TRUE(registry.save(config_dir.dirs()).has_value());
  // The same path was refused before the save, so the registry has to be consulted again on a
  // later call.
  EXPECT_TRUE(openable_path((workspace / "sub" / "a.txt").string()).has_value());
  EXPECT_FALSE(openable_path((tmp / "outside.txt").string()).has_value());
}
