// The workspace snapshot's own steps: the scope key, the flattened scan, and the failures that end
// it before any local work.
#include <algorithm>

#include <gtest/gtest.h>

#include "executor/snapshot.hpp"
#include "faults.hpp"
#include "workspace/hashcache.hpp"
#include "workspace_env.hpp"

namespace tessary::test {
namespace {

TEST(Snapshot, ScopeKeyAndFlattenedFiles) {
  EXPECT_EQ(executor::changelist_key("p1", "dev1", "/Users/dev1/work"), "p1::dev1::/Users/dev1/work");
  EXPECT_EQ(executor::changelist_key("p1", "dev1", std::string("/w/\xff")), "p1::dev1::/w/\xef\xbf\xbd");

  workspace::TreeNode file{"file", false, 3, 1.0, std::nullopt, "h", true};
  workspace::TreeNode sub{"sub", true, std::nullopt, std::nullopt, std::vector<workspace::TreeNode>{file}, {}, {}};
  workspace::TreeNode dir{"dir", true, std::nullopt, std::nullopt, std::vector<workspace::TreeNode>{sub, file}, {}, {}};
  workspace::TreeNode empty{"empty", true, std::nullopt, std::nullopt, std::nullopt, {}, {}};
  workspace::TreeNode unhashed{"top", false, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  status::LocalFiles out;
  executor::flatten_local_files({dir, empty, unhashed}, "", out);
  EXPECT_EQ(out, (status::LocalFiles{{"dir/file", {"h", 3, true}}, {"dir/sub/file", {"h", 3, true}},
                                      {"top", {std::nullopt, 0, false}}}));
}

// Given the nodes to keep, the flattening frees them and gives the table the copy gives.
TEST(Snapshot, FlatteningTheKeptTreeGivesTheCopysTable) {
  workspace::TreeNode file{"f", false, 3, 1.0, std::nullopt, "h", true};
  workspace::TreeNode deep{"deep", true, std::nullopt, std::nullopt, std::vector<workspace::TreeNode>{file}, {}, {}};
  workspace::TreeNode sub{"sub", true, std::nullopt, std::nullopt, std::vector<workspace::TreeNode>{deep, file}, {}, {}};
  workspace::TreeNode last{"z", false, 9, 2.0, std::nullopt, "y", false};
  const std::vector<workspace::TreeNode> tree{sub, file, last};
  status::LocalFiles copied, taken;
  executor::flatten_local_files(tree, "pre", copied);
  auto kept = tree;
  executor::flatten_local_files(std::move(kept), "pre", taken);
  EXPECT_EQ(copied, (status::LocalFiles{{"pre/f", {"h", 3, true}}, {"pre/sub/deep/f", {"h", 3, true}},
                                         {"pre/sub/f", {"h", 3, true}}, {"pre/z", {"y", 9, false}}}));
  EXPECT_EQ(taken, copied);
  EXPECT_TRUE(kept.empty());  // NOLINT(bugprone-use-after-move): the call empties it
}

// A reply's refusal read from its text (only `ok` and `error`) is the one its generic value gives,
// for every shape of reply; none of the others is a refusal.
TEST(Snapshot, RefusalReadFromTheTextAsFromTheValue) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {R"({"ok":false,"error":"locks are frozen"})", "locks are frozen"},
      {R"({"error":"x","locks":{"a":{"u":[1,2,{"ok":true}]}},"ok":false})", "x"},
      {R"( { "ok" : false } )", "the server refused the request"},
      {R"({"ok":false,"error":7})", "the server refused the request"},
      {R"({"ok":false,"error":"first","error":"second"})", "second"},
      {R"({"ok":false,"error":"held by \"ann\" \u00e9"})", "held by \"ann\" \u00e9"},
      {R"({"ok":true,"ok":false})", "the server refused the request"},
      {R"({"ok":false,"ok":true})", std::nullopt},
      {R"({"ok":false,"ok":"no"})", std::nullopt},
      {R"({"ok":"false","error":"x"})", std::nullopt},
      {R"({"ok":true,"locked":["a"],"locks":{"a":{"username":"ann"}}})", std::nullopt},
      {R"({"locked":[]})", std::nullopt},
      {R"([{"ok":false}])", std::nullopt},
      {R"({"ok":false} trailing)", std::nullopt},
      {R"({"ok":false)", std::nullopt},
      {"", std::nullopt},
      {"null", std::nullopt},
  };
  for (const auto& [reply, refusal] : cases) {
    SCOPED_TRACE(reply);
    std::string text = reply;
    const auto from_text = executor::refusal_in_text(text);
    auto value = json::parse(reply);
    const auto from_value = value ? executor::refusal_in_reply(*value) : std::nullopt;
    ASSERT_EQ(from_text.has_value(), refusal.has_value());
    ASSERT_EQ(from_value.has_value(), refusal.has_value());
    if (!refusal) continue;
    EXPECT_EQ(from_text->human, *refusal);
    EXPECT_EQ(from_value->human, *refusal);
    EXPECT_EQ(from_text->code, 1);
  }
}

