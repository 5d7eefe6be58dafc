// The browser rig's repository server: a seed with devices and revisions of several files,
// contents and archive streams served from the state with injected faults, a teammate's change
// staged just before a request, required descriptions and names the server refuses.
#include <gtest/gtest.h>

#include <algorithm>

#include "api_routes.hpp"
#include "routes_repo.hpp"
#include "state/crypto.hpp"
#include "test_support.hpp"
#include "transfer/transfer.hpp"

namespace tessary {
namespace {

using Json = nlohmann::json;

// The rig is built from the server and the state, so both must stay declared above it: members are
// initialised in declaration order and destroyed in reverse.
struct RepoRigTest : ::testing::Test {
  testserver::Server server;
  testserver::ServerState state;
  testserver::RepoRig rig{server, state};
  std::string project;
  std::string token;

  // The accounts and the project exist before the seed is applied, and the seed names ann and
  // Alpha again. The project id is read in between and used by the tests afterwards, so the seed
  // has to extend the existing project rather than make a second one. Bob comes from the direct
  // calls alone.
  RepoRigTest() {
    state.add_user("ann", "ann-pw");
    state.add_user("bob", "bob-pw");
    state.add_project("Alpha", {"ann", "bob"});
    project = *state.project_id_by_name("Alpha");
    // Two entries make two revisions. The second rewrites a.txt and deletes gone.txt, so the heads
    // end up as a.txt at 2, d/b.txt still at 1, and gone.txt with none.
    const Json seed = Json::parse(R"({
      "users": [{"handle": "ann", "password": "ann-pw", "devices": [{"deviceId": "ann-studio", "name": "Studio"}]}],
      "projects": [{
        "name": "Alpha",
        "refuseNames": [{"contains": "~", "rule": "no tildes here"}],
        "revisions": [
          {"files": {"a.txt": "one", "d/b.txt": "bee", "gone.txt": "soon"}},
          {"files": {"a.txt": "two"}, "delete": ["gone.txt"]}
        ]
      }]
    })");
    // An empty string means the seed was applied; otherwise the text shows up in the failure. This
    // is an EXPECT because gtest's ASSERT macros return from the function, which a constructor
    // does not allow.
    EXPECT_EQ(testserver::apply_repo_seed(state, seed), "");
    token = state.login(Json{{"username", "ann"}, {"password", "ann-pw"}, {"deviceId", "here"}}).body.value("token", "");
  }

  std::map<std::string, std::string> headers() const { return {{"Authorization", "Bearer " + token}, {"X-Project", project}}; }

  // The expected hash and size come straight from the state while the bytes travel through the
  // server, so an injected fault shows up as a disagreement between the two. Each path must have a
  // head: a deleted one such as gone.txt yields a null head, which is dereferenced here. The path
  // goes into the query unescaped, so keep to names without characters like & or %.
  transfer::PullResult pull(const test::TempDir& ws, const std::vector<std::string>& paths, bool archive) {
    std::vector<transfer::PullFile> files;
    for (const auto& path : paths) {
      const auto bytes = state.blob(state.project(project)->head(path)->hash);
      files.push_back(transfer::PullFile{path, server.url("/api/files/content?path=" + path), crypto::sha256_hex(*bytes),
                                         std::optional<std::uint64_t>(bytes->size())});
    }
    hashcache::SharedHashCache cache;
    return transfer::pull_files_impl(ws.path().string(), files, headers(), false,
                                     archive ? std::optional(server.url("/api/files/archive")) : std::nullopt,
                                     pinned_http::TrustMode::ca(), cache, std::nullopt);
  }

