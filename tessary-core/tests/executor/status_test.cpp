// The workspace snapshot through `status` and `locks`: statuses and their lines, the files deleted
// outside the application, folders that cannot be read and a missing workspace folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include "faults.hpp"
#include "workspace_env.hpp"

namespace tessary::test {
namespace {

using json::Value;

// Nothing is edited, marked or locked after the pull, so the snapshot has no path to report: the
// answer is an empty array rather than null, and an empty change list shows that a plain status
// writes nothing.
TEST(Status, ACleanWorkspaceIsUpToDate) {
  Team team;
  team.commit("a.txt", "a");
  ASSERT_EQ(team.ann.run("pull").code, 0);
  const auto out = team.ann.run("status");
  EXPECT_EQ(out.code, 0);
  EXPECT_EQ(out.human, "Workspace up to date.");
  EXPECT_EQ(out.data, Value::array());
  EXPECT_TRUE(out.changed.empty());
}

// Four paths each reach a different status: an edit, an unmarked new file, a marked new file, and
// an unedited file that is listed only because another user holds its lock. docs/b.txt would not
// appear, and docs2/b.txt, being level with the server, has no line.
TEST(Status, LinesSummaryAndRecords) {
  Team team;
  team.commit("docs/a.txt", "a");
  team.commit("docs2/b.txt", "b");
  team.commit("held.txt", "h");
  ASSERT_EQ(team.ann.run("pull").code, 0);
  // The lock goes straight into the server's state after the pull, so bob needs no workspace and
  // the only news about held.txt is its holder.
  team.world.state.set_lock(team.project, "held.txt", "bob", "bob-dev", "bob-mac");
  Team::write(team.ann, "docs/a.txt", "edited");
  Team::write(team.ann, "docs/new.txt", "new");
  Team::write(team.ann, "docs2/new.txt", "new");
  ASSERT_EQ(team.ann.run("add docs2/new.txt").code, 0);

  const auto all = team.ann.run("status");
  EXPECT_EQ(all.code, 0);
  // Only the add mark counts as being in the changelist: the edit, the unmarked file and the
  // foreign lock bring the total to 4 but leave the second number at 1.
  EXPECT_EQ(all.human,
            "Modified  docs/a.txt\n"
            "Not added  docs/new.txt\n"
            "Marked for add  docs2/new.txt\n"
            "Checked out by Bob Example  held.txt\n"
            "4 files, 1 in changelist");
  // Records come in path order, and '/' sorts before '2', so docs/a.txt, docs/new.txt and
  // docs2/new.txt take indexes 0 to 2 and held.txt is at 3.
  EXPECT_EQ(all.data[3], (Value{{"path", "held.txt"},
                                {"status", "lockedByOther"},
                                {"detail", {{"holder", "bob"}, {"holderDisplayName", "Bob Example"}}}}));
  EXPECT_TRUE(all.changed.empty());

  // A folder selects what lies below it, never a sibling that only starts with its name.
  const auto docs = team.ann.run("status docs");
  // The summary is counted over the selection too: the one marked file lies in docs2, hence 0 in
  // changelist here against 1 above.
  EXPECT_EQ(docs.human, "Modified  docs/a.txt\nNot added  docs/new.txt\n2 files, 0 in changelist");

  // The user list only decorates: when it fails, the holder's user name stands in.
  team.world.server.before(testserver::faults::on("GET", "/api/users", testserver::faults::error(500, "down")));
  const auto held = team.ann.run("status held.txt");
  EXPECT_EQ(held.code, 0);
  EXPECT_EQ(held.human, "Checked out by bob  held.txt\n1 files, 0 in changelist");

  const auto outside = team.ann.run("status /elsewhere");
  // A target outside the root gives code 2, unlike the code 1 of a server error. Only the start of
  // the message is compared, because it goes on after this part.
  EXPECT_EQ(outside.code, 2);
  EXPECT_TRUE(outside.human.starts_with("'/elsewhere' resolves to /elsewhere which is outside the workspace root"))
      << outside.human;
}

TEST(Status, FilesDeletedOutsideTheAppAreMarkedForDelete) {
  Team team;
  team.commit("b.txt", "b");
  team.commit("a/c.txt", "c");
  team.commit("stay.txt", "s");
  ASSERT_EQ(team.ann.run("pull").code, 0);
  std::filesystem::remove(team.ann.workspace() / "b.txt");
  // The whole folder goes, yet the mark expected below is for the file a/c.txt, since marks for
  // vanished files are made path by path.
  std::filesystem::remove_all(team.ann.workspace() / "a");

  const auto out = team.ann.run("status");
  EXPECT_EQ(out.code, 0);
  EXPECT_EQ(out.human,
            "Note: detected files deleted outside the app, marked for delete: a/c.txt, b.txt\n"
            "Marked for delete  a/c.txt\n"
            "Marked for delete  b.txt\n"
            "2 files, 2 in changelist");
  // The status itself wrote the delete marks, so it must announce a change of files; no lock was
  // touched, so locks is absent.
  EXPECT_EQ(out.changed_names(), std::vector<std::string>{"files"});
  EXPECT_EQ(team.changelist(team.ann).del, (std::set<std::string>{"a/c.txt", "b.txt"}));

  // Already marked: no note the second time, and nothing written.
  const auto again = team.ann.run("status");
  EXPECT_EQ(again.human, "Marked for delete  a/c.txt\nMarked for delete  b.txt\n2 files, 2 in changelist");
  EXPECT_TRUE(again.changed.empty());
}

// With the root gone, every synced file looks deleted. The command has to stop with code 5 before
// the step that marks vanished files, or the next submit would delete them all on the server.
TEST(Status, AMissingWorkspaceFolderMarksNothing) {
  Team team;
  team.commit("a.txt", "a");
  ASSERT_EQ(team.ann.run("pull").code, 0);
  const auto folder = team.ann.workspace();
  const auto moved = folder.string() + ".moved";
  std::filesystem::rename(folder, moved);

  const auto out = team.ann.run("status");
  // The folder is put back before the checks, so a failing one does not leave the workspace moved
  // away.
  std::filesystem::rename(moved, folder);
  EXPECT_EQ(out.code, 5);
  EXPECT_EQ(out.human, "workspace folder not found: " + folder.string() +
                           "; link the project to its folder again with 'link'.");
  EXPECT_TRUE(team.changelist(team.ann).del.empty());
}

// As root every folder can be listed, so the scan runs in a child that has dropped root, over a
// configuration and workspace it owns.
TEST(Status, AnUnreadableFolderDoesNotMakeItsFilesVanish) {
  Team team;
  team.commit("locked/a.txt", "a");
  team.commit("open.txt", "o");
  ASSERT_EQ(team.ann.run("pull").code, 0);
  const auto locked = team.ann.workspace() / "locked";
  // The pull above ran as root and left root-owned files, which the unprivileged child could
  // neither update nor have denied to it as their owner. lchown changes a link itself, not what it
  // points to.
  if (::getuid() == 0) {
    for (const auto& root : {team.ann.dirs().path(), team.ann.workspace()}) {
      ASSERT_EQ(::chown(root.c_str(), 65534, 65534), 0);
      for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
        ASSERT_EQ(::lchown(e.path().c_str(), 65534, 65534), 0);
      }
    }
  }
  std::filesystem::permissions(locked, std::filesystem::perms::none);
  // A file that cannot be read may hold anything: a pull never overwrites it without -f.
  team.commit("open.txt", "o2");
  std::filesystem::permissions(team.ann.workspace() / "open.txt", std::filesystem::perms::none);

