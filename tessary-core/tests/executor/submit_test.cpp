// submit against the test server: what is chosen and sent, the refusals before any upload, the
// server's own guards, partial acceptance and an interrupted upload.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "state/state_store.hpp"
#include "vcs_env.hpp"

namespace tessary::test {
namespace {

using testserver::faults::on;

TEST(ExecutorSubmit, AddsEditsAndDeletesBecomeOneRevision) {
  Team team;
  team.commit("b.txt", "bee");
  team.commit("c.txt", "sea");
  Actor& ann = team.ann;
  ok(ann, "pull");
  ASSERT_EQ(ann.run("checkout b.txt").code, 0);
  Team::write(ann, "b.txt", "bee 2");
  Team::write(ann, "a.txt", "new");
  ok(ann, "add a.txt");
  ASSERT_EQ(ann.run("delete c.txt").code, 0);
  const auto before = revision(team);
  team.world.clear_requests();

  auto ctx = ann.context();
  std::vector<transfer::TransferProgress> events;  // the engine reports under its own lock
  ctx.progress = [&](transfer::TransferProgress e) { events.push_back(std::move(e)); };
  const auto out = ann.run("submit -m \"first change\"", ctx);
  ASSERT_EQ(out.code, 0) << show(out);
  EXPECT_EQ(out.human, "Submitted revision 3: 3 file(s).");
  EXPECT_EQ(revision(team), before + 1);
  EXPECT_EQ(json::compact(out.data),
            R"({"conflicts":[],"revision":3,"submitted":["a.txt","b.txt","c.txt"],"submittedFolders":[]})");
  EXPECT_EQ(out.changed_names(), (std::vector<std::string>{"files", "locks"}));
  EXPECT_EQ(head(team, "a.txt"), "new");
  EXPECT_EQ(head(team, "b.txt"), "bee 2");
  EXPECT_EQ(head(team, "c.txt"), std::nullopt);
  EXPECT_EQ(lock_count(team), 0u);  // the submit checked b.txt in

  EXPECT_EQ(team.changelist(ann), config::Changelist{});
  EXPECT_EQ(team.manifest(ann), (config::SyncedManifest{{"a.txt", Team::hash_of("new")}, {"b.txt", Team::hash_of("bee 2")}}));
  EXPECT_EQ(Team::mode(ann, "a.txt"), 0444u);
  EXPECT_EQ(Team::mode(ann, "b.txt"), 0444u);
  // Two uploads, one revision request with the base of the edit and the delete.
  EXPECT_EQ(team.world.count("POST", "/api/files/upload"), 2u);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].kind, "upload");
  EXPECT_EQ(events[1].done, 2u);
  EXPECT_EQ(events[1].bytes_total, 8u);
  ASSERT_EQ(team.world.count("POST", "/api/submit"), 1u);
  for (const auto& r : team.world.requests()) {
    if (r.path != "/api/submit") continue;
    const auto body = json::Value::parse(r.body);
    EXPECT_EQ(body["description"], "first change");
    EXPECT_EQ(body["changes"][1], (json::Value{{"path", "b.txt"}, {"change", "edited"}, {"hash", Team::hash_of("bee 2")},
                                              {"baseHash", Team::hash_of("bee")}}));
    EXPECT_EQ(body["changes"][2], (json::Value{{"path", "c.txt"}, {"change", "deleted"}, {"baseHash", Team::hash_of("sea")}}));
  }
}

