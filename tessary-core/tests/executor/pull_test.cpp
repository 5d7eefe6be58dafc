// `pull` against the test server: first sync, refusals over local work, interrupted downloads,
// two pulls of one folder, and the synced bases it records.
#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "vcs_env.hpp"

namespace tessary::test {
namespace {

using json::Value;

TEST(Pull, FirstPullIntoAnEmptyWorkspaceThenNothingToDo) {
  Team team;
  team.commit("docs/a.txt", "alpha");
  team.commit("b.txt", "bee");

  const auto out = team.ann.run("pull");
  ASSERT_EQ(out.code, 0) << out.human;
  EXPECT_EQ(out.human, "pulled 2 file(s); 0 up to date.");
  EXPECT_EQ(out.data, (Value{{"pulled", {"b.txt", "docs/a.txt"}},
                             {"skippedCheckedOut", Value::array()},
                             {"skippedNamingIssue", Value::array()},
                             {"upToDate", 0}}));
  EXPECT_EQ(out.changed_names(), std::vector<std::string>{"files"});
  EXPECT_EQ(Team::read(team.ann, "docs/a.txt"), "alpha");
  EXPECT_EQ(Team::mode(team.ann, "docs/a.txt"), 0444u);
  EXPECT_EQ(Team::mode(team.ann, "b.txt"), 0444u);
  EXPECT_EQ(team.manifest(team.ann),
            (config::SyncedManifest{{"b.txt", Team::hash_of("bee")}, {"docs/a.txt", Team::hash_of("alpha")}}));

  team.world.clear_requests();
  const auto again = team.ann.run("pull");
  EXPECT_EQ(again.code, 0);
  EXPECT_EQ(again.human, "Workspace up to date.");
  EXPECT_TRUE(again.changed.empty());
  EXPECT_EQ(again.data["upToDate"], 2);
  EXPECT_EQ(team.world.count("GET", "/api/files/content"), 0u);
}

TEST(Pull, ALaterPullRecordsNewBasesAndKeepsTheOthers) {
  Team team;
  team.commit("a.txt", "a1");
  team.commit("b.txt", "b1");
  team.commit("c.txt", "c1");
  ASSERT_EQ(team.ann.run("pull").code, 0);

  team.commit("b.txt", "b2");
  team.commit("d.txt", "d1");
  const auto out = team.ann.run("pull");
  ASSERT_EQ(out.code, 0) << out.human;
  EXPECT_EQ(out.data["pulled"], (Value{"b.txt", "d.txt"}));
  EXPECT_EQ(team.manifest(team.ann), (config::SyncedManifest{{"a.txt", Team::hash_of("a1")},
                                                             {"b.txt", Team::hash_of("b2")},
                                                             {"c.txt", Team::hash_of("c1")},
                                                             {"d.txt", Team::hash_of("d1")}}));
}

// The manifest a pull writes ahead, beside the real one, can be swept away before the pull ends
// (another save removes temporaries older than a long pull): the bases are then written from what
// the pull did, and the pull is not reported as failed.
TEST(Pull, AManifestWrittenAheadAndSweptAwayIsWrittenAgain) {
  Team team;
  team.commit("a.txt", "a1");
  ASSERT_EQ(team.ann.run("pull").code, 0);
  team.commit("a.txt", "a2");
  const auto manifest = config::manifest_file(team.ann.dirs(), team.key(team.ann));
  const auto written_ahead = [&manifest]() -> std::optional<std::filesystem::path> {
    for (const auto& e : std::filesystem::directory_iterator(manifest.parent_path())) {
      const auto name = e.path().filename().string();
      if (name.starts_with(manifest.filename().string() + ".") && name.ends_with(".tmp")) return e.path();
    }
    return std::nullopt;
  };
  bool swept = false;
  team.world.server.before(testserver::faults::on("GET", "/api/files/content", std::function<void()>([&] {
    // Waits for the file written ahead (made on another thread as the transfer starts).
    for (int i = 0; i < 3000 && !swept; ++i) {
      if (const auto temp = written_ahead()) swept = std::filesystem::remove(*temp);
      if (!swept) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }), {.path = "a.txt"}));

  const auto out = team.ann.run("pull");
  ASSERT_TRUE(swept);
  EXPECT_EQ(out.code, 0) << out.human;
  EXPECT_EQ(Team::read(team.ann, "a.txt"), "a2");
  EXPECT_EQ(team.manifest(team.ann), (config::SyncedManifest{{"a.txt", Team::hash_of("a2")}}));
  EXPECT_FALSE(written_ahead());
}

TEST(Pull, LocalEditsRefuseTheWholePullUntilForced) {
  Team team;
  team.commit("a.txt", "a1");
  team.commit("b.txt", "b1");
  ASSERT_EQ(team.ann.run("pull").code, 0);
  team.commit("a.txt", "a2");
  team.commit("b.txt", "b2");
  Team::write(team.ann, "b.txt", "my work");
  team.world.clear_requests();

  const auto refused = team.ann.run("pull");
  EXPECT_EQ(refused.code, 1);
  EXPECT_EQ(refused.human, "refusing to pull: this would overwrite local changes to b.txt; pass -f to overwrite.");
  EXPECT_TRUE(refused.data.is_null());
  EXPECT_EQ(team.world.count("GET", "/api/files/content"), 0u);
  EXPECT_EQ(Team::read(team.ann, "a.txt"), "a1");  // nothing at all was downloaded

  // A path outside the edited file pulls what it names.
  const auto one = team.ann.run("pull a.txt");
  EXPECT_EQ(one.code, 0) << one.human;
  EXPECT_EQ(Team::read(team.ann, "a.txt"), "a2");

  const auto forced = team.ann.run("pull -f");
  EXPECT_EQ(forced.code, 0) << forced.human;
  EXPECT_EQ(forced.human, "pulled 1 file(s); 1 up to date.");
  EXPECT_EQ(Team::read(team.ann, "b.txt"), "b2");
  EXPECT_EQ(team.manifest(team.ann).at("b.txt"), Team::hash_of("b2"));
}

TEST(Pull, AMissingFileIsDownloadedAndMarkedDeletesAreLeftAlone) {
  Team team;
  team.commit("gone.txt", "g");
  ASSERT_EQ(team.ann.run("pull").code, 0);
  team.commit("new.txt", "n");
  // Deleted here after the sync: the snapshot marks it for delete, and the pull leaves it so.
  std::filesystem::remove(team.ann.workspace() / "gone.txt");

  const auto out = team.ann.run("pull");
  EXPECT_EQ(out.code, 0) << out.human;
  EXPECT_EQ(out.human, "pulled 1 file(s); 0 up to date.");
  EXPECT_EQ(Team::read(team.ann, "new.txt"), "n");
  EXPECT_FALSE(Team::exists(team.ann, "gone.txt"));
  EXPECT_EQ(team.changelist(team.ann).del, std::set<std::string>{"gone.txt"});
}

TEST(Pull, InterruptedDownloadsKeepTheOldFileAndAreRetried) {
  struct Case {
    const char* name;
    testserver::Reply reply;
    const char* error;
  };
  const std::string next = "version two, long enough to be cut in half";
  const std::vector<Case> cases = {
      {"truncated", testserver::faults::truncated(next), nullptr},
      {"server error", testserver::faults::error(500, "disk on fire"), "Server error (500)."},
      {"wrong bytes", testserver::Reply::text(200, "version two, but not the bytes the tree promised"),
       "Downloaded content failed hash verification."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Team team;
    team.commit("a.txt", "version one");
    team.commit("b.txt", "bee");
    ASSERT_EQ(team.ann.run("pull").code, 0);
    team.commit("a.txt", next);
    team.commit("b.txt", "bee two");
    team.world.server.before(testserver::faults::on("GET", "/api/files/content", c.reply, {.path = "a.txt"}));

    const auto out = team.ann.run("pull");
    EXPECT_EQ(out.code, 1);
    ASSERT_TRUE(out.data.contains("failures")) << out.human;
    ASSERT_EQ(out.data["failures"].size(), 1u);
    EXPECT_EQ(out.data["failures"][0]["path"], "a.txt");
    const std::string error = out.data["failures"][0]["error"];
    if (c.error) {
      EXPECT_EQ(error, c.error);
    }
    EXPECT_EQ(out.human, "pull: failed to download a.txt (" + error +
                             "); their manifest base was left unchanged — re-running 'pull' will retry them.");
    EXPECT_EQ(out.changed_names(), std::vector<std::string>{"files"});
    EXPECT_EQ(Team::read(team.ann, "a.txt"), "version one");
    EXPECT_EQ(Team::mode(team.ann, "a.txt"), 0444u);
    EXPECT_EQ(list_dir(team.ann.workspace()), (std::vector<std::string>{"a.txt", "b.txt"}));  // no temporary
    EXPECT_EQ(Team::read(team.ann, "b.txt"), "bee two");
    EXPECT_EQ(team.manifest(team.ann).at("a.txt"), Team::hash_of("version one"));
    EXPECT_EQ(team.manifest(team.ann).at("b.txt"), Team::hash_of("bee two"));

    const auto retry = team.ann.run("pull");  // the fault fired once
    EXPECT_EQ(retry.code, 0) << retry.human;
    EXPECT_EQ(retry.human, "pulled 1 file(s); 1 up to date.");
    EXPECT_EQ(Team::read(team.ann, "a.txt"), next);
  }
}

TEST(Pull, TwoPullsOfOneFolderUnderTwoSpellings) {
  Team team;
  team.commit("a.txt", "a");
  team.commit("b.txt", "b");
  std::optional<executor::CommandOutput> second;
  // While the first pull downloads a.txt, a second pull of the same folder (spelled differently)
  // starts.
  team.world.server.before(testserver::faults::on("GET", "/api/files/content", std::function<void()>([&] {
    auto ctx = team.ann.context();
    ctx.project = executor::ProjectRef{team.project, "Demo"};
    ctx.workspace_path = team.ann.workspace() / "." / "";
    second = team.ann.run("pull", ctx);
  }), {.path = "a.txt"}));

  const auto first = team.ann.run("pull");
  EXPECT_EQ(first.code, 0) << first.human;
  EXPECT_EQ(first.human, "pulled 2 file(s); 0 up to date.");
  ASSERT_TRUE(second);
  EXPECT_EQ(second->code, 1);
  EXPECT_EQ(second->human, "A pull is already running for this workspace.");
  EXPECT_TRUE(second->data.is_null());
  EXPECT_TRUE(second->changed.empty());
}

// What a pull killed half-way leaves (temporaries of files it was writing, also of a file the
// server deleted since, alone in its folder) is gone after the next pull: every file left in the
// workspace is one the server holds.
TEST(Pull, AKilledPullLeavesNothingBehindOnceRepeated) {
  Team team;
  team.commit("a.txt", "a1");
  team.commit("lib/b.txt", "b1");
  ASSERT_EQ(team.ann.run("pull").code, 0);
  team.commit("a.txt", "a2");
  team.commit("lib/c.txt", "c1");
  // The killed pull: a.txt and lib/c.txt half written, gone/x.txt (deleted on the server since)
  // half written in the folder made for it, lib/c.txt's old-style temporary too.
  write_raw(team.ann.workspace() / "a.txt.1a2b3c4d.qv-download", "a");
  write_raw(team.ann.workspace() / "lib/c.txt.0f0f0f0f.qv-download", "c");
  write_raw(team.ann.workspace() / "lib/c.txt.qv-download", "c");
  write_raw(team.ann.workspace() / "gone/x.txt.00c0ffee.qv-download", "x");
  std::filesystem::create_directories(team.ann.workspace() / "lib/d.qv-download");  // a folder: not a temporary

  const auto out = team.ann.run("pull");
  EXPECT_EQ(out.human, "pulled 2 file(s); 1 up to date.");
  std::vector<std::string> files;
  for (const auto& e : std::filesystem::recursive_directory_iterator(team.ann.workspace())) {
    if (!e.is_directory()) files.push_back(e.path().lexically_relative(team.ann.workspace()).generic_string());
  }
  std::ranges::sort(files);
  EXPECT_EQ(files, (std::vector<std::string>{"a.txt", "lib/b.txt", "lib/c.txt"}));
  EXPECT_TRUE(std::filesystem::is_directory(team.ann.workspace() / "lib/d.qv-download"));
}

TEST(Pull, RecordsTheBaseOfFilesFoundIdentical) {
  Team team;
  team.commit("same.txt", "shared");
  Team::write(team.ann, "same.txt", "shared");  // put there by hand, never synced

  const auto out = team.ann.run("pull");
  EXPECT_EQ(out.code, 0) << out.human;
  EXPECT_EQ(out.human, "Workspace up to date.");
  EXPECT_EQ(out.data["pulled"], Value::array());
  EXPECT_EQ(out.changed_names(), std::vector<std::string>{"files"});
  EXPECT_EQ(team.manifest(team.ann).at("same.txt"), Team::hash_of("shared"));

  // A teammate's newer revision now shows as outdated, not as a local modification.
  team.commit("same.txt", "newer");
  const auto st = team.ann.run("status");
  ASSERT_EQ(st.data.size(), 1u) << st.human;
  EXPECT_EQ(st.data[0]["status"], "outdated");
  EXPECT_EQ(st.data[0]["detail"]["withChanges"], false);
}

TEST(Pull, FilesCheckedOutHereAreSkipped) {
  Team team;
  team.commit("mine.txt", "m");
  // The lock must carry this device's id to count as "checked out by me".
  const auto device = config::DeviceIdentity::load_or_create(team.ann.dirs());
  ASSERT_TRUE(device);
  team.world.state.set_lock(team.project, "mine.txt", "ann", device->device_id, device->device_name);

  const auto out = team.ann.run("pull");
  EXPECT_EQ(out.code, 0) << out.human;
  EXPECT_EQ(out.human, "pulled 0 file(s); 0 up to date; skipped (checked out): mine.txt.");
  EXPECT_TRUE(out.changed.empty());
  EXPECT_FALSE(Team::exists(team.ann, "mine.txt"));
}

// Server files a workspace cannot hold under their own name (a name the scan leaves out, a
// backslash) are left on the server as naming issues: never pulled, never taken for deleted
// outside the app, so never deleted by a submit.
TEST(Pull, NamesAWorkspaceCannotHoldStayOnTheServer) {
  Team team;
  team.commit("a.txt", "a");
  const std::vector<std::string> held{".DS_Store", "docs/x.qv-download", "docs/y.qv-download/z.txt", "win\\path.txt"};
  for (const auto& path : held) team.commit(path, "kept");

  const auto out = team.ann.run("pull");
  EXPECT_EQ(out.code, 0) << out.human;
  EXPECT_EQ(out.human,
            "pulled 1 file(s); 0 up to date; skipped (naming issue): .DS_Store, docs/x.qv-download, "
            "docs/y.qv-download/z.txt, win\\path.txt.");
  EXPECT_EQ(out.data["skippedNamingIssue"], Value(held));
  for (const char* p : {".DS_Store", "docs", "win", "win\\path.txt"}) EXPECT_FALSE(Team::exists(team.ann, p)) << p;

  const auto status = team.ann.run("status");
  EXPECT_EQ(status.code, 0);
  EXPECT_EQ(status.human.find("deleted outside the app"), std::string::npos) << status.human;
  ASSERT_EQ(status.data.size(), held.size()) << status.human;
  EXPECT_EQ(status.data[3]["status"], "namingIssue");
  EXPECT_EQ(status.data[3]["detail"]["reason"],
            "\u201cwin\\path.txt\u201d holds a backslash, which a workspace takes for a folder separator");
  EXPECT_EQ(status.data[0]["detail"]["reason"], "\u201c.DS_Store\u201d is a name workspaces leave out");
  EXPECT_EQ(team.changelist(team.ann), config::Changelist{});
  EXPECT_EQ(team.ann.run("submit -m x").human, "Nothing to submit.");
  for (const auto& path : held) EXPECT_NE(team.world.state.project(team.project)->head(path), nullptr) << path;

  // Named in a delete (as the page does for a folder) they are marked like any server file, and
  // only marked: "win\path.txt" would name this other file on disk.
  Team::write(team.ann, "win/path.txt", "another file");
  EXPECT_EQ(ok(team.ann, R"(delete docs 'win\path.txt')").human,
            "deleted: docs/x.qv-download, docs/y.qv-download/z.txt, win\\path.txt; deleted folder(s): docs");
  EXPECT_EQ(Team::read(team.ann, "win/path.txt"), "another file");
  EXPECT_EQ(team.changelist(team.ann),
            (config::Changelist{{}, {"docs/x.qv-download", "docs/y.qv-download/z.txt", "win\\path.txt"}, {"docs"}}));
  EXPECT_EQ(ok(team.ann, "revert").human, "restored: docs/x.qv-download, docs/y.qv-download/z.txt, win\\path.txt");
  EXPECT_EQ(team.changelist(team.ann), config::Changelist{});
}

TEST(Pull, AnExpiredSessionChangesNothing) {
  Team team;
  team.commit("a.txt", "a");
  // The desktop's way: a context that arrives with a client whose token the server revoked.
  auto session = config::SessionCache::load(team.ann.dirs());
  ASSERT_TRUE(session && *session);
  team.world.state.logout((*session)->token);
  auto ctx = team.ann.context();
  auto client = api::ApiClient::create(team.world.host(), pinned_http::TrustMode::ca());
  ASSERT_TRUE(client);
  client->token = (*session)->token;
  ctx.api = std::move(*client);
  ctx.me = *config::DeviceIdentity::load_or_create(team.ann.dirs());

  const auto out = team.ann.run("pull", ctx);
  EXPECT_EQ(out.code, 3);
  EXPECT_EQ(out.human, "authentication failed: not signed in");
  EXPECT_FALSE(Team::exists(team.ann, "a.txt"));
  EXPECT_TRUE(team.manifest(team.ann).empty());
}

}  // namespace
}  // namespace tessary::test
