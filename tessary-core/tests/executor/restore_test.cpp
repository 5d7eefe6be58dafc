// The restore's decisions on their own (which files a pull takes, what counts as local work, how
// failures land on paths) and its refusals before any download.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "executor/restore.hpp"
#include "executor/session.hpp"
#include "workspace_env.hpp"

namespace tessary::test {
namespace {

using executor::has_real_local_changes;
using executor::select_pull_targets;
using status::LocalFile;
using status::ServerFile;

// Each case sets one local copy of a path against the server's hash and the recorded base. A copy
// counts as work when its bytes can't be accounted for: it has no readable hash, or it differs
// from the server and matches no base. Being identical to the server clears it even with no base,
// and an absent file has nothing to lose.
TEST(Restore, HasRealLocalChanges) {
  const status::ServerFiles server{{"f", ServerFile{1, "S", 1}}, {"nohash", ServerFile{1, std::nullopt, 1}}};
  struct Case {
    const char* name;
    std::optional<LocalFile> local;
    // Two levels, because a manifest can lack the path (outer empty) or hold it with no hash
    // (inner empty). Both leave "L" without a base to match, so both cases expect true.
    std::optional<std::optional<std::string>> base;  // none: no manifest entry
    std::string path = "f";
    bool expected;
  };
  // Traced for server hash "S": local "L" with base "B" matches neither, so it is work; local "B"
  // with base "B" is merely outdated, and a pull may replace it. In the last case the server
  // offers no hash to compare, and the copy still equals its base.
  const std::vector<Case> cases = {
      {"absent locally", std::nullopt, std::nullopt, "f", false},
      {"unreadable", LocalFile{std::nullopt, 1, false}, std::optional<std::string>("B"), "f", true},
      {"equal to the server, never synced", LocalFile{"S", 1, false}, std::nullopt, "f", false},
      {"other content, never synced", LocalFile{"L", 1, false}, std::nullopt, "f", true},
      {"other content, null base", LocalFile{"L", 1, false}, std::optional<std::string>(), "f", true},
      {"unchanged since the sync", LocalFile{"B", 1, false}, std::optional<std::string>("B"), "f", false},
      {"changed since the sync", LocalFile{"L", 1, false}, std::optional<std::string>("B"), "f", true},
      {"server without hash", LocalFile{"L", 1, false}, std::optional<std::string>("L"), "nohash", false},
  };
  for (const auto& c : cases) {
    status::LocalFiles local;
    // The absent case leaves the map without the key, which differs from an entry whose hash is
    // empty: that one is the unreadable file.
    if (c.local) local.insert_or_assign(c.path, *c.local);
    config::SyncedManifest manifest;
    if (c.base) manifest[c.path] = content_hash(*c.base);
    EXPECT_EQ(has_real_local_changes(c.path, local, server, manifest), c.expected) << c.name;
  }
}

// Sorts eight server files into pulled, skipped and up to date. Four are pulled, one is skipped
// and two are current; "deleted" lands in none of them, since a file marked for delete must not
// come back through a pull.
TEST(Restore, SelectPullTargets) {
  const status::ServerFiles server{
      {"absent", ServerFile{1, "A", 1}},      {"current", ServerFile{1, "C", 1}}, {"changed", ServerFile{2, "N", 1}},
      {"unsynced", ServerFile{1, "U", 1}},    {"nohash", ServerFile{1, std::nullopt, 1}},
      {"deleted", ServerFile{1, "D", 1}},     {"mine", ServerFile{1, "M", 1}},    {"other/x", ServerFile{1, "X", 1}},
  };
  const status::LocalFiles local{{"current", LocalFile{"C", 1, false}}, {"changed", LocalFile{"O", 1, false}},
                                 {"unsynced", LocalFile{"U", 1, false}}, {"nohash", LocalFile{"Z", 1, false}},
                                 {"mine", LocalFile{"M", 1, true}}};
  // "unsynced" has no entry here, so it is selected although its local hash already equals the
  // server's: going through the pull is what gets its base recorded. "absent" has a base but no
  // local file and no delete mark, so it is fetched again.
  const config::SyncedManifest manifest{{"current", "C"}, {"changed", "O"}, {"absent", "A"}};
  config::Changelist changelist;
  changelist.del = {"deleted"};
  // The status alone decides the skip: "mine" has the server's hash locally, yet is reported as
  // checked out and not counted as up to date.
  const std::map<std::string, status::FileStatus> statuses{{"mine", status::CheckedOutByMe{false}}};

  // An empty path list selects from the whole server table.
  const auto all = select_pull_targets(server, local, manifest, changelist, statuses, {});
  EXPECT_EQ(all.to_pull, (std::vector<std::string>{"absent", "changed", "other/x", "unsynced"}));
  EXPECT_EQ(all.skipped_checked_out, std::vector<std::string>{"mine"});
  EXPECT_EQ(all.up_to_date, 2u);  // current, nohash

  // A given path matches itself or what lies below it: "other" reaches "other/x", "current" is an
  // exact file. Files outside the selection leave the counts too, so "nohash" drops out of
  // up_to_date and "mine" out of the skipped list.
  const auto under = select_pull_targets(server, local, manifest, changelist, statuses, {"other", "current"});
  EXPECT_EQ(under.to_pull, std::vector<std::string>{"other/x"});
  EXPECT_EQ(under.up_to_date, 1u);
  EXPECT_TRUE(under.skipped_checked_out.empty());
}

// The local files, synced bases, deletions and statuses hold paths the server does not have, in
// between its own: each server file still meets its own entries.
TEST(Restore, SelectPullTargetsAmongPathsOffTheServer) {
  // Strangers come in pairs between server paths, such as "b" and "b2" between "a" and "c". A
  // lookup that moved on by just one entry per server file would stop at the second stranger and
  // miss the real match.
  const status::ServerFiles server{{"a", ServerFile{1, "A", 1}}, {"c", ServerFile{1, "C", 1}}, {"e", ServerFile{1, "E", 1}},
                                   {"g", ServerFile{2, "G", 1}}, {"i", ServerFile{1, "I", 1}}};
  const status::LocalFiles local{{"b", LocalFile{"B", 1, true}},  {"b2", LocalFile{"B", 1, true}},
                                 {"c", LocalFile{"C", 1, false}}, {"d", LocalFile{"D", 1, true}},
                                 {"d2", LocalFile{"D", 1, true}}, {"g", LocalFile{"O", 1, false}},
                                 {"h", LocalFile{"H", 1, true}},  {"i", LocalFile{"I", 1, true}}};
  const config::SyncedManifest manifest{{"a0", "X"}, {"a1", "X"}, {"c", "C"}, {"f", "F"},
                                        {"f2", "F"}, {"g", "O"},  {"i", "I"}};
  config::Changelist changelist;
  // "e" is the one server path marked here, so it is in no result; "b" and "b2" must not affect
  // their neighbours.
  changelist.del = {"b", "b2", "e"};
  // "d" and "d2" are checked out but unknown to the server, so only "i" may appear as skipped.
  const std::map<std::string, status::FileStatus> statuses{
      {"b", status::MarkedForDelete{}},       {"b2", status::MarkedForDelete{}},
      {"d", status::CheckedOutByMe{false}},   {"d2", status::CheckedOutByMe{false}},
      {"i", status::CheckedOutByMe{false}}};

  const auto all = select_pull_targets(server, local, manifest, changelist, statuses, {});
  EXPECT_EQ(all.to_pull, (std::vector<std::string>{"a", "g"}));
  EXPECT_EQ(all.skipped_checked_out, std::vector<std::string>{"i"});
  EXPECT_EQ(all.up_to_date, 1u);  // c
}

// An error with an empty path concerns the whole pull and is given to each requested path without
// an error of its own. "b" keeps "Invalid path." although the general error is listed first, and
// of two general errors the first is used, so "second" appears nowhere.
TEST(Restore, FailuresOwnErrorsWinOverWholePullErrors) {
  transfer::PullResult result;
  result.errors = {{"", "A pull is already running for this workspace."}, {"b", "Invalid path."}, {"", "second"}};
  const auto failed = executor::restore_failures({"a", "b", "c"}, result);
  EXPECT_EQ(failed, (std::map<std::string, std::string>{{"a", "A pull is already running for this workspace."},
                                                        {"b", "Invalid path."},
                                                        {"c", "A pull is already running for this workspace."}}));
  // With no paths requested there is nothing to attach a general error to, so the map stays empty.
  result.errors = {{"", "whole"}};
  EXPECT_TRUE(executor::restore_failures({}, result).empty());
}

TEST(Restore, RefusesWithoutSessionOrTrustAndSkipsPathsNotOnTheServer) {
  Team team;
  team.commit("a.txt", "a");
  const status::ServerFiles server{{"a.txt", ServerFile{1, Team::hash_of("a"), 1}}};

  // A fresh context holds no session until ensure_env_session fills it. That check comes before
  // the filter by server table, which is why even "x", unknown to the server, is reported as
  // failed.
  auto bare = team.ann.context();
  const auto no_session = executor::restore_via_pull(bare, team.world.host(), team.ann.workspace(), {"a.txt", "x"}, server);
  EXPECT_EQ(no_session.failed, (std::map<std::string, std::string>{{"a.txt", "no active session"}, {"x", "no active session"}}));

  auto ctx = team.ann.context();
  ASSERT_TRUE(executor::ensure_env_session(ctx));
  // Cleared after the session is set up, so the empty request log below speaks for the next two
  // restores alone.
  team.world.clear_requests();
  // A path the server table lacks is dropped silently: it is neither restored nor failed.
  const auto none = executor::restore_via_pull(ctx, team.world.host(), team.ann.workspace(), {"only-local.txt"}, server);
  EXPECT_TRUE(none.failed.empty() && none.restored.empty());
  const auto untrusted = executor::restore_via_pull(ctx, "unknown.example:1", team.ann.workspace(), {"a.txt"}, server);
  EXPECT_EQ(untrusted.failed, (std::map<std::string, std::string>{{"a.txt", "server not trusted: NO_PIN"}}));
  EXPECT_TRUE(team.world.requests().empty());

  // The download needs the project on the client; the calls above end before they get that far.
  ctx.api->project = team.project;
  const auto done = executor::restore_via_pull(ctx, team.world.host(), team.ann.workspace(), {"a.txt"}, server);
  EXPECT_EQ(done.restored, (executor::RestoredBases{{"a.txt", Team::hash_of("a")}}));
  // The file now has the server's content, so the same call reports it as identical instead of
  // restored.
  const auto again = executor::restore_via_pull(ctx, team.world.host(), team.ann.workspace(), {"a.txt"}, server);
  EXPECT_TRUE(again.restored.empty() && again.failed.empty());
  EXPECT_EQ(again.identical, std::vector<std::string>{"a.txt"});
}

// Paths in any order, some given twice: each is downloaded once and lands in the outcome once.
TEST(Restore, TakesEachPathOnceInAnyOrder) {
  Team team;
  team.commit("a.txt", "a");
  team.commit("b.txt", "b");
  team.commit("c.txt", "c");
  const status::ServerFiles server{{"a.txt", ServerFile{1, Team::hash_of("a"), 1}},
                                   {"b.txt", ServerFile{1, Team::hash_of("b"), 1}},
                                   {"c.txt", ServerFile{1, Team::hash_of("c"), 1}}};
  auto ctx = team.ann.context();
  ASSERT_TRUE(executor::ensure_env_session(ctx));
  ctx.api->project = team.project;
  Team::write(team.ann, "c.txt", "c");  // already there

  // Six entries name four distinct paths: "x" is not on the server and drops out, "c.txt" is
  // already in place, and "a.txt" and "b.txt" are fetched. That makes two content requests, with
  // the repeated "b.txt" costing no third.
  team.world.clear_requests();
  const auto done = executor::restore_via_pull(ctx, team.world.host(), team.ann.workspace(),
                                               {"c.txt", "b.txt", "x", "a.txt", "b.txt", "c.txt"}, server);
  EXPECT_TRUE(done.failed.empty()) << testing::PrintToString(done.failed);
  EXPECT_EQ(done.restored, (executor::RestoredBases{{"a.txt", Team::hash_of("a")}, {"b.txt", Team::hash_of("b")}}));
  EXPECT_EQ(done.identical, std::vector<std::string>{"c.txt"});
  EXPECT_EQ(team.world.count("GET", "/api/files/content"), 2u);
  EXPECT_EQ(read_raw(team.ann.workspace() / "b.txt"), "b");
}

// A few paths of a large table, far apart and at its ends, among paths it does not hold: each is
// found and downloaded.
TEST(Restore, FindsSparsePathsInALargeTable) {
  Team team;
  std::vector<std::pair<std::string, ServerFile>> listed;
  // Zero padding makes text order equal number order, from "d/f00.txt" to "d/f39.txt". The hash
  // "H" is a filler for files that are not committed; the wanted ones get their real hash below,
  // as a download is checked against it.
  for (int i = 0; i < 40; ++i) listed.emplace_back(fmt::format("d/f{:02}.txt", i), ServerFile{1, "H", 1});
  const std::vector<std::string> wanted{"d/f00.txt", "d/f10.txt", "d/f37.txt", "d/f39.txt"};
  for (const auto& path : wanted) {
    team.commit(path, path);
    for (auto& [p, file] : listed) {
      if (p == path) file.hash = Team::hash_of(path);
    }
  }
  const auto server = status::ServerFiles::from_unsorted(std::move(listed));
  auto ctx = team.ann.context();
  ASSERT_TRUE(executor::ensure_env_session(ctx));
  ctx.api->project = team.project;

  // The paths to be ignored sit before the table ("a"), after it ("z") and inside it: "d/f205.txt"
  // sorts between "d/f20.txt" and "d/f21.txt". The search must pass each of them and still find
  // the next wanted path, across gaps as wide as 10 to 37.
  const auto done = executor::restore_via_pull(ctx, team.world.host(), team.ann.workspace(),
                                               {"a", "d/f00.txt", "d/f10.txt", "d/f205.txt", "d/f37.txt", "d/f39.txt", "z"},
                                               server);
  EXPECT_TRUE(done.failed.empty()) << testing::PrintToString(done.failed);
  executor::RestoredBases expected;
  for (const auto& path : wanted) expected.insert_or_assign(path, Team::hash_of(path));
  EXPECT_EQ(done.restored, expected);
  EXPECT_EQ(read_raw(team.ann.workspace() / "d/f37.txt"), "d/f37.txt");
}

// The engine gets the workspace folder itself, bytes that are not UTF-8 included: never a
// look-alike folder beside it.
TEST(Restore, WritesIntoTheFolderItselfWhateverBytesItsNameHolds) {
  Team team;
  team.commit("a.txt", "a");
  const status::ServerFiles server{{"a.txt", ServerFile{1, Team::hash_of("a"), 1}}};
  auto ctx = team.ann.context();
  ASSERT_TRUE(executor::ensure_env_session(ctx));
  ctx.api->project = team.project;
  // The byte e9 followed by a space is not valid UTF-8, so converting the path to text and back
  // could yield another name.
  const auto folder = team.ann.workspace() / "caf\xe9 work";
  std::filesystem::create_directory(folder);

  const auto done = executor::restore_via_pull(ctx, team.world.host(), folder, {"a.txt"}, server);
  EXPECT_TRUE(done.failed.empty()) << testing::PrintToString(done.failed);
  EXPECT_EQ(done.restored.size(), 1u);
  EXPECT_EQ(read_raw(folder / "a.txt"), "a");
  // The workspace root was empty before this folder was made, so a second, altered folder name
  // would show up here as an extra entry.
  EXPECT_EQ(list_dir(team.ann.workspace()), std::vector<std::string>{"caf\xe9 work"});
}

}  // namespace
}  // namespace tessary::test