// A submit whose answer never arrives leaves its revision on the server and the records as they
// were; the next command of the workspace catches up with it, and nothing later is refused or
// undone because of it.
// Edits alone carry no marks: their submit writes the synced bases and leaves the changelist's
// file as it was; a submit that clears a mark writes it.
TEST(ExecutorSubmit, TheChangelistIsWrittenOnlyWhenItChanges) {
  Team team;
  team.commit("b.txt", "bee");
  Actor& ann = team.ann;
  ok(ann, "pull");
  ASSERT_TRUE(config::save_changelist(ann.dirs(), team.key(ann), config::Changelist{}));
  const auto file = state_store::state_file_path(ann.dirs(), "changelist::" + team.key(ann));
  const auto inode = [&] {
    struct stat st {};
    return ::stat(file.c_str(), &st) == 0 ? st.st_ino : ino_t{0};
  };
  const ino_t before = inode();
  ASSERT_NE(before, ino_t{0});
  Team::write(ann, "b.txt", "bee 2");
  EXPECT_EQ(ok(ann, "submit -m edit").human, "Submitted revision 2: 1 file(s).");
  EXPECT_EQ(inode(), before);
  EXPECT_EQ(team.manifest(ann).at("b.txt"), Team::hash_of("bee 2"));

  Team::write(ann, "a.txt", "new");
  ok(ann, "add a.txt");
  const ino_t marked = inode();
  EXPECT_EQ(ok(ann, "submit -m add").human, "Submitted revision 3: 1 file(s).");
  EXPECT_NE(inode(), marked);
  EXPECT_EQ(team.changelist(ann), config::Changelist{});
}

TEST(ExecutorSubmit, ALostAnswerIsCaughtUpByTheNextCommand) {
  Team team;
  team.commit("b.txt", "bee");
  team.commit("c.txt", "sea");
  team.commit("lib/d.txt", "dee");
  Actor& ann = team.ann;
  Actor bob = team.member("bob");
  ok(ann, "pull");
  ok(ann, "checkout b.txt");
  Team::write(ann, "b.txt", "bee 2");
  Team::write(ann, "a.txt", "new");
  ok(ann, "add a.txt");
  ok(ann, "delete c.txt");
  ok(ann, "delete lib");
  const auto marked = team.changelist(ann);
  team.world.server.before(testserver::faults::answer_lost(team.world.state, "POST", "/api/submit"));

  const auto lost = ann.run("submit -m lost");
  EXPECT_EQ(lost.code, 4) << show(lost);
  EXPECT_EQ(revision(team), 4u);
  EXPECT_EQ(head(team, "a.txt"), "new");
  EXPECT_EQ(head(team, "b.txt"), "bee 2");
  EXPECT_EQ(head(team, "c.txt"), std::nullopt);
  EXPECT_EQ(head(team, "lib/d.txt"), std::nullopt);
  EXPECT_EQ(team.changelist(ann), marked);  // nothing was recorded

  const auto st = ann.run("status");
  EXPECT_EQ(st.human, "Workspace up to date.");
  EXPECT_EQ(st.changed_names(), std::vector<std::string>{"files"});
  EXPECT_EQ(team.changelist(ann), config::Changelist{});
  EXPECT_EQ(team.manifest(ann), (config::SyncedManifest{{"a.txt", Team::hash_of("new")}, {"b.txt", Team::hash_of("bee 2")}}));

  // Bob edits b.txt and deletes a.txt; ann's next submit leaves a.txt deleted, and her pull takes
  // his b.txt without -f.
  ok(bob, "pull");
  ok(bob, "checkout b.txt");
  Team::write(bob, "b.txt", "bee 3");
  ok(bob, "delete a.txt");
  ok(bob, "submit -m theirs");
  Team::write(ann, "e.txt", "e");
  ok(ann, "add e.txt");
  EXPECT_EQ(ok(ann, "submit -m unrelated").data["submitted"], json::Value::array({"e.txt"}));
  EXPECT_EQ(head(team, "a.txt"), std::nullopt);
  ok(ann, "pull");
  EXPECT_EQ(Team::read(ann, "b.txt"), "bee 3");
}

TEST(ExecutorSubmit, NothingToSubmitAndHintsForTargets) {
  Team team;
  team.commit("a.txt", "one");
  team.commit("b.txt", "two");
  Actor& ann = team.ann;
  ok(ann, "pull");
  Actor bob = team.member("bob");
  ok(bob, "pull");
  ASSERT_EQ(bob.run("checkout b.txt").code, 0);
  team.commit("a.txt", "newer");  // a teammate's change: ann's copy is outdated
  team.world.clear_requests();

  const auto nothing = ann.run("submit -m x");
  EXPECT_EQ(nothing.code, 0);
  EXPECT_EQ(nothing.human, "Nothing to submit.");
  EXPECT_EQ(nothing.data, json::Value::array());
  const auto hinted = ann.run("submit b.txt a.txt -m x");
  EXPECT_EQ(hinted.code, 1);
  EXPECT_EQ(hinted.human,
            "Nothing to submit. a.txt changed on the server since you last synced \u2014 run 'pull a.txt' first; "
            "b.txt is checked out by bob \u2014 you can't submit it");
  EXPECT_EQ(team.world.count("POST", "/api/submit"), 0u);
  EXPECT_EQ(team.world.count("POST", "/api/files/upload"), 0u);
}