// After a submit whose answer never arrived, the records catch up with what the server holds.
TEST(Snapshot, ConvergeWithServer) {
  using status::LocalFile;
  using status::ServerFile;
  const status::ServerFiles server{{"added", ServerFile{2, "A", 1}},    {"edited", ServerFile{2, "E2", 1}},
                                   {"same", ServerFile{1, "S", 1}},     {"mine", ServerFile{1, "M", 1}},
                                   {"theirs", ServerFile{2, "T2", 1}},  {"nohash", ServerFile{1, std::nullopt, 1}},
                                   {"kept/x", ServerFile{1, "X", 1}},   {"unread", ServerFile{1, "U", 1}},
                                   {"doomed", ServerFile{1, "D", 1}}};
  const std::map<std::string, std::string> held_back{{"odd\\name", "a backslash"}, {"skipped/.DS_Store", "left out"}};
  const status::LocalFiles local{{"added", LocalFile{"A", 1, true}},   {"edited", LocalFile{"E2", 1, true}},
                                 {"same", LocalFile{"S", 1, false}},   {"mine", LocalFile{"M2", 1, true}},
                                 {"theirs", LocalFile{"T1", 1, false}}, {"nohash", LocalFile{"N", 1, false}},
                                 {"unread", LocalFile{std::nullopt, 0, false}}, {"local-only", LocalFile{"L", 1, true}}};
  config::Changelist changelist;
  changelist.add = {"added", "local-only", "mine"};
  changelist.del = {"gone", "doomed", "gone/too", "odd\\name"};
  changelist.del_folders = {"gone", "kept", "skipped"};
  config::SyncedManifest manifest{{"edited", "E1"}, {"same", "S"},      {"mine", "M"},     {"theirs", "T1"},
                                  {"gone", "G"},    {"nohash", std::nullopt}, {"unread", "U0"}};

  const auto changed = executor::converge_with_server(server, held_back, local, changelist, manifest);
  EXPECT_TRUE(changed.changelist);
  EXPECT_TRUE(changed.manifest);
  EXPECT_EQ(changed.deletes_cleared, (std::vector<std::string>{"gone", "gone/too"}));
  config::Changelist expected;
  expected.add = {"local-only", "mine"};  // not on the server; on it with other bytes
  expected.del = {"doomed", "odd\\name"};  // still on the server
  expected.del_folders = {"kept", "skipped"};  // still hold a file
  EXPECT_EQ(changelist, expected);
  EXPECT_EQ(manifest, (config::SyncedManifest{{"added", "A"}, {"edited", "E2"}, {"same", "S"},      {"mine", "M"},
                                              {"theirs", "T1"}, {"nohash", std::nullopt}, {"unread", "U0"}}));

  // Level records stay as they are.
  const auto again = executor::converge_with_server(server, held_back, local, changelist, manifest);
  EXPECT_FALSE(again.changelist);
  EXPECT_FALSE(again.manifest);
}

// The convergence walks the server's files, the local files and the manifest side by side: over
// paths whose byte order differs from their order by name ("a b" < "a-b" < "a.b" < "a/b" < "a0",
// bytes past ASCII last) and records present in any mix, it decides each path as a lookup would.
TEST(Snapshot, ConvergenceDecidesInterleavedPathsAsALookupWould) {
  using status::LocalFile;
  using status::ServerFile;
  const std::vector<std::string> names = {"a", "a b", "a-b", "a.b", "a/b", "a/b/c", "a/b c", "a0", "b",
                                          "b/Ã©", "b/z", "Ã©", "Ã©/a", "z", "z/a-b", "z/a/b"};
  status::ServerFiles server;
  status::LocalFiles local;
  config::SyncedManifest manifest;
  config::Changelist changelist;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string& path = names[i];
    const std::string hash = "same";  // one content under many names: only the paths tell them apart
    server.insert_or_assign(path, ServerFile{1, hash, 1});
    if (i % 3 != 1) local.insert_or_assign(path, LocalFile{i % 2 == 0 ? hash : "other", 1, true});
    if (i % 4 != 0) manifest.insert_or_assign(path, i % 5 == 0 ? ContentHash(hash) : ContentHash("old"));
    if (i % 3 == 0) changelist.add.insert(path);
  }
  local.insert_or_assign("a/a", LocalFile{"same", 1, true});  // local alone, between server paths
  local.insert_or_assign("zz", LocalFile{"same", 1, true});   // local alone, past every server path
  manifest.insert_or_assign("a/0", ContentHash("same"));       // manifest alone

  // What a search for each server path decides.
  auto expected_manifest = manifest;
  auto expected_add = changelist.add;
  for (const auto& [path, file] : server) {
    const auto it = local.find(path);
    if (it == local.end() || !it->second.hash || *it->second.hash != *file.hash) continue;
    expected_manifest.insert_or_assign(path, file.hash);
    expected_add.erase(path);
  }

  const auto changed = executor::converge_with_server(server, {}, local, changelist, manifest);
  EXPECT_EQ(manifest, expected_manifest);
  EXPECT_EQ(changelist.add, expected_add);
  EXPECT_TRUE(changed.manifest);
  EXPECT_TRUE(changed.changelist);
}

