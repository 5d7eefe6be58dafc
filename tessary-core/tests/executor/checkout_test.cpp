// checkout against the test server: exclusive locks between users and devices, refusals that
// send nothing, a staged race, downloads of missing and merely old copies, and every lock given
// back when a later step fails.
#include <gtest/gtest.h>

#include "vcs_env.hpp"

namespace tessary::test {
namespace {

using testserver::faults::on;

struct ExecutorCheckout : ::testing::Test {
  Team team;
  ExecutorCheckout() {
    team.commit("a.txt", "one");
    team.commit("src/b.txt", "bee");
    team.commit("src/c.txt", "sea");
    ok(team.ann, "pull");
  }
};

TEST_F(ExecutorCheckout, LocksDownloadsWhatIsMissingAndMakesFilesWritable) {
  Actor& ann = team.ann;
  std::filesystem::remove(ann.workspace() / "src/c.txt");
  team.world.clear_requests();
  const auto out = ok(ann, "checkout src src/b.txt");
  EXPECT_EQ(out.human, "Checked out: src/b.txt, src/c.txt");
  EXPECT_EQ(json::compact(out.data), R"({"paths":["src/b.txt","src/c.txt"]})");
  EXPECT_EQ(out.changed_names(), (std::vector<std::string>{"files", "locks"}));
  EXPECT_EQ(holder(team, "src/b.txt"), "ann@" + device_name(ann));
  EXPECT_EQ(holder(team, "src/c.txt"), "ann@" + device_name(ann));
  EXPECT_EQ(Team::read(ann, "src/c.txt"), "sea");
  EXPECT_EQ(Team::mode(ann, "src/b.txt"), 0644u);
  EXPECT_EQ(Team::mode(ann, "src/c.txt"), 0644u);
  EXPECT_EQ(Team::mode(ann, "a.txt"), 0444u);
  EXPECT_EQ(team.world.count("GET", "/api/files/content"), 1u);
  EXPECT_EQ(team.world.count("GET", "/api/users"), 0u);  // asked only to name a holder
  EXPECT_EQ(team.manifest(ann).at("src/c.txt"), Team::hash_of("sea"));
  // Held already on this device: asked again and answered the same.
  EXPECT_EQ(ok(ann, "checkout src/b.txt").human, "Checked out: src/b.txt");

  team.world.clear_requests();
  Team::write(ann, "loose.txt", "never added");
  for (const char* line : {"checkout", "checkout loose.txt"}) {
    const auto nothing = ok(ann, line);
    EXPECT_EQ(nothing.human, "Nothing to check out.");
    EXPECT_EQ(nothing.data, json::Value::array());
  }
  EXPECT_EQ(team.world.count("POST", "/api/files/checkout"), 0u);
}

TEST_F(ExecutorCheckout, WithoutPathsItTakesTheLocallyModifiedFiles) {
  Team::write(team.ann, "a.txt", "edited without a lock");
  EXPECT_EQ(ok(team.ann, "checkout").human, "Checked out: a.txt");
  EXPECT_EQ(Team::read(team.ann, "a.txt"), "edited without a lock");
}

TEST_F(ExecutorCheckout, AnotherUsersOrDevicesLockRefusesBeforeAnyRequest) {
  Actor bob = team.member("bob");
  ok(bob, "pull");
  Actor ann2 = team.member("ann");  // ann's second device
  ok(ann2, "pull");
  ok(team.ann, "checkout a.txt src/c.txt");
  team.world.clear_requests();

  const auto refused = bob.run("checkout src a.txt");
  EXPECT_EQ(refused.code, 1);
  EXPECT_EQ(refused.human, "cannot check out 'a.txt': Checked out by Ann Example.");
  EXPECT_TRUE(refused.data.is_null());
  const auto deleting = bob.run("delete src");
  EXPECT_EQ(deleting.human, "cannot delete 'src/c.txt': Checked out by Ann Example.");
  Team::write(bob, "a.txt", "bob's edit");
  EXPECT_EQ(bob.run("submit a.txt -m x").human,
            "Nothing to submit. a.txt is checked out by ann \u2014 you can't submit it");
  const auto elsewhere = ann2.run("checkout a.txt");
  EXPECT_EQ(elsewhere.human, "cannot check out 'a.txt': Checked out by you on " + device_name(team.ann) + ".");
  EXPECT_EQ(team.world.count("POST", "/api/files/checkout"), 0u);
  EXPECT_EQ(team.world.count("POST", "/api/submit"), 0u);
  EXPECT_TRUE(Team::exists(bob, "src/c.txt"));
  EXPECT_EQ(Team::mode(bob, "src/b.txt"), 0444u);

  // Without the user list the holder is named by user name.
  team.world.server.before(on("GET", "/api/users", testserver::faults::error(500, "down")));
  EXPECT_EQ(bob.run("checkout a.txt").human, "cannot check out 'a.txt': Checked out by ann.");
}

TEST_F(ExecutorCheckout, ARaceLostOnTheServerChangesNothing) {
  Actor bob = team.member("bob");
  ok(bob, "pull");
  const auto manifest = team.manifest(bob);
  // Ann's lock lands between bob's snapshot and his lock request.
  team.world.server.before(on("POST", "/api/files/checkout",
                              [&] { team.world.state.set_lock(team.project, "src/b.txt", "ann", "dev-x", "laptop"); }));
  const auto lost = bob.run("checkout src");
  EXPECT_EQ(lost.code, 1);
  EXPECT_EQ(lost.human, "server error (409): src/b.txt is checked out by ann");
  EXPECT_EQ(holder(team, "src/c.txt"), std::nullopt);  // all or nothing
  EXPECT_EQ(Team::mode(bob, "src/c.txt"), 0444u);
  EXPECT_EQ(team.manifest(bob), manifest);
}

TEST_F(ExecutorCheckout, AFailedDownloadGivesEveryLockBack) {
  Actor& ann = team.ann;
  ok(ann, "checkout src/b.txt");  // held before: released too
  std::filesystem::remove(ann.workspace() / "src/c.txt");
  team.world.server.before(on("GET", "/api/files/content", testserver::faults::error(500, "disk"), {.path = "src/c.txt"}));
  const auto failed = ann.run("checkout src");
  EXPECT_EQ(failed.code, 1);
  EXPECT_EQ(failed.human,
            "checkout failed: failed to download content (src/c.txt: Server error (500).); the just-acquired "
            "lock(s) were released \u2014 re-running 'checkout' is safe.");
  EXPECT_TRUE(failed.changed.empty());
  EXPECT_EQ(lock_count(team), 0u);
  EXPECT_FALSE(Team::exists(ann, "src/c.txt"));

  // When the release fails as well, the locks are named as still held.
  team.world.server.before(on("GET", "/api/files/content", testserver::faults::error(500, "disk"), {.path = "src/c.txt"}));
  team.world.server.before(on("POST", "/api/files/release", testserver::faults::error(503, "busy")));
  const auto held = ann.run("checkout src");
  EXPECT_EQ(held.human,
            "checkout failed: failed to download content (src/c.txt: Server error (500).); the lock(s) on src/b.txt, "
            "src/c.txt are still held by you (releasing them also failed) \u2014 re-running 'checkout' is safe.");
  EXPECT_EQ(lock_count(team), 2u);
  EXPECT_EQ(ok(ann, "checkout src").human, "Checked out: src/b.txt, src/c.txt");  // the retry is safe
}

// A 2xx answer {"ok": false} grants or gives back nothing: the lock request's is the answer
// (nothing made writable, nothing recorded), and after a failed download the locks are named as
// still held.
TEST_F(ExecutorCheckout, AnAnswerOfOkFalseIsAFailure) {
  Actor& ann = team.ann;
  const auto manifest = team.manifest(ann);
  team.world.server.before(
      on("POST", "/api/files/checkout", testserver::Reply::json(200, R"({"ok":false,"error":"locks are frozen"})")));
  const auto refused = ann.run("checkout a.txt");
  EXPECT_EQ(refused.code, 1);
  EXPECT_EQ(refused.human, "locks are frozen");
  EXPECT_TRUE(refused.changed.empty());
  EXPECT_EQ(Team::mode(ann, "a.txt"), 0444u);
  EXPECT_EQ(team.manifest(ann), manifest);

  std::filesystem::remove(ann.workspace() / "src/c.txt");
  team.world.server.before(on("GET", "/api/files/content", testserver::faults::error(500, "disk"), {.path = "src/c.txt"}));
  team.world.server.before(on("POST", "/api/files/release", testserver::Reply::json(200, R"({"ok":false})")));
  const auto held = ann.run("checkout src");
  EXPECT_EQ(held.human,
            "checkout failed: failed to download content (src/c.txt: Server error (500).); the lock(s) on src/b.txt, "
            "src/c.txt are still held by you (releasing them also failed) \u2014 re-running 'checkout' is safe.");
  EXPECT_EQ(lock_count(team), 2u);
}

// Checking out a file marked for delete keeps it: the mark goes (and the folder's that holds it),
// so the next submit does not delete it on the server.
TEST_F(ExecutorCheckout, ACheckoutLiftsTheDeleteMark) {
  Actor& ann = team.ann;
  ok(ann, "delete src a.txt");
  EXPECT_EQ(ok(ann, "checkout src/b.txt").human, "Checked out: src/b.txt");
  EXPECT_EQ(Team::read(ann, "src/b.txt"), "bee");
  EXPECT_EQ(Team::mode(ann, "src/b.txt"), 0644u);
  EXPECT_EQ(team.changelist(ann), (config::Changelist{{}, {"a.txt", "src/c.txt"}, {}}));
  EXPECT_EQ(ok(ann, "submit -m x").human, "Submitted revision 4: 2 file(s).");
  EXPECT_EQ(head(team, "src/b.txt"), "bee");
  EXPECT_EQ(head(team, "src/c.txt"), std::nullopt);
}

// An old copy without local work is brought up to date; one with local work keeps its old base,
// so that its submit is refused as outdated rather than overwriting the teammate's revision.
TEST_F(ExecutorCheckout, OutdatedCopiesEitherWay) {
  Actor& ann = team.ann;
  team.commit("a.txt", "two");
  team.commit("src/b.txt", "bee 2");
  Team::write(ann, "src/b.txt", "ann's bee");
  ok(ann, "checkout a.txt src/b.txt");
  EXPECT_EQ(Team::read(ann, "a.txt"), "two");
  EXPECT_EQ(Team::mode(ann, "a.txt"), 0644u);
  EXPECT_EQ(team.manifest(ann).at("a.txt"), Team::hash_of("two"));
  EXPECT_EQ(Team::read(ann, "src/b.txt"), "ann's bee");
  EXPECT_EQ(team.manifest(ann).at("src/b.txt"), Team::hash_of("bee"));

  const auto refused = ann.run("submit -m x");
  EXPECT_EQ(refused.human, "cannot submit: src/b.txt is outdated; run 'pull src/b.txt' first.");
  EXPECT_EQ(head(team, "src/b.txt"), "bee 2");
  Team::write(ann, "a.txt", "three");
  EXPECT_EQ(ok(ann, "submit a.txt -m x").human, "Submitted revision 6: 1 file(s).");
}

}  // namespace
}  // namespace tessary::test