TEST(ExecutorSubmit, NamingIssuesAndStaleAddsAreDecidedBeforeAnyUpload) {
  Team team;
  team.commit("Docs/readme.md", "r");
  Actor& ann = team.ann;
  ok(ann, "pull");
  Team::write(ann, "docs/new.md", "n");
  EXPECT_EQ(ann.run("add docs/new.md").code, 1);  // add refuses it; the mark comes from elsewhere
  config::Changelist marked;
  marked.add = {"docs/new.md"};
  ASSERT_TRUE(config::save_changelist(ann.dirs(), team.key(ann), marked));
  team.world.clear_requests();
  const auto refused = ann.run("submit -m x");
  EXPECT_EQ(refused.code, 1);
  EXPECT_EQ(refused.human,
            "cannot submit: docs/new.md has a naming issue (clashes with \u201cDocs\u201d when case or accents are "
            "ignored); rename it first.");
  EXPECT_EQ(team.world.count("POST", "/api/files/upload"), 0u);

  // An add mark whose path meanwhile exists on the server goes by its status: sent once, as an
  // edit, and the stale mark is cleared by the submit.
  std::filesystem::remove_all(ann.workspace() / "docs");
  config::Changelist cl;
  cl.add = {"Docs/readme.md"};
  ASSERT_TRUE(config::save_changelist(ann.dirs(), team.key(ann), cl));
  Team::write(ann, "Docs/readme.md", "r2");
  const auto sent = ann.run("submit -m x");
  ASSERT_EQ(sent.code, 0) << show(sent);
  EXPECT_EQ(sent.data["submitted"], json::Value({"Docs/readme.md"}));
  EXPECT_EQ(head(team, "Docs/readme.md"), "r2");
  EXPECT_TRUE(team.changelist(ann).add.empty());
}

TEST(ExecutorSubmit, TheServersLostUpdateGuardAndPartialAcceptance) {
  Team team;
  team.commit("a.txt", "one");
  team.commit("b.txt", "two");
  Actor& ann = team.ann;
  ok(ann, "pull");
  Team::write(ann, "a.txt", "ann's a");
  Team::write(ann, "b.txt", "ann's b");
  // A teammate's submit lands between ann's snapshot and her revision request.
  team.world.server.before(on("POST", "/api/submit", [&] { team.commit("a.txt", "bob's a"); }));
  const auto rejected = ann.run("submit a.txt -m x");
  EXPECT_EQ(rejected.code, 1);
  EXPECT_EQ(rejected.human, "submit rejected: 1 conflict(s): a.txt (out of date).");
  EXPECT_EQ(head(team, "a.txt"), "bob's a");
  EXPECT_EQ(team.manifest(ann).at("a.txt"), Team::hash_of("one"));  // nothing recorded
  EXPECT_EQ(Team::mode(ann, "a.txt"), 0644u);

  // Bob's lock lands on b.txt just before: a.txt is now outdated for ann, so she submits b.txt
  // with c.txt; b.txt is refused, c.txt accepted.
  Team::write(ann, "c.txt", "sea");
  ok(ann, "add c.txt");
  team.world.server.before(on("POST", "/api/submit", [&] { team.world.state.set_lock(team.project, "b.txt", "bob", "bd", "bobbox"); }));
  const auto partial = ann.run("submit b.txt c.txt -m y");
  ASSERT_EQ(partial.code, 0) << show(partial);
  EXPECT_EQ(partial.human, "Submitted revision 4: 1 file(s). 1 file(s) could not be submitted: b.txt (locked by bob).");
  EXPECT_EQ(team.changelist(ann).add, std::set<std::string>{});
  const auto manifest = team.manifest(ann);
  EXPECT_EQ(manifest.at("b.txt"), Team::hash_of("two"));  // kept: still an edit to send
  EXPECT_EQ(manifest.at("c.txt"), Team::hash_of("sea"));
  EXPECT_EQ(Team::mode(ann, "b.txt"), 0644u);
  EXPECT_EQ(Team::mode(ann, "c.txt"), 0444u);
}

