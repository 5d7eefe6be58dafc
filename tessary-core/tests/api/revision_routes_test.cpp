// The test server's revision log, without HTTP: what submit, rollback and seeding record, and the
// filtered, paged GET /api/revisions with the history batch beside it.
#include <gtest/gtest.h>

#include "api_routes.hpp"

namespace tessary::testserver {
namespace {

// Shared setup: a project with Ann as its member and bob outside it, a fixed revision clock, and a
// token for Ann. The users are added before the project that names them, and the login comes last
// because it needs the account.
struct History {
  ServerState state;
  std::string project;
  std::string ann;
  History() {
    state.add_user("Ann", "secret", "member", "Ann Lee");
    state.add_user("bob", "pw", "member");
    // The account was added as "Ann" but is named "ann" here and at login, so these tests also
    // rely on user names matching without regard to case.
    project = state.add_project("Demo", {"ann"});
    state.set_revision_clock("2026-03-04T05:06:07Z");
    ann = login("ann", "secret");
  }
  // Sends a request straight to handle_api. The fixture's project goes into X-Project unless
  // another id is given, and a null body is sent as an empty one, not as the text "null".
  ApiReply call(std::string method, std::string target, const std::string& token, Json body = nullptr,
                std::string project_id = {}) {
    ApiRequest r{std::move(method), std::move(target), {{"X-Project", project_id.empty() ? project : project_id}}, {}};
    if (!body.is_null()) r.body = body.dump();
    r.headers.emplace_back("Authorization", "Bearer " + token);
    return handle_api(state, r);
  }
  std::string login(std::string user, std::string password) {
    ApiRequest r{"POST", "/api/login", {}, Json{{"username", user}, {"password", password}, {"deviceId", "d-" + user},
                                                {"deviceName", "box"}, {"remember", false}}.dump()};
    // A refused login yields an empty token here instead of failing the test on the spot.
    return handle_api(state, r).body.value("token", "");
  }
  // Commits one revision and then sets its author and description. The content "-" stands for
  // deleting the path, so a file holding just a dash can't be seeded.
  void seed(std::string description, std::vector<std::pair<std::string, std::string>> changes, std::string author = "@Ann") {
    std::vector<std::pair<std::string, std::optional<std::string>>> files;
    for (auto& [path, content] : changes) {
      files.emplace_back(path, content == "-" ? std::nullopt : std::optional<std::string>(content));
    }
    const auto number = state.commit_files(project, files);
    // Zero is no valid revision number here; stopping keeps the annotation from going to a
    // revision that doesn't exist.
    ASSERT_NE(number, 0u);
    state.annotate_revision(project, number, Json{{"author", author}, {"description", description}});
  }
  // Keeps the order of the reply, so comparing the result checks the sorting as well as the
  // selection.
  static std::vector<int> numbers(const ApiReply& reply) {
    std::vector<int> out;
    for (const auto& r : reply.body["revisions"]) out.push_back(r["revision"].get<int>());
    return out;
  }
};

TEST(RevisionRoutes, SubmitAndRollbackRecordRevisions) {
  History h;
  // A submit refers to content by hash, so the bytes have to be uploaded first.
  ApiRequest upload{"POST", "/api/files/upload", {{"X-Project", h.project}, {"Authorization", "Bearer " + h.ann}}, "one"};
  const std::string one = handle_api(h.state, upload).body["hash"];
  const auto submitted = h.call("POST", "/api/submit", h.ann,
                                Json{{"description", "- fixed the intro"},
                                     {"changes", {{{"path", "docs/a.txt"}, {"change", "added"}, {"hash", one}}}}});
  ASSERT_EQ(submitted.body["ok"], true);
  upload.body = "two";
  const std::string two = handle_api(h.state, upload).body["hash"];
  h.call("POST", "/api/submit", h.ann,
         Json{{"description", "#42"}, {"changes", {{{"path", "docs/a.txt"}, {"change", "edited"}, {"hash", two}}}}});
  // Moving the clock before the rollback gives revision 3 a date of its own, which tells it apart
  // from the two submits.
  h.state.set_revision_clock("2026-03-05T00:00:00Z");
  ASSERT_EQ(h.call("POST", "/api/rollback", h.ann, Json{{"path", "docs/a.txt"}, {"revision", 1}}).body["ok"], true);

  const auto page = h.call("GET", "/api/revisions", h.ann);
  ASSERT_EQ(page.status, 200);
  // The rollback adds revision 3 and leaves 2 in the log; the newest comes first.
  EXPECT_EQ(History::numbers(page), (std::vector<int>{3, 2, 1}));
  // The whole entry is compared, so an extra field would fail too. The author is the user name
  // "Ann", not the display name "Ann Lee".
  EXPECT_EQ(page.body["revisions"][0],
            (Json{{"revision", 3}, {"date", "2026-03-05T00:00:00Z"}, {"author", "Ann"},
                  {"description", "Rolled back docs/a.txt to revision 1."},
                  {"changes", {{{"path", "docs/a.txt"}, {"change", "edited"}}}}}));
  EXPECT_EQ(page.body["revisions"][1]["description"], "#42");
  EXPECT_EQ(page.body["revisions"][2]["description"], "- fixed the intro");
  EXPECT_EQ(page.body["revisions"][2]["date"], "2026-03-04T05:06:07Z");
  EXPECT_TRUE(page.body["nextBefore"].is_null());

  const auto hist = h.call("POST", "/api/files/history/batch", h.ann, Json{{"paths", {"docs/a.txt"}}});
  // Histories run oldest first, the opposite of the revision list: index 0 is revision 1.
  const Json& versions = hist.body["histories"]["docs/a.txt"];
  ASSERT_EQ(versions.size(), 3u);
  EXPECT_EQ(versions[0]["hash"], one);
  // Rolling back to revision 1 brings back its content, so the third version has the same hash as
  // the first.
  EXPECT_EQ(versions[2]["hash"], one);
  EXPECT_EQ(versions[1]["author"], "Ann");
  EXPECT_EQ(versions[1]["description"], "#42");
  EXPECT_EQ(versions[2]["date"], "2026-03-05T00:00:00Z");
}

TEST(RevisionRoutes, FiltersPagesAndRefusals) {
  History h;
  // The seeds become revisions 1 to 5 in this order, and the numbers expected below depend on it.
  h.seed("Intro draft", {{"docs/intro.txt", "a"}});
  h.seed("art pass", {{"art/big tree.png", "p"}}, "bob");
  h.seed("FIX typo", {{"docs/intro.txt", "b"}, {"docs2/x.txt", "x"}});
  h.seed("cleanup", {{"docs2/x.txt", "-"}});
  h.seed("more", {{"readme", "r"}});

  // `q` ignores case and looks at descriptions, authors and changed paths: "fix" finds a
  // description, "BOB" an author and "TREE.PNG" a path.
  EXPECT_EQ(History::numbers(h.call("GET", "/api/revisions?q=fix", h.ann)), (std::vector<int>{3}));
  EXPECT_EQ(History::numbers(h.call("GET", "/api/revisions?q=BOB", h.ann)), (std::vector<int>{2}));
  EXPECT_EQ(History::numbers(h.call("GET", "/api/revisions?q=TREE.PNG", h.ann)), (std::vector<int>{2}));
  // "docs" keeps what lies under docs/, not docs2/; a percent-encoded path is decoded.
  EXPECT_EQ(History::numbers(h.call("GET", "/api/revisions?path=docs", h.ann)), (std::vector<int>{3, 1}));
  // Repeated `path` parameters widen the result: a revision is kept if it touches either path.
  EXPECT_EQ(History::numbers(h.call("GET", "/api/revisions?path=art%2Fbig%20tree.png&path=readme", h.ann)),
            (std::vector<int>{5, 2}));

  // Pages through five revisions two at a time. `nextBefore` is the last number shown and `before`
  // excludes it, so the pages are 5 and 4, then 3 and 2, then 1 with no cursor.
  auto page = h.call("GET", "/api/revisions?limit=2", h.ann);
  EXPECT_EQ(History::numbers(page), (std::vector<int>{5, 4}));
  EXPECT_EQ(page.body["nextBefore"], 4);
  page = h.call("GET", "/api/revisions?limit=2&before=4", h.ann);
  EXPECT_EQ(History::numbers(page), (std::vector<int>{3, 2}));
  EXPECT_EQ(page.body["nextBefore"], 2);
  page = h.call("GET", "/api/revisions?limit=2&before=2", h.ann);
  EXPECT_EQ(History::numbers(page), (std::vector<int>{1}));
  EXPECT_TRUE(page.body["nextBefore"].is_null());
  // Exactly `limit` left: no cursor.
  EXPECT_TRUE(h.call("GET", "/api/revisions?limit=2&before=3", h.ann).body["nextBefore"].is_null());
  // A very large limit is accepted, not refused, and returns all five.
  EXPECT_EQ(History::numbers(h.call("GET", "/api/revisions?limit=9999", h.ann)).size(), 5u);

  // Malformed or non-positive values get a 400 instead of falling back to a default; an empty
  // `before=` counts as malformed.
  for (const char* bad : {"limit=x", "limit=0", "limit=-1", "before=1.5", "before="}) {
    EXPECT_EQ(h.call("GET", std::string("/api/revisions?") + bad, h.ann).status, 400) << bad;
  }
  EXPECT_EQ(h.call("GET", "/api/revisions", "wrong").status, 401);
  // bob's token is valid, but he isn't a member of the project: hence 403, where an unknown token
  // gives 401.
  EXPECT_EQ(h.call("GET", "/api/revisions", h.login("bob", "pw")).status, 403);
  EXPECT_EQ(h.call("POST", "/api/revisions", h.ann).status, 405);

  // Tests both sides of the batch limit: 1001 paths are refused, and the same list less one is
  // accepted, although none of these files exist in the project.
  Json many = Json::array();
  for (int i = 0; i < 1001; ++i) many.push_back("f" + std::to_string(i));
  EXPECT_EQ(h.call("POST", "/api/files/history/batch", h.ann, Json{{"paths", many}}).status, 400);
  many.erase(many.size() - 1);
  EXPECT_EQ(h.call("POST", "/api/files/history/batch", h.ann, Json{{"paths", many}}).status, 200);
}

}  // namespace
}  // namespace tessary::testserver