  // Calls the handler directly with a built request, without going through the HTTP server.
  // Refusals can then be read from the reply's status and body.
  testserver::ApiReply api(const std::string& method, const std::string& target, const Json& body) {
    return testserver::handle_api(state, {method, target, {{"authorization", "Bearer " + token}, {"X-Project", project}}, body.dump()});
  }
};

std::vector<std::string> failed(const transfer::PullResult& r) {
  std::vector<std::string> out;
  for (const auto& e : r.errors) out.push_back(e.path);
  return out;
}

TEST_F(RepoRigTest, SeedMakesDevicesAndOneRevisionPerEntry) {
  const auto devices = state.devices_of("ann");
  EXPECT_TRUE(std::ranges::any_of(devices, [](const auto& d) { return d.device_id == "ann-studio" && d.name == "Studio"; }));
  const auto p = state.project(project);
  EXPECT_EQ(p->head_revision, 2u);
  EXPECT_EQ(p->head("a.txt")->revision, 2u);
  EXPECT_EQ(p->head("d/b.txt")->revision, 1u);
  EXPECT_EQ(p->head("gone.txt"), nullptr);
}

TEST_F(RepoRigTest, ContentsAndArchivesComeFromTheStateAndFailAsAsked) {
  for (bool archive : {false, true}) {
    test::TempDir ws;
    const auto r = pull(ws, {"a.txt", "d/b.txt"}, archive);
    EXPECT_TRUE(r.ok) << archive;
    EXPECT_EQ(test::read_raw(ws.path() / "d/b.txt"), "bee");

    // Both faults are tried with single-file requests and with the archive. The clean pull at the
    // top of the second pass also shows that faults set in the first pass do not linger.
    for (const char* fault : {"wrongBytes", "truncated"}) {
      test::TempDir again;
      ASSERT_EQ(rig.control(Json{{"fault", fault}, {"path", "a.txt"}}.dump()), "ok");
      const auto broken = pull(again, {"a.txt", "d/b.txt"}, archive);
      EXPECT_FALSE(broken.ok) << fault << archive;
      EXPECT_EQ(failed(broken).front(), "a.txt") << fault << archive;
      // The bad content must not be left under its final name.
      EXPECT_FALSE(std::filesystem::exists(again.path() / "a.txt"));
    }
  }
  ASSERT_EQ(rig.control(R"({"fault": "500", "path": "d/b.txt"})"), "ok");
  test::TempDir ws;
  EXPECT_FALSE(pull(ws, {"a.txt", "d/b.txt"}, true).ok);
  EXPECT_EQ(rig.control(R"({"fault": "slow", "path": "a.txt"})"), "error: unknown fault slow");
  // No value at all, unlike "ok" or an error text, tells the caller that the rig did not take the
  // command.
  EXPECT_EQ(rig.control("requests"), std::nullopt);
}

TEST_F(RepoRigTest, TeammateChangesLandJustBeforeTheNamedRoute) {
  // With "before" the change waits for a request to that route; the delete below has no "before"
  // and is applied at once, as the two checks after it show.
  ASSERT_EQ(rig.control(R"({"act": "lock", "project": "Alpha", "path": "a.txt", "user": "bob", "before": "GET /api/locks"})"), "ok");
  ASSERT_EQ(rig.control(R"({"act": "delete", "project": "Alpha", "path": "d/b.txt", "user": "bob"})"), "ok");
  EXPECT_EQ(state.project(project)->head("d/b.txt"), nullptr);
  EXPECT_FALSE(state.project(project)->locks.contains("a.txt"));
  // The hook fires on the route's next request, before its handler.
  test::TempDir ws;
  // Fetching a.txt uses the content route, so the staged lock must still be waiting afterwards.
  EXPECT_TRUE(pull(ws, {"a.txt"}, false).ok);
  EXPECT_FALSE(state.project(project)->locks.contains("a.txt"));
  // A GET of the route over HTTP (the pull is only the means of sending one).
  hashcache::SharedHashCache cache;
  // The result is ignored, since the reply of the locks route is not a file worth checking. What
  // counts is the request, which puts bob's lock in place.
  transfer::pull_files_impl(ws.path().string(), {transfer::PullFile{"x", server.url("/api/locks"), std::nullopt, std::nullopt}},
                            headers(), false, std::nullopt, pinned_http::TrustMode::ca(), cache, std::nullopt);
  EXPECT_EQ(state.project(project)->locks.at("a.txt").user, "bob");
}

TEST_F(RepoRigTest, DescriptionsNamesAndRollbackRefusals) {
  const std::string h = state.put_blob("new");
  const Json change = {{"path", "new.txt"}, {"change", "added"}, {"hash", h}};
  ASSERT_EQ(rig.control(R"({"requireDescriptions": true})"), "ok");
  // Two spaces are not empty, yet they must be refused as if no description had been given.
  auto refused = api("POST", "/api/submit", Json{{"description", "  "}, {"changes", {change}}});
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.body["error"], "a description is required");
  ASSERT_EQ(rig.control(R"({"requireDescriptions": false})"), "ok");

  // One bad name does not sink the whole submit: new.txt goes in, while draft~1.txt matches the
  // seed's "~" rule and comes back as a conflict carrying that rule's text.
  auto named = api("POST", "/api/submit",
                   Json{{"description", "x"}, {"changes", {change, {{"path", "draft~1.txt"}, {"change", "added"}, {"hash", h}}}}});
  EXPECT_EQ(named.body["submitted"], Json({"new.txt"}));
  EXPECT_EQ(named.body["conflicts"][0]["reason"], "unsafe name: no tildes here");

  // Revision 2 is the one that deleted gone.txt, so there is no content to return to. For a.txt,
  // revision 2 is still its head, because the submit above touched other files.
  EXPECT_EQ(api("POST", "/api/rollback", Json{{"path", "gone.txt"}, {"revision", 2}}).body["error"], "nothing to roll back");
  EXPECT_EQ(api("POST", "/api/rollback", Json{{"path", "a.txt"}, {"revision", 2}}).body["error"], "already at that content");
}

}  // namespace
}  // namespace tessary