TEST(Snapshot, NoSessionRecordedAsksForALoginWithoutARequest) {
  Team team;
  auto ctx = team.ann.context();
  ASSERT_TRUE(executor::ensure_env_session(ctx));
  ASSERT_TRUE(config::SessionCache::clear(team.ann.dirs()));
  team.world.clear_requests();
  const auto g = executor::gather(ctx, team.project, team.ann.workspace());
  ASSERT_FALSE(g);
  EXPECT_EQ(g.error().code, 3);
  EXPECT_EQ(g.error().human, "not logged in; run 'tessary login' first.");
  EXPECT_TRUE(team.world.requests().empty());
}

TEST(Snapshot, AServerErrorEndsItBeforeAnyLocalWork) {
  Team team;
  Team::write(team.ann, "a.txt", "a");
  team.world.server.before(testserver::faults::on("GET", "/api/depot/tree", testserver::faults::error(503, "busy")));
  team.world.clear_requests();
  const auto out = team.ann.run("status");
  EXPECT_EQ(out.code, 1);
  EXPECT_EQ(out.human, "server error (503): busy");
  EXPECT_EQ(team.world.count("GET", "/api/locks"), 0u);
  EXPECT_EQ(team.world.count("GET", "/api/ignore"), 0u);
  EXPECT_FALSE(std::filesystem::exists(hashcache::cache_file_path(team.ann.dirs().path())));

  const auto added = team.ann.run("add");  // the failure left nothing behind
  EXPECT_EQ(added.human, "Marked for add: a.txt");
  EXPECT_TRUE(std::filesystem::exists(hashcache::cache_file_path(team.ann.dirs().path())));
}

TEST(Snapshot, AddAnswersWithoutTheVanishedNote) {
  Team team;
  team.commit("a.txt", "a");
  ASSERT_EQ(team.ann.run("pull").code, 0);
  std::filesystem::remove(team.ann.workspace() / "a.txt");
  const auto out = team.ann.run("add");
  EXPECT_EQ(out.human, "Nothing to add.");
  EXPECT_TRUE(out.changed.empty());
  EXPECT_EQ(team.changelist(team.ann).del, std::set<std::string>{"a.txt"});  // marked all the same
}

TEST(Snapshot, AnUnchangedDepotTreeIsReadFromTheLastCopy) {
  Team team;
  team.commit("a.txt", "a");
  ASSERT_EQ(team.ann.run("pull").code, 0);
  const std::filesystem::path folder = team.ann.dirs().path() / "depot-tree-cache-v2";
  const auto kept = list_dir(folder);
  ASSERT_EQ(kept.size(), 1u);
  const std::filesystem::path copy = folder / kept.front();
  const std::string first = read_raw(copy);

  // The server answers 304 to the kept tag and the tree comes from the copy: where the copy names
  // another file, a.txt is no longer on the server as far as the status can tell.
  std::string edited = first;
  const auto at = edited.find("a.txt", edited.find('\n'));
  ASSERT_NE(at, std::string::npos);
  edited.replace(at, 5, "g.txt");
  write_raw(copy, edited);
  team.world.clear_requests();
  const auto ghost = team.ann.run("status");
  const auto requests = team.world.requests();
  const auto tree = std::ranges::find_if(requests, [](const auto& r) { return r.path == "/api/depot/tree"; });
  ASSERT_NE(tree, requests.end());
  const auto header = json::parse(first.substr(0, first.find('\n')));
  ASSERT_TRUE(header);
  EXPECT_EQ(tree->header("if-none-match"), header->at("etag").get<std::string>());
  EXPECT_NE(ghost.human.find("Not added  a.txt"), std::string::npos) << ghost.human;

  // A new revision changes the tag: the tree comes whole again and replaces the copy (and the
  // first form's copies go).
  const auto first_form = team.ann.dirs().path() / "depot-tree-cache-v1";
  write_raw(first_form / "old.json", "{\"etag\":\"x\"}\n{}");
  team.commit("b.txt", "b");
  EXPECT_EQ(team.ann.run("pull").code, 0);
  EXPECT_EQ(team.ann.run("status").human, "Workspace up to date.");
  EXPECT_NE(read_raw(copy).find("b.txt"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(first_form));

  // A copy that no longer reads is no copy: the tree is asked for without a tag.
  const std::string current = read_raw(copy);
  write_raw(copy, current.substr(0, current.find('\n') + 1) + "{\"children\":[");
  team.world.clear_requests();
  EXPECT_EQ(team.ann.run("status").human, "Workspace up to date.");
  EXPECT_EQ(team.world.count("GET", "/api/depot/tree"), 2u);
  EXPECT_EQ(read_raw(copy), current);
}

}  // namespace
}  // namespace tessary::test
