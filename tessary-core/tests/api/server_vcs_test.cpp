// The test server's revision-control rules without HTTP: content-addressed uploads, exclusive
// check-outs, submit refusals and rollback through history.
#include <gtest/gtest.h>

#include "api_routes.hpp"

namespace tessary::testserver {
namespace {

// gtest creates a fresh fixture for each test, so revisions start at 1 every time. Ann is signed
// in on two devices, which lets the tests tell a lock held by a user from a lock held by one
// device of that user.
struct Vcs : ::testing::Test {
  ServerState state;
  std::string project;
  std::string ann, ann2, bob;

  Vcs() {
    state.add_user("Ann", "a");
    state.add_user("bob", "b");
    project = state.add_project("Game", {"ann", "bob"});
    ann = login("ann", "a", "ann-laptop", "laptop");
    ann2 = login("ann", "a", "ann-desk", "desk");
    bob = login("bob", "b", "bob-1", "bobbox");
  }
  // For uploads, the bytes go in through raw with a null body. A body that isn't null replaces
  // raw. Every request carries the project header, and the token is sent even when empty.
  ApiReply call(const std::string& target, Json body, const std::string& token, std::string raw = {}) {
    ApiRequest r{"POST", target, {{"authorization", "Bearer " + token}, {"X-Project", project}}, std::move(raw)};
    if (!body.is_null()) r.body = body.dump();
    return handle_api(state, r);
  }
  // Does not use call(), which would add a token and a project that don't exist yet while the
  // constructor runs. A refused login gives an empty token, which shows up later as refused
  // requests.
  std::string login(const std::string& user, const std::string& pw, const std::string& device, const std::string& name) {
    auto r = handle_api(state, {"POST", "/api/login", {}, Json{{"username", user}, {"password", pw}, {"deviceId", device},
                                                               {"deviceName", name}}.dump()});
    return r.body.value("token", "");
  }
  // Returns the hash that submit needs, or an empty string if the reply has none.
  std::string upload(const std::string& bytes, const std::string& token) {
    return call("/api/files/upload", nullptr, token, bytes).body.value("hash", "");
  }
  Json submit(Json changes, const std::string& token) {
    return call("/api/submit", Json{{"description", "m"}, {"changes", std::move(changes)}}, token).body;
  }
};

TEST_F(Vcs, UploadsAreContentAddressed) {
  // 5 + 1 + 4 = 10 bytes. Without the length the string would stop at the zero byte and hold just
  // "bytes".
  const std::string bytes("bytes\0more", 10);
  const std::string h = upload(bytes, ann);
  // The upload route and put_blob agree on the hash, and so does bob's upload below: it depends on
  // the bytes, not on who sends them or how.
  EXPECT_EQ(h, state.put_blob(bytes));
  EXPECT_EQ(state.blob(h), bytes);
  EXPECT_EQ(upload(bytes, bob), h);
}

TEST_F(Vcs, CheckoutIsAllOrNothingAndNamesTheHolder) {
  const std::string h = upload("x", ann);
  ASSERT_EQ(submit({{{"path", "a"}, {"change", "added"}, {"hash", h}}, {{"path", "b"}, {"change", "added"}, {"hash", h}}},
                   ann)["revision"], 1);
  EXPECT_EQ(call("/api/files/checkout", Json{{"paths", {"b"}}}, bob).status, 200);
  // a is free and b is held by bob. Asking for both takes neither, and the reply names the file
  // and the holder that stood in the way.
  auto refused = call("/api/files/checkout", Json{{"paths", {"a", "b"}}}, ann);
  EXPECT_EQ(refused.status, 409);
  EXPECT_EQ(refused.body["error"], "b is checked out by bob");
  EXPECT_EQ(refused.body["holder"]["deviceName"], "bobbox");
  EXPECT_FALSE(state.project(project)->locks.contains("a"));  // nothing was taken
  // One path that isn't in the project makes the whole request fail, even though a could be had.
  EXPECT_EQ(call("/api/files/checkout", Json{{"paths", {"a", "zz"}}}, ann).status, 404);

  auto mine = call("/api/files/checkout", Json{{"paths", {"a"}}}, ann);
  ASSERT_EQ(mine.status, 200);
  // The lock shows the stored name, "Ann", and the device of the session that asked.
  EXPECT_EQ(mine.body["locks"]["a"], (Json{{"username", "Ann"}, {"deviceId", "ann-laptop"}, {"deviceName", "laptop"}}));
  EXPECT_EQ(call("/api/files/checkout", Json{{"paths", {"a"}}}, ann).status, 200);  // again on this device
  // The other device of the same user is refused too, but the text says "you" and names the device
  // where the file is held.
  EXPECT_EQ(call("/api/files/checkout", Json{{"paths", {"a"}}}, ann2).body["error"], "a is checked out by you on laptop");
}

TEST_F(Vcs, SubmitRefusalsAndOneRevisionReleasingLocks) {
  const std::string h1 = upload("one", ann), h2 = upload("two", ann);
  ASSERT_EQ(submit({{{"path", "a.txt"}, {"change", "added"}, {"hash", h1}}, {{"path", "c.txt"}, {"change", "added"}, {"hash", h1}}},
                   ann)["revision"], 1);
  // Both files are now held by ann's laptop. One of them will be submitted and the other refused,
  // to show what happens to each lock.
  call("/api/files/checkout", Json{{"paths", {"a.txt", "c.txt"}}}, ann);
  // The same user on another device is refused like another user.
  auto elsewhere = submit({{{"path", "a.txt"}, {"change", "edited"}, {"hash", h2}, {"baseHash", h1}}}, ann2);
  EXPECT_FALSE(elsewhere.contains("revision"));
  EXPECT_EQ(elsewhere["conflicts"][0]["reason"], "locked by Ann on laptop");

  // Of six changes, two are accepted and share revision 2. A.TXT clashes with a.txt because names
  // are compared without case, c.txt can't be added since it exists, and the other two have names
  // that Windows can't hold. The refusals don't stop the rest.
  auto r = submit({{{"path", "a.txt"}, {"change", "edited"}, {"hash", h2}, {"baseHash", h1}},
                   {{"path", "A.TXT"}, {"change", "added"}, {"hash", h1}},
                   {{"path", "con.txt"}, {"change", "added"}, {"hash", h1}},
                   {{"path", "d/e. "}, {"change", "added"}, {"hash", h1}},
                   {{"path", "c.txt"}, {"change", "added"}, {"hash", h1}},
                   {{"path", "n.txt"}, {"change", "added"}, {"hash", h2}}},
                  ann);
  EXPECT_EQ(r["revision"], 2);
  EXPECT_EQ(r["submitted"], Json({"a.txt", "n.txt"}));
  // Collected by path so that the check doesn't depend on the order in which conflicts are
  // reported.
  std::map<std::string, std::string> reasons;
  for (const auto& c : r["conflicts"]) reasons[c["path"]] = c["reason"];
  EXPECT_EQ(reasons, (std::map<std::string, std::string>{{"A.TXT", "already exists"}, {"c.txt", "already exists"},
                                                          {"con.txt", "unsafe name: reserved device name"},
                                                          {"d/e. ", "unsafe name: names may not end with a dot or a space"}}));
  const auto p = state.project(project);
  EXPECT_FALSE(p->locks.contains("a.txt"));  // submitted: checked in
  EXPECT_TRUE(p->locks.contains("c.txt"));   // refused: still held
  EXPECT_EQ(p->head_revision, 2u);
}

TEST_F(Vcs, RollbackWalksHistory) {
  const std::string h1 = upload("one", ann), h2 = upload("two", ann);
  // An unrelated file takes revision 1, so that there is a point in history before a existed.
  submit({{{"path", "x"}, {"change", "added"}, {"hash", h2}}}, ann);                            // r1
  submit({{{"path", "a"}, {"change", "added"}, {"hash", h1}}}, ann);                            // r2
  submit({{{"path", "a"}, {"change", "edited"}, {"hash", h2}, {"baseHash", h1}}}, ann);         // r3
  // Bob may roll back ann's work while no one holds the file. Revision 4 takes the content of
  // revision 2, "one", hence the size of 3.
  auto to2 = call("/api/rollback", Json{{"path", "a"}, {"revision", 2}}, bob).body;
  EXPECT_EQ(to2["revision"], 4);
  EXPECT_EQ(to2["change"], (Json{{"path", "a"}, {"change", "edited"}, {"hash", h1}, {"size", 3}}));
  // Refused, so no number is used and the next rollback is revision 5.
  EXPECT_EQ(call("/api/rollback", Json{{"path", "a"}, {"revision", 2}}, bob).body["error"], "already at that content");
  // At revision 1 there was no a, so going back there deletes it.
  auto before = call("/api/rollback", Json{{"path", "a"}, {"revision", 1}}, bob).body;
  EXPECT_EQ(before["change"]["change"], "deleted");
  EXPECT_FALSE(state.project(project)->head("a"));
  // The file is gone at this point, so bringing back the content of revision 3 counts as an
  // addition. This is revision 6, after 4 for the edit and 5 for the deletion.
  auto back = call("/api/rollback", Json{{"path", "a"}, {"revision", 3}}, bob).body;
  EXPECT_EQ(back["change"]["change"], "added");
  EXPECT_EQ(back["revision"], 6);
  // A lock stops a rollback by another user, just as it stops a submit.
  call("/api/files/checkout", Json{{"paths", {"a"}}}, ann);
  EXPECT_EQ(call("/api/rollback", Json{{"path", "a"}, {"revision", 2}}, bob).body,
            (Json{{"ok", false}, {"error", "locked by Ann"}}));
}

}  // namespace
}  // namespace tessary::testserver
