// One long day of two users on three devices (ann on a laptop and a desk, bob), chaining first
// sync, check-outs, an outdated edit, delete and re-add, and rollback; after every step the files
// and their modes, each workspace's changelist and manifest, and the server's locks are checked.
// A second day puts deletes against local work, a pending add and a teammate's lock; a third has
// a submit whose answer is lost and commands of one workspace run at the same time.
#include <gtest/gtest.h>

#include <map>

#include "concurrency_env.hpp"
#include "vcs_env.hpp"

namespace tessary::test {
namespace {

// path -> (content, mode) of every file in a workspace.
using Files = std::map<std::string, std::pair<std::string, unsigned>>;

Files files_of(const Actor& a) {
  Files out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(a.workspace())) {
    if (!e.is_regular_file()) continue;
    const auto rel = e.path().lexically_relative(a.workspace()).generic_string();
    out[rel] = {read_raw(e.path()), mode_of(e.path())};
  }
  return out;
}

struct Day {
  Team team;
  Actor& laptop = team.ann;
  Actor desk = team.member("ann");
  Actor bob = team.member("bob");

  std::string id(const Actor& a) const { return config::DeviceIdentity::load_or_create(a.dirs())->device_id; }

  // What one workspace must look like: files, marks, and synced bases given as contents.
  void expect(const Actor& a, const Files& files, const config::Changelist& marks,
              const std::map<std::string, std::string>& synced, const std::string& step) {
    SCOPED_TRACE(step);
    EXPECT_EQ(files_of(a), files);
    EXPECT_EQ(team.changelist(a), marks);
    config::SyncedManifest manifest;
    for (const auto& [path, bytes] : synced) manifest[path] = Team::hash_of(bytes);
    EXPECT_EQ(team.manifest(a), manifest);
  }
  // The server's locks: path -> the device holding it.
  void expect_locks(const std::map<std::string, const Actor*>& want, const std::string& step) {
    SCOPED_TRACE(step);
    std::map<std::string, std::string> got, expected;
    for (const auto& [path, lock] : server_of(team).locks) got[path] = lock.user + "/" + lock.device_id;
    for (const auto& [path, a] : want) expected[path] = a->user() + "/" + id(*a);
    EXPECT_EQ(got, expected);
  }
};

TEST(ExecutorTeamScript, TwoUsersThreeDevicesLoseNothing) {
  Day d;
  Team& team = d.team;
  team.commit("a.txt", "a1");      // r1
  team.commit("lib/b.txt", "b1");  // r2
  team.commit("lib/c.txt", "c1");  // r3
  const Files synced{{"a.txt", {"a1", 0444}}, {"lib/b.txt", {"b1", 0444}}, {"lib/c.txt", {"c1", 0444}}};
  const std::map<std::string, std::string> bases{{"a.txt", "a1"}, {"lib/b.txt", "b1"}, {"lib/c.txt", "c1"}};

  // 1. First sync on every device.
  for (Actor* a : {&d.laptop, &d.desk, &d.bob}) {
    ok(*a, "pull");
    d.expect(*a, synced, {}, bases, "first sync of " + a->user());
  }
  d.expect_locks({}, "first sync");

  // 2. The laptop checks a.txt out; the desk, same user, is refused without a request.
  ok(d.laptop, "checkout a.txt");
  Files laptop = synced;
  laptop["a.txt"].second = 0644;
  d.expect(d.laptop, laptop, {}, bases, "laptop checkout");
  team.world.clear_requests();
  EXPECT_EQ(d.desk.run("checkout a.txt").human,
            "cannot check out 'a.txt': Checked out by you on " + device_name(d.laptop) + ".");
  EXPECT_EQ(team.world.count("POST", "/api/files/checkout"), 0u);
  d.expect(d.desk, synced, {}, bases, "desk refused");
  d.expect_locks({{"a.txt", &d.laptop}}, "laptop holds a.txt");

  // 3. Bob edits lib/b.txt without a lock; the laptop checks it out, edits and submits first.
  Team::write(d.bob, "lib/b.txt", "b-bob");
  ok(d.laptop, "checkout lib/b.txt");
  Team::write(d.laptop, "lib/b.txt", "b-ann");
  EXPECT_EQ(ok(d.laptop, "submit lib -m \"ann's b\"").human, "Submitted revision 4: 1 file(s).");
  laptop["lib/b.txt"] = {"b-ann", 0444};
  auto laptop_bases = bases;
  laptop_bases["lib/b.txt"] = "b-ann";
  d.expect(d.laptop, laptop, {}, laptop_bases, "laptop submitted b");
  d.expect_locks({{"a.txt", &d.laptop}}, "b checked in, a still held");

  // 4. Bob's copy is outdated with his edit in it: submit and pull refuse, pull -f takes the
  //    server's copy.
  Files bob = synced;
  bob["lib/b.txt"] = {"b-bob", 0644};
  EXPECT_EQ(d.bob.run("submit lib/b.txt -m x").human,
            "Nothing to submit. lib/b.txt changed on the server since you last synced \u2014 run 'pull lib/b.txt' first");
  EXPECT_EQ(d.bob.run("pull").code, 1);
  d.expect(d.bob, bob, {}, bases, "bob refused twice");
  ok(d.bob, "pull -f");
  bob["lib/b.txt"] = {"b-ann", 0444};
  d.expect(d.bob, bob, {}, laptop_bases, "bob forced pull");
  ok(d.desk, "pull");
  d.expect(d.desk, bob, {}, laptop_bases, "desk pulled");

  // 5. Bob deletes the folder and submits; then re-adds one file of it.
  EXPECT_EQ(ok(d.bob, "delete lib").human, "deleted: lib/b.txt, lib/c.txt; deleted folder(s): lib");
  d.expect(d.bob, {{"a.txt", {"a1", 0444}}}, {{}, {"lib/b.txt", "lib/c.txt"}, {"lib"}}, laptop_bases, "bob deleted lib");
  EXPECT_EQ(ok(d.bob, "submit -m cleanup").human, "Submitted revision 5: 2 file(s).");
  d.expect(d.bob, {{"a.txt", {"a1", 0444}}}, {}, {{"a.txt", "a1"}}, "lib deleted on the server");
  Team::write(d.bob, "lib/c.txt", "c2");
  ok(d.bob, "add lib");
  d.expect(d.bob, {{"a.txt", {"a1", 0444}}, {"lib/c.txt", {"c2", 0644}}}, {{"lib/c.txt"}, {}, {}}, {{"a.txt", "a1"}},
           "bob re-added c");
  EXPECT_EQ(ok(d.bob, "submit -m again").human, "Submitted revision 6: 1 file(s).");
  const Files bob_now{{"a.txt", {"a1", 0444}}, {"lib/c.txt", {"c2", 0444}}};
  d.expect(d.bob, bob_now, {}, {{"a.txt", "a1"}, {"lib/c.txt", "c2"}}, "bob submitted c");
  d.expect_locks({{"a.txt", &d.laptop}}, "after bob's revisions");

  // 6. The desk rolls lib/b.txt back to the laptop's revision: it comes back on the server and
  //    into the desk's workspace.
  EXPECT_EQ(ok(d.desk, "rollback lib/b.txt 4").human, "Rolled back lib/b.txt to revision 4 (now revision 7).");
  EXPECT_EQ(head(team, "lib/b.txt"), "b-ann");
  ok(d.desk, "pull");
  const Files desk_now{{"a.txt", {"a1", 0444}}, {"lib/b.txt", {"b-ann", 0444}}, {"lib/c.txt", {"c2", 0444}}};
  const std::map<std::string, std::string> now_bases{{"a.txt", "a1"}, {"lib/b.txt", "b-ann"}, {"lib/c.txt", "c2"}};
  d.expect(d.desk, desk_now, {}, now_bases, "desk rolled back and pulled");

  // 7. The laptop gives a.txt back unchanged and catches up; everyone agrees.
  EXPECT_EQ(ok(d.laptop, "revert a.txt").human, "released: a.txt");
  d.expect_locks({}, "no locks left");
  ok(d.laptop, "pull");
  d.expect(d.laptop, desk_now, {}, now_bases, "laptop caught up");
  ok(d.bob, "pull");
  d.expect(d.bob, desk_now, {}, now_bases, "bob caught up");
  EXPECT_EQ(revision(team), 7u);
}

// Deletes between two users: files that exist nowhere else and local edits are kept unless the
// delete is forced, a teammate's lock holds even then, and a checkout takes a file back from its
// delete mark.
TEST(ExecutorTeamScript, DeletesLoseNothingUnlessForced) {
  Day d;
  Team& team = d.team;
  team.commit("a.txt", "a1");
  team.commit("lib/b.txt", "b1");
  team.commit("lib/c.txt", "c1");
  const Files synced{{"a.txt", {"a1", 0444}}, {"lib/b.txt", {"b1", 0444}}, {"lib/c.txt", {"c1", 0444}}};
  const std::map<std::string, std::string> bases{{"a.txt", "a1"}, {"lib/b.txt", "b1"}, {"lib/c.txt", "c1"}};
  for (Actor* a : {&d.laptop, &d.bob}) ok(*a, "pull");

  // 1. The laptop edits a.txt under its lock; bob has notes and a pending add in lib.
  ok(d.laptop, "checkout a.txt");
  Team::write(d.laptop, "a.txt", "a-ann");
  Team::write(d.bob, "lib/notes.txt", "bob's notes");
  Team::write(d.bob, "lib/new.txt", "new");
  ok(d.bob, "add lib/new.txt");
  Files bob = synced;
  bob["lib/notes.txt"] = {"bob's notes", 0644};
  bob["lib/new.txt"] = {"new", 0644};
  const config::Changelist bob_marks{{"lib/new.txt"}, {}, {}};
  d.expect(d.bob, bob, bob_marks, bases, "bob's work in lib");

  // 2. Bob's delete of lib names what exists nowhere else; a.txt is the laptop's, forced or not.
  EXPECT_EQ(d.bob.run("delete lib").human,
            "refusing to delete: this would remove files that are not on the server: lib/new.txt, lib/notes.txt; pass "
            "-f to delete anyway.");
  EXPECT_EQ(d.bob.run("delete -f a.txt").human, "cannot delete 'a.txt': Checked out by Ann Example.");
  d.expect(d.bob, bob, bob_marks, bases, "bob refused");

  // 3. Forced, lib goes with the notes and the add mark; the submit deletes it on the server.
  EXPECT_EQ(ok(d.bob, "delete -f lib").human, "deleted: lib/b.txt, lib/c.txt; deleted folder(s): lib");
  d.expect(d.bob, {{"a.txt", {"a1", 0444}}}, {{}, {"lib/b.txt", "lib/c.txt"}, {"lib"}}, bases, "bob deleted lib");
  EXPECT_EQ(ok(d.bob, "submit -m cleanup").human, "Submitted revision 4: 2 file(s).");
  d.expect(d.bob, {{"a.txt", {"a1", 0444}}}, {}, {{"a.txt", "a1"}}, "lib deleted on the server");
  EXPECT_EQ(head(team, "lib/b.txt"), std::nullopt);

  // 4. The laptop's edit is kept from a plain delete; forced, a.txt is marked; a checkout brings
  //    the server's copy back and lifts the mark, so the next submit deletes nothing.
  Files laptop = synced;
  laptop["a.txt"] = {"a-ann", 0644};
  EXPECT_EQ(d.laptop.run("delete a.txt").human,
            "refusing to delete: this would discard local changes to a.txt; pass -f to delete anyway.");
  d.expect(d.laptop, laptop, {}, bases, "laptop refused");
  EXPECT_EQ(ok(d.laptop, "delete -f a.txt").human, "deleted: a.txt");
  laptop.erase("a.txt");
  d.expect(d.laptop, laptop, {{}, {"a.txt"}, {}}, bases, "laptop deleted a.txt");
  EXPECT_EQ(ok(d.laptop, "checkout a.txt").human, "Checked out: a.txt");
  laptop["a.txt"] = {"a1", 0644};
  d.expect(d.laptop, laptop, {}, bases, "laptop took a.txt back");
  d.expect_locks({{"a.txt", &d.laptop}}, "the laptop still holds a.txt");
  EXPECT_EQ(ok(d.laptop, "submit -m none").human, "Nothing to submit.");
  EXPECT_EQ(head(team, "a.txt"), "a1");
  EXPECT_EQ(revision(team), 4u);
}

TEST(ExecutorTeamScript, LostAnswersAndCommandsAtOnceLoseNothing) {
  Day d;
  Team& team = d.team;
  team.commit("a.txt", "a1");      // r1
  team.commit("lib/b.txt", "b1");  // r2
  for (Actor* a : {&d.laptop, &d.desk, &d.bob}) ok(*a, "pull");

  // 1. The laptop's submit of an edit and an add reaches the server, its answer never the laptop:
  //    nothing is recorded, until the laptop's next command catches up with the revision.
  ok(d.laptop, "checkout a.txt");
  Team::write(d.laptop, "a.txt", "a-laptop");
  Team::write(d.laptop, "n.txt", "n");
  ok(d.laptop, "add n.txt");
  team.world.server.before(testserver::faults::answer_lost(team.world.state, "POST", "/api/submit"));
  EXPECT_EQ(d.laptop.run("submit -m lost").code, 4);
  EXPECT_EQ(revision(team), 3u);
  EXPECT_EQ(head(team, "n.txt"), "n");
  Files laptop{{"a.txt", {"a-laptop", 0644}}, {"lib/b.txt", {"b1", 0444}}, {"n.txt", {"n", 0644}}};
  d.expect(d.laptop, laptop, {{"n.txt"}, {}, {}}, {{"a.txt", "a1"}, {"lib/b.txt", "b1"}}, "answer lost");
  EXPECT_EQ(ok(d.laptop, "status").human, "Workspace up to date.");
  const std::map<std::string, std::string> after_lost{{"a.txt", "a-laptop"}, {"lib/b.txt", "b1"}, {"n.txt", "n"}};
  d.expect(d.laptop, laptop, {}, after_lost, "caught up");
  d.expect_locks({}, "the lost submit checked a.txt in");

  // 2. Bob takes the revision, edits a.txt and deletes n.txt. The laptop's next submit sends only
  //    its own new file, and its pull takes bob's edit without -f.
  ok(d.bob, "pull");
  ok(d.bob, "checkout a.txt");
  Team::write(d.bob, "a.txt", "a-bob");
  ok(d.bob, "delete n.txt");
  EXPECT_EQ(ok(d.bob, "submit -m bob").human, "Submitted revision 4: 2 file(s).");
  Team::write(d.laptop, "x.txt", "x");
  ok(d.laptop, "add x.txt");
  EXPECT_EQ(ok(d.laptop, "submit -m mine").human, "Submitted revision 5: 1 file(s).");
  EXPECT_EQ(head(team, "n.txt"), std::nullopt);
  ok(d.laptop, "pull");
  EXPECT_EQ(Team::read(d.laptop, "a.txt"), "a-bob");
  EXPECT_EQ(team.changelist(d.laptop), config::Changelist{});

  // 3. On the desk a submit starts while a pull downloads, then two submits start together: each
  //    waits for the one before it, and every one's records survive.
  ok(d.desk, "checkout lib/b.txt");
  Team::write(d.desk, "lib/b.txt", "b-desk");
  {
    Gate gate;
    Waits waits;
    team.world.server.before(testserver::faults::on("GET", "/api/files/content", gate.action(), {.path = "a.txt"}));
    auto pull = waits.start(d.desk, "pull");
    ASSERT_TRUE(gate.wait_reached());
    auto submit = waits.start(d.desk, "submit -m desk");
    EXPECT_TRUE(waits.command_waits());
    gate.open();
    EXPECT_EQ(pull.get().code, 0);
    EXPECT_EQ(submit.get().human, "Submitted revision 6: 1 file(s).");
  }
  Team::write(d.desk, "y.txt", "y");
  Team::write(d.desk, "z.txt", "z");
  ok(d.desk, "add y.txt z.txt");
  {
    Gate gate;
    Waits waits;
    team.world.server.before(testserver::faults::on("POST", "/api/submit", gate.action()));
    auto first = waits.start(d.desk, "submit y.txt -m y");
    ASSERT_TRUE(gate.wait_reached());
    auto second = waits.start(d.desk, "submit z.txt -m z");
    EXPECT_TRUE(waits.command_waits());
    gate.open();
    EXPECT_EQ(first.get().human, "Submitted revision 7: 1 file(s).");
    EXPECT_EQ(second.get().human, "Submitted revision 8: 1 file(s).");
  }
  const Files end{{"a.txt", {"a-bob", 0444}}, {"lib/b.txt", {"b-desk", 0444}}, {"n.txt", {"n", 0644}},
                  {"x.txt", {"x", 0444}},     {"y.txt", {"y", 0444}},          {"z.txt", {"z", 0444}}};
  const std::map<std::string, std::string> end_bases{{"a.txt", "a-bob"}, {"lib/b.txt", "b-desk"}, {"x.txt", "x"},
                                                     {"y.txt", "y"},     {"z.txt", "z"}};
  Files desk = end;
  desk.erase("n.txt");
  d.expect(d.desk, desk, {}, end_bases, "desk: a pull and a submit, then two submits, at once");

  // 4. Everyone catches up and agrees.
  ok(d.laptop, "pull");
  ok(d.bob, "pull");
  // A pull leaves files the server deleted as they are: the laptop keeps its copy of n.txt.
  auto laptop_bases = end_bases;
  laptop_bases["n.txt"] = "n";
  d.expect(d.laptop, end, {}, laptop_bases, "laptop caught up");
  Files bob_end = end;
  bob_end.erase("n.txt");
  d.expect(d.bob, bob_end, {}, end_bases, "bob caught up");
  d.expect_locks({}, "no locks left");
  EXPECT_EQ(revision(team), 8u);
}

}  // namespace
}  // namespace tessary::test