  // A failed EXPECT inside a child process would not reach the parent's test result, so the checks
  // in here print to stderr and report through the return code.
  const int rc = run_unprivileged([&] {
    const auto out = team.ann.run("status");
    const bool as_expected =
        out.code == 0 && out.human == "Note: could not read these folders, their files were left as they are: locked";
    if (!as_expected) std::fprintf(stderr, "code %d: %s\n", out.code, out.human.c_str());
    const auto pulled = team.ann.run("pull locked");  // unreadable content is never overwritten
    if (pulled.code != 0 || pulled.human != "Workspace up to date.") {
      std::fprintf(stderr, "pull: code %d: %s\n", pulled.code, pulled.human.c_str());
      return 1;
    }
    // The server now holds "o2" while the synced base is still that of "o", so there is something
    // to pull; content that cannot be hashed is treated as a local change.
    const auto unreadable = team.ann.run("pull open.txt");
    if (unreadable.human != "refusing to pull: this would overwrite local changes to open.txt; pass -f to overwrite.") {
      std::fprintf(stderr, "pull open.txt: code %d: %s\n", unreadable.code, unreadable.human.c_str());
      return 1;
    }
    return as_expected ? 0 : 1;
  });
  // Access is restored before the checks, so that whatever walks the workspace afterwards can
  // enter the folder again.
  std::filesystem::permissions(locked, std::filesystem::perms::owner_all);
  EXPECT_EQ(rc, 0);
  EXPECT_TRUE(team.changelist(team.ann).del.empty());
}

TEST(Locks, HoldersByDisplayNameUnderTheTargets) {
  Team team;
  team.commit("docs/a.txt", "a");
  team.commit("docs2/b.txt", "b");
  team.world.state.set_lock(team.project, "docs/a.txt", "bob", "bob-dev", "bob-mac");
  team.world.state.set_lock(team.project, "docs2/b.txt", "ann", "ann-dev", "ann-pc");

  const auto all = team.ann.run("locks");
  EXPECT_EQ(all.code, 0);
  EXPECT_EQ(all.human, "docs/a.txt — Bob Example on bob-mac\ndocs2/b.txt — Ann Example on ann-pc");
  EXPECT_EQ(all.data[0], (Value{{"path", "docs/a.txt"}, {"holder", "bob"}, {"holderDisplayName", "Bob Example"},
                                {"deviceName", "bob-mac"}}));
  EXPECT_EQ(team.world.requests().back().header("x-project"), team.project);

  team.world.server.before(testserver::faults::on("GET", "/api/users", testserver::faults::error(500, "down")));
  const auto docs = team.ann.run("locks docs");
  EXPECT_EQ(docs.human, "docs/a.txt — bob on bob-mac");

  team.world.clear_requests();
  // No lock matches, so there is no holder to name and the user list is not asked for. The
  // requests were cleared just before because the earlier calls did ask for it.
  const auto none = team.ann.run("locks elsewhere");
  EXPECT_EQ(none.human, "No files are checked out.");
  EXPECT_EQ(none.data, Value::array());
  EXPECT_EQ(team.world.count("GET", "/api/users"), 0u);
  EXPECT_EQ(team.world.count("GET", "/api/depot/tree"), 0u);  // no snapshot
}

}  // namespace
}  // namespace tessary::test
