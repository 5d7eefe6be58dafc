// `add` (naming checks, nothing marked on a refusal) and `unlock` (administrators, always -f).
#include <gtest/gtest.h>

#include "faults.hpp"
#include "workspace_env.hpp"

namespace tessary::test {
namespace {

using json::Value;

TEST(Add, MarksNewFilesInPathOrder) {
  Team team;
  team.commit("old.txt", "o");
  ASSERT_EQ(team.ann.run("pull").code, 0);
  // Written in reverse order, so "a.txt, b.txt" in the answer comes from sorting and not from the
  // order of creation. old.txt came with the pull and is not new, so it is not marked.
  Team::write(team.ann, "b.txt", "b");
  Team::write(team.ann, "a.txt", "a");

  const auto out = team.ann.run("add");
  EXPECT_EQ(out.code, 0) << out.human;
  EXPECT_EQ(out.human, "Marked for add: a.txt, b.txt");
  EXPECT_EQ(out.data, (Value{{"paths", {"a.txt", "b.txt"}}}));
  EXPECT_EQ(out.changed_names(), std::vector<std::string>{"files"});
  EXPECT_EQ(team.changelist(team.ann).add, (std::set<std::string>{"a.txt", "b.txt"}));

  const auto again = team.ann.run("add a.txt");
  EXPECT_EQ(again.code, 0);
  EXPECT_EQ(again.human, "Nothing to add.");
  // When nothing is marked the data is an empty array, not an object with an empty paths list, and
  // no change is announced.
  EXPECT_EQ(again.data, Value::array());
  EXPECT_TRUE(again.changed.empty());
}

TEST(Add, NamingClashesRefuseWithNothingMarked) {
  Team team;
  team.commit("readme.md", "server's");
  ASSERT_EQ(team.ann.run("pull").code, 0);
  Team::write(team.ann, "README.md", "mine");
  Team::write(team.ann, "con.txt", "device name");
  Team::write(team.ann, "fine.txt", "fine");

  struct Case {
    const char* line;
    const char* human;
  };
  // The second line joins a bad name with a good one. con.txt refuses the whole command, so
  // fine.txt stays unmarked as well and the changelist is still empty after both cases.
  for (const Case& c : {
           Case{"add README.md", "cannot add 'README.md': clashes with “readme.md” when case or accents are ignored."},
           Case{"add con.txt fine.txt", "cannot add 'con.txt': “con.txt” is a reserved device name on Windows."},
       }) {
    const auto out = team.ann.run(c.line);
    EXPECT_EQ(out.code, 1) << c.line;
    EXPECT_EQ(out.human, c.human);
    EXPECT_TRUE(out.changed.empty());
    EXPECT_TRUE(team.changelist(team.ann).add.empty());
  }

  // Without paths, files with naming issues are left out and the others marked.
  const auto out = team.ann.run("add");
  EXPECT_EQ(out.human, "Marked for add: fine.txt");
}

TEST(Add, AChangelistThatCannotBeSavedIsReported) {
  Team team;
  Team::write(team.ann, "a.txt", "a");
  ASSERT_EQ(team.ann.run("status").code, 0);
  // The client-state folder taken by a file: no entry can be written into it.
  std::filesystem::remove_all(team.ann.dirs().path() / "client-state");
  write_raw(team.ann.dirs().path() / "client-state", "not a folder");

  const auto out = team.ann.run("add");
  EXPECT_EQ(out.code, 1);
  EXPECT_TRUE(out.human.starts_with("failed to save changelist: ")) << out.human;
  // A mark that was not saved must not be announced as a change to the files.
  EXPECT_TRUE(out.changed.empty());
}

TEST(Unlock, RefusalsComeBeforeAnyRequest) {
  Team team;
  // Drops the requests made while the team was set up, so the empty list at the end speaks for the
  // two refusals.
  team.world.clear_requests();
  const auto no_force = team.ann.run("unlock");
  // Plain `unlock` lacks both the flag and a path, and the answer is about the flag: that check
  // comes first. A missing path alone gives code 2 instead of 1.
  EXPECT_EQ(no_force.code, 1);
  EXPECT_EQ(no_force.human, "unlock force-releases another user's lock; pass -f to confirm.");
  const auto no_path = team.ann.run("unlock -f");
  EXPECT_EQ(no_path.code, 2);
  EXPECT_EQ(no_path.human, "specify a file to unlock.");
  EXPECT_TRUE(team.world.requests().empty());
}

TEST(Unlock, AdministratorsForceReleaseInOneRequest) {
  Team team;
  // Both locks are put straight into the server's state under bob, so they belong to another user
  // for ann and for admin alike.
  team.world.state.set_lock(team.project, "a.txt", "bob", "bob-dev", "bob-mac");
  team.world.state.set_lock(team.project, "b.txt", "bob", "bob-dev", "bob-mac");

  // The flag only confirms the intent. The right to release is decided by the server from the
  // role, so ann's request is sent and comes back as 403.
  const auto member = team.ann.run("unlock -f a.txt");
  EXPECT_EQ(member.code, 1);
  EXPECT_EQ(member.human, "server error (403): administrator role required");

  Actor admin = team.world.actor("admin");
  admin.sign_in();
  admin.cwd = team.ann.workspace();
  // The administrator is a separate client with its own state, so it has to link the workspace
  // folder before file names in it can be resolved to the project.
  ASSERT_EQ(admin.run("link Demo " + team.ann.workspace().string()).code, 0);
  team.world.clear_requests();
  const auto out = admin.run("unlock -f a.txt b.txt");
  EXPECT_EQ(out.code, 0) << out.human;
  EXPECT_EQ(out.human, "Force-released: a.txt, b.txt");
  EXPECT_EQ(out.data, (Value{{"paths", {"a.txt", "b.txt"}}}));
  EXPECT_EQ(out.changed_names(), std::vector<std::string>{"locks"});
  // Both paths travel in a single request, not one request for each file.
  EXPECT_EQ(team.world.count("POST", "/api/files/unlock"), 1u);
  EXPECT_TRUE(team.world.state.project(team.project)->locks.empty());

  // A success status whose reply says it did not happen is a failure.
  team.world.server.before(testserver::faults::on(
      "POST", "/api/files/unlock", testserver::Reply::json(200, R"({"ok":false,"error":"lock table busy"})")));
  const auto refused = admin.run("unlock -f a.txt");
  EXPECT_EQ(refused.code, 1);
  // The server's own words are passed on without the "server error (403)" prefix that a failing
  // status gets, and no lock change is announced.
  EXPECT_EQ(refused.human, "lock table busy");
  EXPECT_TRUE(refused.changed.empty());
}

}  // namespace
}  // namespace tessary::test
