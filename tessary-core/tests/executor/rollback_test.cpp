// rollback against the test server: the local copy, synced base and pending marks follow the
// server's new revision; local work is guarded; the server's refusals and both reply shapes.
#include <gtest/gtest.h>

#include "vcs_env.hpp"

namespace tessary::test {
namespace {

using testserver::faults::on;

struct ExecutorRollback : ::testing::Test {
  Team team;
  ExecutorRollback() {
    team.commit("a.txt", "one");  // r1
    team.commit("b.txt", "bee");  // r2
    team.commit("a.txt", "two");  // r3
    ok(team.ann, "pull");
  }
};

TEST_F(ExecutorRollback, TheLocalCopyFollowsTheServer) {
  Actor& ann = team.ann;
  const auto out = ok(ann, "rollback a.txt 1");
  EXPECT_EQ(out.human, "Rolled back a.txt to revision 1 (now revision 4).");
  EXPECT_EQ(json::compact(out.data), R"({"change":"edited","path":"a.txt","requestedRevision":1,"revision":4})");
  EXPECT_EQ(out.changed_names(), (std::vector<std::string>{"files", "locks"}));
  EXPECT_EQ(head(team, "a.txt"), "one");
  EXPECT_EQ(Team::read(ann, "a.txt"), "one");
  EXPECT_EQ(Team::mode(ann, "a.txt"), 0444u);
  EXPECT_EQ(team.manifest(ann).at("a.txt"), Team::hash_of("one"));

  // Same content again: the server refuses and nothing changes.
  const auto same = ann.run("rollback a.txt 1");
  EXPECT_EQ(same.code, 1);
  EXPECT_EQ(same.human, "cannot roll back a.txt: already at that content.");
  EXPECT_EQ(revision(team), 4u);

  // To a revision before the file existed: deleted there and here.
  const auto before = ok(ann, "rollback b.txt 1");
  EXPECT_EQ(before.human, "Rolled back b.txt to revision 1 (now revision 5).");
  EXPECT_EQ(before.data["change"], "deleted");
  EXPECT_FALSE(Team::exists(ann, "b.txt"));
  EXPECT_FALSE(team.manifest(ann).contains("b.txt"));
  EXPECT_EQ(ok(ann, "status").data, json::Value::array());
  // And back: added again.
  EXPECT_EQ(ok(ann, "rollback b.txt 2").data["change"], "added");
  EXPECT_EQ(Team::read(ann, "b.txt"), "bee");
}

TEST_F(ExecutorRollback, LocalEditsAreGuardedUnlessForced) {
  Actor& ann = team.ann;
  Team::write(ann, "a.txt", "mine");
  team.world.clear_requests();
  const auto refused = ann.run("rollback a.txt 1");
  EXPECT_EQ(refused.code, 1);
  EXPECT_EQ(refused.human, "refusing to roll back: this would overwrite local changes to a.txt; pass -f to overwrite.");
  EXPECT_EQ(team.world.count("POST", "/api/rollback"), 0u);
  EXPECT_EQ(ok(ann, "rollback -f a.txt 1").human, "Rolled back a.txt to revision 1 (now revision 4).");
  EXPECT_EQ(Team::read(ann, "a.txt"), "one");
}

TEST_F(ExecutorRollback, AFileCheckedOutByAnotherUserIsRefusedByTheServer) {
  Actor bob = team.member("bob");
  ok(bob, "pull");
  ok(bob, "checkout a.txt");
  const auto out = team.ann.run("rollback a.txt 1");
  EXPECT_EQ(out.code, 1);
  EXPECT_EQ(out.human, "cannot roll back a.txt: locked by bob.");
  EXPECT_EQ(head(team, "a.txt"), "two");
}

// The marks that would undo the rollback at the next submit are cleared once the server accepted.
TEST_F(ExecutorRollback, PendingMarksOfTheFileAreCleared) {
  Actor& ann = team.ann;
  ok(ann, "delete b.txt");
  EXPECT_EQ(ann.run("rollback b.txt 2").code, 1);  // same content: refused, the mark stays
  EXPECT_TRUE(team.changelist(ann).del.contains("b.txt"));
  EXPECT_EQ(ok(ann, "rollback -f a.txt 1").human, "Rolled back a.txt to revision 1 (now revision 4).");
  team.commit("c/d.txt", "dee");   // r5
  team.commit("c/d.txt", "dee2");  // r6
  ok(ann, "pull");
  ok(ann, "delete c");
  EXPECT_EQ(ok(ann, "rollback c/d.txt 5").human, "Rolled back c/d.txt to revision 5 (now revision 7).");
  EXPECT_EQ(Team::read(ann, "c/d.txt"), "dee");
  const auto cl = team.changelist(ann);
  EXPECT_FALSE(cl.del.contains("c/d.txt"));
  EXPECT_FALSE(cl.del_folders.contains("c"));
  EXPECT_TRUE(cl.del.contains("b.txt"));
  // The next submit deletes b.txt and leaves the restored file alone.
  ok(ann, "submit -m x");
  EXPECT_EQ(head(team, "c/d.txt"), "dee");
  EXPECT_EQ(head(team, "b.txt"), std::nullopt);
}

TEST_F(ExecutorRollback, ReplyShapesAndAFailedDownload) {
  Actor& ann = team.ann;
  // The other reply shape: no `ok`, a `change` object and the revision inside an object.
  const json::Value other{{"change", {{"change", "edited"}, {"hash", Team::hash_of("two")}, {"size", 3}}},
                          {"revision", {{"revision", 9}}}};
  team.world.server.before(on("POST", "/api/rollback", testserver::Reply::json(200, other.dump())));
  EXPECT_EQ(ok(ann, "rollback a.txt 1").human, "Rolled back a.txt to revision 1 (now revision 9).");
  team.world.server.before(on("POST", "/api/rollback", testserver::Reply::json(200, R"({"ok":true})")));
  const auto bare = ok(ann, "rollback a.txt 1");
  EXPECT_EQ(bare.human, "Rolled back a.txt to revision 1.");
  EXPECT_TRUE(bare.data["revision"].is_null());
  team.world.server.before(on("POST", "/api/rollback", testserver::Reply::json(200, R"({"ok":false})")));
  EXPECT_EQ(ann.run("rollback a.txt 1").human, "cannot roll back a.txt: rollback refused.");

  team.world.server.before(on("GET", "/api/files/content", testserver::faults::error(500, "x"), {.path = "a.txt"}));
  const auto failed = ann.run("rollback a.txt 1");
  EXPECT_EQ(failed.code, 1);
  EXPECT_EQ(failed.human,
            "rolled back a.txt on the server, but failed to update the local copy (a.txt: Server error (500).); run "
            "'pull -f a.txt'.");
  EXPECT_TRUE(failed.changed.empty());
  EXPECT_EQ(head(team, "a.txt"), "one");
  EXPECT_EQ(team.manifest(ann).at("a.txt"), Team::hash_of("two"));  // not saved
}

}  // namespace
}  // namespace tessary::test
