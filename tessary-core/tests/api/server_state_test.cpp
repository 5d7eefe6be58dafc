// The test server's own rules, exercised without HTTP: what the client tests rely on it to enforce.
#include <gtest/gtest.h>

#include "api_routes.hpp"
#include "test_support.hpp"

namespace tessary::testserver {
namespace {

// The account is stored as "Ann" while the tests sign in as "ann" or "@ANN", so the server's
// handling of names is exercised along the way.
struct Server {
  ServerState state;
  Server() {
    state.add_user("admin", "pw", "admin");
    state.add_user("Ann", "secret");
  }
  // Every request claims client version 0.3.0, which the version gate test relies on. The project
  // id travels in a header, not in the target, and an empty one leaves the header out. The
  // authorization header is in lower case here and capitalised in other fixtures; the server
  // accepts both.
  ApiReply call(std::string method, std::string target, Json body = nullptr, std::string token = {},
             std::string project = {}) {
    ApiRequest r{std::move(method), std::move(target), {{"X-Tessary-Client", "0.3.0"}}, {}};
    if (!body.is_null()) r.body = body.dump();
    if (!token.empty()) r.headers.emplace_back("authorization", "Bearer " + token);
    if (!project.empty()) r.headers.emplace_back("X-Project", project);
    return handle_api(state, r);
  }
  // EXPECT is used because gtest's ASSERT macros return without a value and so can't stand in a
  // function that returns a string. If the reply has no token the result is empty, and call() then
  // sends no authorization header.
  std::string login(std::string user, std::string password, std::string device = "dev-1") {
    auto r = call("POST", "/api/login", Json{{"username", user}, {"password", password}, {"deviceId", device},
                                              {"deviceName", "box"}, {"remember", false}});
    EXPECT_EQ(r.status, 200) << r.body;
    return r.body.value("token", "");
  }
};

TEST(ServerState, AuthorisationAndVersionGate) {
  Server s;
  EXPECT_EQ(s.call("GET", "/api/projects").status, 401);
  EXPECT_EQ(s.call("GET", "/api/projects", nullptr, "bogus").status, 401);
  EXPECT_EQ(s.call("POST", "/api/login", Json{{"username", "ann"}, {"password", "wrong"}, {"deviceId", "d"}}).status, 401);
  // A leading @ and the letter case are ignored: "@ANN" signs in the account added as "Ann".
  const std::string ann = s.login("@ANN", "secret");
  EXPECT_EQ(s.call("GET", "/api/projects", nullptr, ann).status, 200);
  EXPECT_EQ(s.call("GET", "/api/admin/projects", nullptr, ann).status, 403);
  EXPECT_EQ(s.call("GET", "/api/admin/projects", nullptr, s.login("admin", "pw")).status, 200);
  EXPECT_EQ(s.call("GET", "/api/nothing", nullptr, ann).status, 404);
  EXPECT_EQ(s.call("GET", "/api/locks", nullptr, ann).status, 400);  // no X-Project

  // The client still says 0.3.0, so a server at 0.4.1 refuses it with 426 even though the token is
  // good. /api/server keeps answering, which lets a refused client find out the server's version.
  s.state.set_version("0.4.1");
  auto refused = s.call("GET", "/api/projects", nullptr, ann);
  EXPECT_EQ(refused.status, 426);
  EXPECT_EQ(s.call("GET", "/api/server").body["version"], "0.4.1");

  // The token was issued before the account was disabled, so this shows that disabling cuts off
  // sessions already open. The version goes back to 0.3.9 so that the gate doesn't answer with 426
  // in place of the 401.
  s.state.set_disabled("ann", true);
  s.state.set_version("0.3.9");
  EXPECT_EQ(s.call("GET", "/api/projects", nullptr, ann).status, 401);
}

TEST(ServerState, DeviceLimitAndRememberTokens) {
  Server s;
  // With a limit of one, d1 takes the place. The login from d2 still succeeds and gets a token,
  // but the reply carries the limit flag and that token is answered with 403.
  s.state.set_max_devices(1);
  auto first = s.call("POST", "/api/login", Json{{"username", "ann"}, {"password", "secret"}, {"deviceId", "d1"},
                                                  {"deviceName", "one"}, {"remember", true}});
  ASSERT_EQ(first.status, 200);
  // The reply gives the name as it was stored, not as it was typed.
  EXPECT_EQ(first.body["user"]["username"], "Ann");
  const std::string remember = first.body["rememberToken"];
  auto second = s.call("POST", "/api/login", Json{{"username", "ann"}, {"password", "secret"}, {"deviceId", "d2"}});
  EXPECT_EQ(second.body["deviceLimitReached"], true);
  EXPECT_EQ(second.body["maxDevices"], 1);
  EXPECT_EQ(s.call("GET", "/api/projects", nullptr, second.body["token"]).status, 403);

  // Resuming on d1 adds no device, so the new token has full access although the limit is reached.
  auto resumed = s.call("POST", "/api/session/resume", Json{{"username", "ann"}, {"rememberToken", remember}, {"deviceId", "d1"}});
  ASSERT_EQ(resumed.status, 200);
  EXPECT_EQ(s.call("GET", "/api/projects", nullptr, resumed.body["token"]).status, 200);
  // Bound to its device and user.
  EXPECT_EQ(s.call("POST", "/api/session/resume", Json{{"username", "ann"}, {"rememberToken", remember}, {"deviceId", "d2"}}).status, 401);
  EXPECT_EQ(s.call("POST", "/api/session/resume", Json{{"username", "admin"}, {"rememberToken", remember}, {"deviceId", "d1"}}).status, 401);

  const std::string token = resumed.body["token"];
  // This token worked a few checks earlier, so the 401 after it is the result of the logout.
  EXPECT_EQ(s.call("POST", "/api/logout", Json::object(), token).status, 200);
  EXPECT_EQ(s.call("GET", "/api/projects", nullptr, token).status, 401);
}

TEST(ServerState, SubmitRollbackAndLocks) {
  Server s;
  const std::string p = s.state.add_project("Game", {"ann"});
  const std::string ann = s.login("ann", "secret");
  // The contents go straight into the state, since a submit names them by hash and needs them
  // stored beforehand. Both are three bytes long.
  const std::string h1 = s.state.put_blob("one"), h2 = s.state.put_blob("two");

  // Changes are judged one by one. The hash of b.txt matches no stored content, so it is reported
  // as a conflict, while a.txt still goes in as revision 1. In the nested braces, a list of name
  // and value pairs becomes an object, and the braces around it make the array of changes.
  auto r1 = s.call("POST", "/api/submit",
                   Json{{"description", "m"}, {"changes", {{{"path", "a.txt"}, {"change", "added"}, {"hash", h1}},
                                                           {{"path", "b.txt"}, {"change", "added"}, {"hash", "nope"}}}},
                        {"folders", Json::array()}},
                   ann, p);
  ASSERT_EQ(r1.status, 200) << r1.body;
  EXPECT_EQ(r1.body["revision"], 1);
  EXPECT_EQ(r1.body["submitted"], Json({"a.txt"}));
  EXPECT_EQ(r1.body["conflicts"][0]["path"], "b.txt");

  // Another user's lock blocks an edit; an out-of-date base is refused.
  s.state.set_lock(p, "a.txt", "admin", "dx", "desk");
  auto blocked = s.call("POST", "/api/submit",
                        Json{{"description", "m"}, {"changes", {{{"path", "a.txt"}, {"change", "edited"}, {"hash", h2}, {"baseHash", h1}}}}},
                        ann, p);
  // When no change is accepted, no revision is made and the key is missing from the reply.
  EXPECT_FALSE(blocked.body.contains("revision"));
  EXPECT_EQ(blocked.body["conflicts"][0]["reason"], "locked by admin");
  EXPECT_EQ(s.call("GET", "/api/locks", nullptr, ann, p).body["locks"]["a.txt"]["deviceName"], "desk");
  // The lock was set for admin and ann's request lifts it: this route does not require the caller
  // to be the holder. The submits that follow need the file unlocked.
  EXPECT_EQ(s.call("POST", "/api/files/release", Json{{"paths", {"a.txt"}}}, ann, p).body["released"], Json({"a.txt"}));
  // The head of a.txt is h1 but the change says it started from h2, so it is out of date.
  auto stale = s.call("POST", "/api/submit",
                      Json{{"description", "m"}, {"changes", {{{"path", "a.txt"}, {"change", "edited"}, {"hash", h2}, {"baseHash", h2}}}}},
                      ann, p);
  EXPECT_EQ(stale.body["conflicts"][0]["reason"], "out of date");
  auto r2 = s.call("POST", "/api/submit",
                   Json{{"description", "m"}, {"changes", {{{"path", "a.txt"}, {"change", "edited"}, {"hash", h2}, {"baseHash", h1}}}}},
                   ann, p);
  // The two refused submits used up no number, so this is revision 2.
  EXPECT_EQ(r2.body["revision"], 2);

  // Rolling back adds a revision and leaves history as it was: revision 3 carries the content of
  // revision 1. The file exists with other content at that moment, so the change counts as an
  // edit.
  auto back = s.call("POST", "/api/rollback", Json{{"path", "a.txt"}, {"revision", 1}}, ann, p);
  EXPECT_EQ(back.body["ok"], true);
  EXPECT_EQ(back.body["revision"], 3);
  EXPECT_EQ(back.body["change"]["hash"], h1);
  EXPECT_EQ(back.body["change"]["change"], "edited");
  // Revision 3 is what the file holds already, so there is nothing to do and the request is
  // refused.
  EXPECT_EQ(s.call("POST", "/api/rollback", Json{{"path", "a.txt"}, {"revision", 3}}, ann, p).body["ok"], false);
  // The size is that of the current content, "one", which is 3 bytes. Older revisions don't add to
  // it, and b.txt was not accepted.
  EXPECT_EQ(s.call("GET", "/api/projects", nullptr, ann).body["projects"][0]["sizeBytes"], 3);

  // Not a member: 403.
  const std::string other = s.state.add_project("Other");
  EXPECT_EQ(s.call("GET", "/api/locks", nullptr, ann, other).status, 403);
}

TEST(ServerState, Administration) {
  Server s;
  const std::string admin = s.login("admin", "pw");
  // The @ is dropped when the account is made, which is why "bob" on the next line is a duplicate
  // and gets 409.
  EXPECT_EQ(s.call("POST", "/api/admin/users", Json{{"handle", "@bob"}, {"password", "x"}}, admin).body["reinstated"], false);
  EXPECT_EQ(s.call("POST", "/api/admin/users", Json{{"handle", "bob"}, {"password", "x"}}, admin).status, 409);
  // %40 is an encoded @. The server decodes the path and then drops the @, so this reaches the
  // same bob.
  EXPECT_EQ(s.call("PUT", "/api/admin/users/%40bob/role", Json{{"role", "admin"}}, admin).status, 200);
  EXPECT_TRUE(s.state.is_admin("bob"));
  // An unknown role is a bad request, 400, while an unknown user is 404.
  EXPECT_EQ(s.call("PUT", "/api/admin/users/bob/role", Json{{"role", "owner"}}, admin).status, 400);
  EXPECT_EQ(s.call("PUT", "/api/admin/users/nobody/role", Json{{"role", "member"}}, admin).status, 404);

  // The spaces around the name are trimmed, so "Art" clashes with it below.
  auto created = s.call("POST", "/api/admin/projects", Json{{"name", " Art "}}, admin);
  ASSERT_EQ(created.status, 200);
  const std::string id = created.body["project"]["id"];
  EXPECT_EQ(s.call("POST", "/api/admin/projects", Json{{"name", "Art"}}, admin).status, 409);
  s.state.add_backup("nightly", id);
  // Without a name in the body, the backup is restored under its project's own name, which is
  // taken for as long as that project exists. The next call avoids the clash by giving a new name.
  auto gen = s.call("POST", "/api/admin/backups/nightly/generate", Json::object(), admin);
  EXPECT_EQ(gen.status, 409);  // "Art" still exists
  gen = s.call("POST", "/api/admin/backups/nightly/generate", Json{{"name", "Art 2"}}, admin);
  ASSERT_EQ(gen.status, 200);
  EXPECT_EQ(gen.body["projectName"], "Art 2");
  EXPECT_EQ(gen.body["membersMatched"], 1);
  EXPECT_EQ(s.call("DELETE", "/api/admin/projects/" + id, nullptr, admin).status, 200);
  EXPECT_EQ(s.call("DELETE", "/api/admin/projects/" + id, nullptr, admin).status, 404);
  // The restored project is separate from the one it was made from and outlives its deletion.
  EXPECT_TRUE(s.state.project_id_by_name("Art 2"));
}

// The inner block destroys the first ServerState before a second one opens the same folder, so the
// project and the user found afterwards must have been read from disk. The id is declared outside
// the block to survive it.
TEST(ServerState, KeepsStateInAFolder) {
  test::TempDir dir;
  std::string id;
  {
    ServerState state(dir.path());
    state.add_user("ann", "secret");
    id = state.add_project("Game", {"ann"});
    // The length is given because a plain C string would end at the zero byte. The bytes are not
    // valid UTF-8 either, so they can't pass through storage as text.
    state.put_blob(std::string("\0\xff", 2));
  }
  ServerState again(dir.path());
  ASSERT_TRUE(again.project(id));
  EXPECT_TRUE(again.blob(again.put_blob(std::string("\0\xff", 2))));
  EXPECT_TRUE(again.user("ANN"));
}

}  // namespace
}  // namespace tessary::testserver
