// The test server's workspace routes, without HTTP: the depot tree, contents, histories, the user
// list and the administrators' unlock.
#include <gtest/gtest.h>

#include <functional>

#include "api_routes.hpp"

namespace tessary::testserver {
namespace {

// Each test builds its own state with one administrator, one member and one project, so revisions
// start afresh. The member is added as "Ann" but listed in the project and signed in as "ann":
// user names match without regard to case.
struct Workspace {
  ServerState state;
  std::string project;
  Workspace() {
    state.add_user("admin", "pw", "admin", "The Admin");
    state.add_user("Ann", "secret", "member", "Ann Lee");
    project = state.add_project("Demo", {"ann"});
  }
  // A null body leaves the request text empty; any other value is serialized. The project header
  // and a bearer token are put on each request made here, so a test of anonymous access has to
  // build its own ApiRequest.
  ApiReply call(std::string method, std::string target, const std::string& token, Json body = nullptr) {
    ApiRequest r{std::move(method), std::move(target), {{"X-Project", project}}, {}};
    if (!body.is_null()) r.body = body.dump();
    r.headers.emplace_back("Authorization", "Bearer " + token);
    return handle_api(state, r);
  }
  // The device id is "d-" plus the user, so ann's is "d-ann", the id the tests pass to set_lock. A
  // reply without a token gives an empty string, so a failed sign-in shows only in the status of
  // the request that follows.
  std::string login(std::string user, std::string password) {
    ApiRequest r{"POST", "/api/login", {}, Json{{"username", user}, {"password", password}, {"deviceId", "d-" + user},
                                                {"deviceName", "box"}, {"remember", false}}.dump()};
    return handle_api(state, r).body.value("token", "");
  }
};

TEST(WorkspaceRoutes, TreeContentAndHistory) {
  Workspace w;
  w.state.commit_file(w.project, "docs/a.txt", "one");
  w.state.commit_file(w.project, "b.txt", "bee");
  w.state.commit_file(w.project, "docs/a.txt", "two");
  // A commit of nullopt is a deletion and takes a revision of its own. The four commits therefore
  // give head revision 4, while docs/a.txt keeps 3, the revision that last touched it.
  w.state.commit_file(w.project, "b.txt", std::nullopt);
  const std::string ann = w.login("ann", "secret");

  const auto reply = w.call("GET", "/api/depot/tree", ann);
  ASSERT_EQ(reply.status, 200);
  const Json tree = Json::parse(reply.text());
  EXPECT_EQ(tree["headRevision"], 4);
  ASSERT_EQ(tree["children"].size(), 1u);  // b.txt is deleted
  const Json& a = tree["children"][0]["children"][0];
  EXPECT_EQ(a["name"], "a.txt");
  EXPECT_EQ(a["headRevision"], 3);
  EXPECT_EQ(a["sizeBytes"], 3);

  // The path travels percent-encoded: %2F has to be decoded to a slash before the file is found.
  const auto content = w.call("GET", "/api/files/content?path=docs%2Fa.txt", ann);
  EXPECT_EQ(content.raw, "two");
  EXPECT_EQ(w.call("GET", "/api/files/content?path=b.txt", ann).status, 404);

  const auto hist = w.call("POST", "/api/files/history/batch", ann, Json{{"paths", {"b.txt", "none"}}});
  // b.txt was added at revision 2 and deleted at 4, so it has two entries, oldest first. The
  // deletion has no content and hence a null hash, and a path without history is left out instead
  // of getting an empty list.
  ASSERT_EQ(hist.body["histories"]["b.txt"].size(), 2u);
  EXPECT_EQ(hist.body["histories"]["b.txt"][1]["change"], "deleted");
  EXPECT_TRUE(hist.body["histories"]["b.txt"][1]["hash"].is_null());
  EXPECT_FALSE(hist.body["histories"].contains("none"));

  const auto users = w.call("GET", "/api/users", ann);
  // Index 1 relies on the list keeping admin, who was added first, in front of ann.
  EXPECT_EQ(users.body["users"][1]["displayName"], "Ann Lee");
  ApiRequest anonymous{"GET", "/api/depot/tree", {}, {}};
  EXPECT_EQ(handle_api(w.state, anonymous).status, 401);
}

// The tree is written out once and kept while nothing changes; every change that can show in it
// forgets it, and the next answer shows the change. Locks do not show: the tree is kept.
TEST(WorkspaceRoutes, KeptTreeFollowsEveryChange) {
  Workspace w;
  w.state.commit_file(w.project, "a.txt", "one");
  const std::string ann = w.login("ann", "secret");
  const auto tree = [&] { return w.call("GET", "/api/depot/tree", ann).tagged; };
  auto last = tree();
  ASSERT_TRUE(last);
  EXPECT_EQ(tree(), last);  // unchanged: the same text, not written again

  const auto rollback = Json{{"path", "a.txt"}, {"revision", 1}};
  // The steps build on each other: the rollback returns to "one" after the commit of "two", and
  // the deletion comes last because the check after the loop expects an empty tree.
  const std::vector<std::pair<std::string, std::function<void()>>> changes = {
      {"commit", [&] { w.state.commit_file(w.project, "a.txt", "two"); }},
      {"rollback", [&] { EXPECT_EQ(w.call("POST", "/api/rollback", ann, rollback).status, 200); }},
      {"delete", [&] { w.state.commit_file(w.project, "a.txt", std::nullopt); }},
  };
  for (const auto& [what, change] : changes) {
    SCOPED_TRACE(what);
    change();
    const auto now = tree();
    ASSERT_TRUE(now);
    EXPECT_NE(now, last);
    const Json written = Json::parse(now->text);
    // A new answer is not enough; its head must equal the state's current one, or a tree written
    // before the change could pass.
    EXPECT_EQ(written["headRevision"], w.state.project(w.project)->head_revision);
    // Each step is compared with the tree of the step before it, not with the first one.
    last = now;
  }
  EXPECT_TRUE(Json::parse(last->text)["children"].empty());
}

TEST(WorkspaceRoutes, KeptTreeOutlivesLockChanges) {
  Workspace w;
  w.state.commit_file(w.project, "a.txt", "one");
  const std::string ann = w.login("ann", "secret");
  const std::string admin = w.login("admin", "pw");
  const auto tree = [&] { return w.call("GET", "/api/depot/tree", ann).tagged; };
  // One answer is held for the whole loop, so a tree rewritten at any step would differ from it.
  const auto kept = tree();
  ASSERT_TRUE(kept);

  const Json paths{{"paths", {"a.txt"}}};
  // Order matters here: release gives back the lock taken by checkout, and set_lock then puts a
  // new one in place for the administrator to break.
  const std::vector<std::pair<std::string, std::function<void()>>> changes = {
      {"checkout", [&] { EXPECT_EQ(w.call("POST", "/api/files/checkout", ann, paths).status, 200); }},
      {"release", [&] { EXPECT_EQ(w.call("POST", "/api/files/release", ann, paths).status, 200); }},
      {"set lock", [&] { w.state.set_lock(w.project, "a.txt", "ann", "d-ann", "box"); }},
      {"unlock", [&] { EXPECT_EQ(w.call("POST", "/api/files/unlock", admin, paths).status, 200); }},
  };
  for (const auto& [what, change] : changes) {
    SCOPED_TRACE(what);
    change();
    EXPECT_EQ(tree(), kept);
  }
}

TEST(WorkspaceRoutes, UnlockIsForAdministrators) {
  Workspace w;
  w.state.set_lock(w.project, "a.txt", "ann", "d-ann", "box");
  const Json body{{"paths", {"a.txt"}}};
  EXPECT_EQ(w.call("POST", "/api/files/unlock", w.login("ann", "secret"), body).status, 403);
  const auto done = w.call("POST", "/api/files/unlock", w.login("admin", "pw"), body);
  EXPECT_EQ(done.status, 200);
  // Finding a.txt in the released list also shows that the refused attempt by ann had left the
  // lock in place.
  EXPECT_EQ(done.body["released"], Json({"a.txt"}));
  EXPECT_TRUE(w.state.project(w.project)->locks.empty());
}

}  // namespace
}  // namespace tessary::testserver
