// revert and delete against the test server.
#include <gtest/gtest.h>

#include "vcs_env.hpp"

namespace tessary::test {
namespace {

using testserver::faults::on;

struct ExecutorRevert : ::testing::Test {
  Team team;
  ExecutorRevert() {
    team.commit("a.txt", "one");
    team.commit("d/e/f.txt", "eff");
    team.commit("d/g.txt", "gee");
    ok(team.ann, "pull");
  }
};

TEST_F(ExecutorRevert, EachKindOfPendingWork) {
  Actor& ann = team.ann;
  EXPECT_EQ(ok(ann, "revert").human, "Nothing to revert.");
  Team::write(ann, "new.txt", "n");
  ok(ann, "add new.txt");
  ok(ann, "delete d/e");
  ok(ann, "checkout d/g.txt");
  Team::write(ann, "a.txt", "edited");

  // Local edits are in the way without -f; nothing changes.
  const auto refused = ann.run("revert");
  EXPECT_EQ(refused.code, 1);
  EXPECT_EQ(refused.human, "refusing to revert: this would discard local changes to a.txt; pass -f to overwrite.");
  EXPECT_TRUE(team.changelist(ann).add.contains("new.txt"));

  const auto out = ok(ann, "revert -f");
  EXPECT_EQ(out.human, "un-marked for add: new.txt; restored: d/e/f.txt; reverted: a.txt; released: d/g.txt");
  EXPECT_EQ(json::compact(out.data),
            R"({"alreadyDeleted":[],"released":["d/g.txt"],"restored":["d/e/f.txt"],"reverted":["a.txt"],)"
            R"("unmarkedAdd":["new.txt"]})");
  EXPECT_EQ(team.changelist(ann), config::Changelist{});  // the folder's delete mark went with its file
  EXPECT_EQ(Team::read(ann, "new.txt"), "n");             // never downloaded, stays on disk
  EXPECT_EQ(Team::read(ann, "a.txt"), "one");
  EXPECT_EQ(Team::read(ann, "d/e/f.txt"), "eff");
  for (const char* p : {"a.txt", "d/e/f.txt", "d/g.txt"}) EXPECT_EQ(Team::mode(ann, p), 0444u) << p;
  EXPECT_EQ(lock_count(team), 0u);
}

TEST_F(ExecutorRevert, AnUnchangedCheckoutNeedsNoForce) {
  ok(team.ann, "checkout a.txt");
  team.world.clear_requests();
  EXPECT_EQ(ok(team.ann, "revert a.txt").human, "released: a.txt");
  EXPECT_EQ(team.world.count("GET", "/api/files/content"), 0u);  // already the server's copy
  EXPECT_EQ(Team::mode(team.ann, "a.txt"), 0444u);
  EXPECT_EQ(holder(team, "a.txt"), std::nullopt);
}

// Checked-out work reverted with -f while one download fails: the others come back and are
// released; the failed one keeps its content, its lock and its delete mark.
TEST_F(ExecutorRevert, AFailingDownloadKeepsItsMarksAndLocks) {
  Actor& ann = team.ann;
  ok(ann, "checkout a.txt d/g.txt");
  Team::write(ann, "a.txt", "work a");
  Team::write(ann, "d/g.txt", "work g");
  std::filesystem::remove(ann.workspace() / "d/e/f.txt");  // vanished: marked for delete
  team.world.server.before(on("GET", "/api/files/content", testserver::faults::error(500, "x"), {.path = "d/g.txt", .times = 0}));
  team.world.server.before(on("GET", "/api/files/content", testserver::faults::error(500, "x"), {.path = "d/e/f.txt", .times = 0}));
  const auto out = ann.run("revert -f");
  EXPECT_EQ(out.code, 1);
  EXPECT_EQ(out.human,
            "revert: failed to restore d/e/f.txt, d/g.txt (Server error (500).); these paths stay marked in the "
            "changelist and any locks on them are kept \u2014 re-running 'revert' will retry them.");
  EXPECT_EQ(out.changed_names(), (std::vector<std::string>{"files", "locks"}));
  EXPECT_EQ(Team::read(ann, "a.txt"), "one");
  EXPECT_EQ(Team::mode(ann, "a.txt"), 0444u);
  EXPECT_EQ(holder(team, "a.txt"), std::nullopt);
  EXPECT_EQ(Team::read(ann, "d/g.txt"), "work g");
  EXPECT_EQ(Team::mode(ann, "d/g.txt"), 0644u);
  EXPECT_EQ(holder(team, "d/g.txt"), "ann@" + device_name(ann));
  EXPECT_EQ(team.changelist(ann).del, std::set<std::string>{"d/e/f.txt"});
}

TEST_F(ExecutorRevert, AFailedReleaseIsTheAnswer) {
  ok(team.ann, "checkout a.txt");
  team.world.server.before(on("POST", "/api/files/release", testserver::faults::error(401, "expired")));
  const auto out = team.ann.run("revert");
  EXPECT_EQ(out.code, 3);
  EXPECT_EQ(out.human, "reverted, but failed to release lock(s): authentication failed: expired");
  EXPECT_EQ(Team::mode(team.ann, "a.txt"), 0444u);

  // A release answered {"ok": false} released nothing either.
  ok(team.ann, "checkout a.txt");
  team.world.server.before(
      on("POST", "/api/files/release", testserver::Reply::json(200, R"({"ok":false,"error":"frozen"})")));
  const auto refused = team.ann.run("revert");
  EXPECT_EQ(refused.code, 1);
  EXPECT_EQ(refused.human, "reverted, but failed to release lock(s): frozen");
  EXPECT_TRUE(refused.changed.empty());
  EXPECT_EQ(holder(team, "a.txt"), "ann@" + device_name(team.ann));
}

// A delete the server made meanwhile brings nothing back: revert says so and only lifts the mark.
TEST_F(ExecutorRevert, ADeleteAlreadyMadeOnTheServerIsNotRestored) {
  Actor& ann = team.ann;
  ok(ann, "delete a.txt d/g.txt");
  team.commit("a.txt", std::nullopt);
  const auto out = ok(ann, "revert");
  EXPECT_EQ(out.human, "restored: d/g.txt; un-marked for delete (already deleted on the server): a.txt");
  EXPECT_EQ(json::compact(out.data),
            R"({"alreadyDeleted":["a.txt"],"released":[],"restored":["d/g.txt"],"reverted":[],"unmarkedAdd":[]})");
  EXPECT_FALSE(Team::exists(ann, "a.txt"));
  EXPECT_EQ(Team::read(ann, "d/g.txt"), "gee");
  EXPECT_EQ(team.changelist(ann), config::Changelist{});
}

using ExecutorDelete = ExecutorRevert;

TEST_F(ExecutorDelete, FilesAndFoldersAreRemovedAndMarked) {
  Actor& ann = team.ann;
  EXPECT_EQ(ann.run("delete").human, "specify a file or folder to delete.");
  Team::write(ann, "local/x.txt", "x");
  Team::write(ann, "local/y.txt", "y");
  ok(ann, "add local/x.txt");
  const auto out = ok(ann, "delete -f d d/g.txt a.txt local");  // local's files were never submitted
  EXPECT_EQ(out.human, "deleted: a.txt, d/e/f.txt, d/g.txt; deleted folder(s): d, local");
  EXPECT_EQ(json::compact(out.data), R"({"files":["a.txt","d/e/f.txt","d/g.txt"],"folders":["d","local"]})");
  EXPECT_EQ(out.changed_names(), std::vector<std::string>{"files"});
  EXPECT_FALSE(Team::exists(ann, "d"));
  EXPECT_FALSE(Team::exists(ann, "local"));
  EXPECT_EQ(team.changelist(ann), (config::Changelist{{}, {"a.txt", "d/e/f.txt", "d/g.txt"}, {"d"}}));
  EXPECT_EQ(head(team, "a.txt"), "one");  // nothing happens on the server until a submit
}

TEST_F(ExecutorDelete, RefusalsTouchNothing) {
  Actor& ann = team.ann;
  Team::write(ann, "loose.txt", "l");
  EXPECT_EQ(ann.run("delete a.txt loose.txt").human,
            "'loose.txt' was never added to the server; delete it directly (e.g. 'rm') instead.");
  EXPECT_EQ(ann.run("delete nowhere a.txt").human, "'nowhere' does not exist on the server or locally; nothing to delete.");
  EXPECT_EQ(ann.run("delete ../outside").code, 2);
  EXPECT_TRUE(Team::exists(ann, "a.txt"));
  EXPECT_EQ(team.changelist(ann), config::Changelist{});
  // A file already gone from disk is still marked.
  std::filesystem::remove(ann.workspace() / "d/g.txt");
  EXPECT_EQ(ok(ann, "delete d/g.txt").human, "deleted: d/g.txt");
}

// Files that exist nowhere else (never added, under a folder being deleted) and local edits are
// only given up with -f: each refusal names what it protects and changes nothing.
TEST_F(ExecutorDelete, LocalWorkIsKeptUnlessForced) {
  Actor& ann = team.ann;
  Team::write(ann, "d/e/my notes.txt", "private");
  Team::write(ann, "d/new.txt", "new");
  ok(ann, "add d/new.txt");  // marked for add, never submitted
  Team::write(ann, "scratch/y.txt", "y");
  Team::write(ann, "a.txt", "edited");
  ok(ann, "checkout d/g.txt");
  Team::write(ann, "d/g.txt", "checked-out work");
  const config::Changelist marks{{"d/new.txt"}, {}, {}};
  ASSERT_EQ(team.changelist(ann), marks);

  const std::string never = "refusing to delete: this would remove files that are not on the server: ";
  const std::string edits = "refusing to delete: this would discard local changes to ";
  const struct {
    std::string line;
    std::string text;
  } cases[] = {
      {"delete d", never + "d/e/my notes.txt, d/new.txt; pass -f to delete anyway."},
      {"delete d/e a.txt", never + "d/e/my notes.txt; pass -f to delete anyway."},
      {"delete scratch", never + "scratch/y.txt; pass -f to delete anyway."},
      {"delete d/e/f.txt a.txt d/g.txt", edits + "a.txt; pass -f to delete anyway."},
      {"delete d/g.txt", edits + "d/g.txt; pass -f to delete anyway."},
  };
  for (const auto& c : cases) {
    const auto out = ann.run(c.line);
    EXPECT_EQ(out.code, 1) << c.line;
    EXPECT_EQ(out.human, c.text);
    EXPECT_TRUE(out.data.is_null());
    EXPECT_TRUE(out.changed.empty());
    for (const char* p : {"a.txt", "d/e/f.txt", "d/e/my notes.txt", "d/g.txt", "d/new.txt", "scratch/y.txt"}) {
      EXPECT_TRUE(Team::exists(ann, p)) << c.line << ": " << p;
    }
    EXPECT_EQ(team.changelist(ann), marks) << c.line;
  }

  // Told to: everything goes, and the add marks under the removed folders with it.
  const auto out = ok(ann, "delete -f d a.txt scratch");
  EXPECT_EQ(out.human, "deleted: a.txt, d/e/f.txt, d/g.txt; deleted folder(s): d, scratch");
  for (const char* p : {"a.txt", "d", "scratch"}) EXPECT_FALSE(Team::exists(ann, p)) << p;
  EXPECT_EQ(team.changelist(ann), (config::Changelist{{}, {"a.txt", "d/e/f.txt", "d/g.txt"}, {"d"}}));
}

// Delete, submit and re-add, for a file and a folder.
TEST_F(ExecutorDelete, SubmittedDeletesAndReAdds) {
  Actor& ann = team.ann;
  Actor bob = team.member("bob");
  ok(bob, "pull");
  ok(ann, "delete a.txt d");
  EXPECT_EQ(ok(ann, "submit -m gone").human, "Submitted revision 4: 3 file(s).");
  EXPECT_EQ(ok(ann, "status").data, json::Value::array());
  EXPECT_EQ(team.changelist(ann), config::Changelist{});
  EXPECT_EQ(team.manifest(ann), config::SyncedManifest{});
  EXPECT_EQ(head(team, "d/g.txt"), std::nullopt);

  Team::write(ann, "a.txt", "back again");
  Team::write(ann, "d/e/f.txt", "new eff");
  ok(ann, "add a.txt d");
  EXPECT_EQ(ok(ann, "submit -m back").human, "Submitted revision 5: 2 file(s).");
  EXPECT_EQ(head(team, "a.txt"), "back again");
  EXPECT_EQ(head(team, "d/e/f.txt"), "new eff");

  // The teammate's pull follows both revisions.
  ok(bob, "pull");
  EXPECT_EQ(Team::read(bob, "a.txt"), "back again");
  EXPECT_EQ(Team::read(bob, "d/e/f.txt"), "new eff");
}

}  // namespace
}  // namespace tessary::test