// A reply that names paths this submit never sent (or one twice) changes nothing for them: their
// marks and synced bases stay, and the count is of what was sent.
TEST(ExecutorSubmit, OnlyThePathsSentAreTakenFromTheReply) {
  Team team;
  team.commit("a.txt", "one");
  team.commit("b.txt", "two");
  team.commit("old/c.txt", "sea");
  Actor& ann = team.ann;
  ok(ann, "pull");
  Team::write(ann, "new.txt", "n");
  ok(ann, "add new.txt");
  ok(ann, "delete b.txt old");
  const auto marks = team.changelist(ann);
  team.world.server.before(on("POST", "/api/submit", testserver::Reply::json(200, R"({"revision": 9,
      "submitted": ["new.txt", "new.txt", "a.txt", "b.txt", "old/c.txt"], "submittedFolders": ["old"]})")));
  const auto out = ok(ann, "submit new.txt -m x");
  EXPECT_EQ(out.human, "Submitted revision 9: 1 file(s).");
  EXPECT_EQ(json::compact(out.data), R"({"conflicts":[],"revision":9,"submitted":["new.txt"],"submittedFolders":[]})");
  EXPECT_EQ(team.changelist(ann), (config::Changelist{{}, marks.del, marks.del_folders}));
  const auto manifest = team.manifest(ann);
  for (const char* p : {"a.txt", "b.txt", "old/c.txt"}) EXPECT_TRUE(manifest.contains(p)) << p;
}

TEST(ExecutorSubmit, AnInterruptedUploadChangesNothingAndARetrySendsBoth) {
  Team team;
  team.commit("a.txt", "one");
  Actor& ann = team.ann;
  ok(ann, "pull");
  Team::write(ann, "a.txt", "edited");
  Team::write(ann, "n.txt", "new");
  ok(ann, "add n.txt");
  const auto cl = team.changelist(ann);
  const auto manifest = team.manifest(ann);
  team.world.server.before(on("POST", "/api/files/upload", testserver::faults::error(500, "disk full")));
  const auto failed = ann.run("submit -m x");
  EXPECT_EQ(failed.code, 1);
  EXPECT_TRUE(failed.human.starts_with("submit failed: could not upload ")) << failed.human;
  EXPECT_NE(failed.human.find(": disk full"), std::string::npos) << failed.human;
  ASSERT_EQ(failed.data["failures"].size(), 1u);
  EXPECT_TRUE(failed.changed.empty());
  EXPECT_EQ(team.world.count("POST", "/api/submit"), 0u);
  EXPECT_EQ(revision(team), 1u);
  EXPECT_EQ(team.changelist(ann), cl);
  EXPECT_EQ(team.manifest(ann), manifest);

  const auto retried = ann.run("submit -m x");
  ASSERT_EQ(retried.code, 0) << show(retried);
  EXPECT_EQ(retried.human, "Submitted revision 2: 2 file(s).");
  EXPECT_EQ(head(team, "n.txt"), "new");
}

TEST(ExecutorSubmit, ALinkInTheWorkspaceIsNeverUploaded) {
  Team team;
  Actor& ann = team.ann;
  ok(ann, "pull");
  TempDir outside;
  write_raw(outside / "secret", "outside");
  std::filesystem::create_symlink(outside / "secret", ann.workspace() / "link.txt");
  config::Changelist cl;
  cl.add = {"link.txt"};
  ASSERT_TRUE(config::save_changelist(ann.dirs(), team.key(ann), cl));
  // The scan skips links, so the mark names no workspace file and nothing is sent.
  const auto out = ann.run("submit -m x");
  EXPECT_EQ(out.human, "Nothing to submit.");
  EXPECT_EQ(team.world.count("POST", "/api/files/upload"), 0u);
}

}  // namespace
}  // namespace tessary::test
