// The test server's account routes, without HTTP: profile fields, free hours, meetings, pictures,
// password changes and last-seen times.
#include <gtest/gtest.h>

#include "api_routes.hpp"

namespace tessary::testserver {
namespace {

// Ann is registered with a capital but signs in as "ann", so the tests also show which spelling a
// reply uses.
struct Accounts {
  ServerState state;
  std::string project;
  Accounts() {
    state.add_user("Ann", "secret", "member", "Ann Lee");
    state.add_user("bo", "pw", "member", "Bo");
    project = state.add_project("Demo", {"ann", "bo"});
  }
  // Sends the project header each time. An empty token leaves out the Authorization header, which
  // is how the tests make a request without signing in.
  ApiReply call(std::string method, std::string target, const std::string& token, const std::string& body = {}) {
    ApiRequest r{std::move(method), std::move(target), {{"X-Project", project}}, body};
    if (!token.empty()) r.headers.emplace_back("Authorization", "Bearer " + token);
    return handle_api(state, r);
  }
  ApiReply call(std::string method, std::string target, const std::string& token, const Json& body) {
    return call(std::move(method), std::move(target), token, body.dump());
  }
  // Returns the body whatever the status. The device id is built from the name as typed, so "ann"
  // signs in on "d-ann", the id a later resume has to repeat.
  Json login(std::string user, std::string password, bool remember = false) {
    ApiRequest r{"POST", "/api/login", {}, Json{{"username", user}, {"password", password}, {"deviceId", "d-" + user},
                                                {"deviceName", "box"}, {"remember", remember}}.dump()};
    return handle_api(state, r).body;
  }
  // Compares the spelling exactly and gives null for a user who is not listed, which the
  // visibility checks rely on. The listing is itself a request by the token's user and so renews
  // that user's last-seen time.
  Json user(const std::string& token, std::string_view handle) {
    const ApiReply listed = call("GET", "/api/users", token);  // kept alive across the loop
    for (const auto& u : listed.body["users"]) {
      if (u["username"] == handle) return u;
    }
    return nullptr;
  }
};

TEST(AccountRoutes, FreeHoursAreCheckedSortedAndListedByHandle) {
  Accounts a;
  const std::string ann = a.login("ann", "secret")["token"];
  // The repeated "1-9" is accepted here and stored once, as the sorted listing further down shows.
  EXPECT_EQ(a.call("PUT", "/api/availability/me", ann, Json{{"slots", {"1-9", "0-22", "1-9"}}}).status, 200);
  // Refused are a first number of 7, a second of 24, a leading zero, a minus sign, a missing part
  // and letters. Each comes with a valid slot, so one bad entry refuses the whole list.
  for (const char* bad : {"7-1", "1-24", "1-09", "-1-2", "1", "a-b"}) {
    const auto refused = a.call("PUT", "/api/availability/me", ann, Json{{"slots", {"1-2", bad}}});
    EXPECT_EQ(refused.status, 400) << bad;
  }
  // A bare string is refused even when its text would be a valid slot.
  EXPECT_EQ(a.call("PUT", "/api/availability/me", ann, Json{{"slots", "1-2"}}).status, 400);
  const auto got = a.call("GET", "/api/availability", ann);
  // The slots from the first request are still there, so none of the refused ones replaced them.
  // The key is the registered "Ann", not the "ann" used to sign in.
  EXPECT_EQ(got.body["availability"]["Ann"], (Json{"0-22", "1-9"}));
  EXPECT_EQ(a.call("GET", "/api/availability", "").status, 401);
}

TEST(AccountRoutes, MeetingsAreCreatedEditedAndDeleted) {
  Accounts a;
  const std::string ann = a.login("ann", "secret")["token"];
  // An end hour of 24 is accepted, while a start hour of 24 is refused further down.
  Json m{{"weekNumber", 1}, {"startDay", 1}, {"startHour", 9}, {"endDay", 1}, {"endHour", 24}, {"subject", "Plan"}};
  const auto made = a.call("POST", "/api/meetings", ann, m);
  ASSERT_EQ(made.status, 200);
  const auto id = std::to_string(made.body["meeting"]["id"].get<int>());
  m["subject"] = "Replan";
  m["endHour"] = 3;  // before the start: kept as sent
  EXPECT_EQ(a.call("PATCH", "/api/meetings/" + id, ann, m).body["meeting"]["subject"], "Replan");
  EXPECT_EQ(a.call("PATCH", "/api/meetings/999", ann, m).status, 404);
  Json bad = m;
  bad["startHour"] = 24;
  EXPECT_EQ(a.call("POST", "/api/meetings", ann, bad).status, 400);
  // Meetings are read back through the availability route; the first one carries the hour set by
  // the edit.
  EXPECT_EQ(a.call("GET", "/api/availability", ann).body["meetings"][0]["endHour"], 3);
  EXPECT_EQ(a.call("DELETE", "/api/meetings/" + id, ann).status, 200);
  // Deleting the same meeting twice is an error the second time, not a silent success.
  EXPECT_EQ(a.call("DELETE", "/api/meetings/" + id, ann).status, 404);
}

TEST(AccountRoutes, ProfileDeviceNameAndPicture) {
  Accounts a;
  const std::string ann = a.login("ann", "secret")["token"];
  const std::string bo = a.login("bo", "pw")["token"];
  const auto patched =
      a.call("PATCH", "/api/account", ann, Json{{"displayName", "Annie"}, {"status", " <b>busy</b> "}, {"timezone", "UTC"}});
  ASSERT_EQ(patched.status, 200);
  // Outer blanks are trimmed, but markup is stored as plain text and comes back unchanged.
  EXPECT_EQ(patched.body["user"]["status"], "<b>busy</b>");
  // Read through Bo's token, to show that the change reaches other users and not just the reply to
  // Ann.
  EXPECT_EQ(a.user(bo, "Ann")["displayName"], "Annie");
  EXPECT_EQ(a.call("PATCH", "/api/account", ann, Json{{"status", 3}}).status, 400);

  const auto renamed = a.call("PATCH", "/api/account/device", ann, Json{{"name", "laptop"}});
  EXPECT_EQ(renamed.body["user"]["devices"][0]["name"], "laptop");
  // A name of blanks alone is refused.
  EXPECT_EQ(a.call("PATCH", "/api/account/device", ann, Json{{"name", "  "}}).status, 400);

  EXPECT_EQ(a.call("PUT", "/api/avatars/me", ann, std::string("GIF89a")).status, 400);
  // The length covers the 8-byte PNG signature and the 4 bytes of "rest". The GIF header above is
  // refused.
  const std::string png("\x89PNG\r\n\x1a\nrest", 12);
  const auto first = a.call("PUT", "/api/avatars/me", ann, png);
  // Uploading the same bytes again still raises the version in the address, from v=1 to v=2.
  const auto second = a.call("PUT", "/api/avatars/me", ann, png);
  EXPECT_EQ(first.body["user"]["avatar"], "/api/avatars/ann.png?v=1");
  EXPECT_EQ(second.body["user"]["avatar"], "/api/avatars/ann.png?v=2");
  // Pictures are served without a token, and the bytes come back in `raw` instead of the JSON
  // body. Bo has uploaded none, so his address gives 404.
  const auto picture = a.call("GET", "/api/avatars/ann.png?v=2", "");
  EXPECT_EQ(picture.status, 200);
  EXPECT_EQ(picture.raw, png);
  EXPECT_EQ(a.call("GET", "/api/avatars/bo.png", "").status, 404);
}

TEST(AccountRoutes, PasswordChangeRefusesWithout401AndForgetsRememberedTokens) {
  Accounts a;
  const Json signin = a.login("ann", "secret", true);
  const std::string ann = signin["token"];
  const auto wrong = a.call("POST", "/api/account/password", ann, Json{{"oldPassword", "nope"}, {"newPassword", "n"}});
  // The session token is valid and only the old password is wrong, so the answer is 400. The
  // remembered token survives the failed attempt.
  EXPECT_EQ(wrong.status, 400);
  EXPECT_EQ(wrong.body["error"], "current password is incorrect");
  EXPECT_EQ(a.state.remember_count(), 1u);
  EXPECT_EQ(a.call("POST", "/api/account/password", ann, Json{{"oldPassword", "secret"}, {"newPassword", "n"}}).status, 200);
  EXPECT_EQ(a.state.remember_count(), 0u);
  ApiRequest resume{"POST", "/api/session/resume", {},
                    Json{{"username", "ann"}, {"rememberToken", signin["rememberToken"]}, {"deviceId", "d-ann"}}.dump()};
  // The token and device id are the ones from the sign-in, so the resume fails only because the
  // password change dropped the remembered token.
  EXPECT_EQ(handle_api(a.state, resume).status, 401);
}

TEST(AccountRoutes, LastSeenIsRenewedPerRequestAndTheOwnerMayBeHidden) {
  Accounts a;
  a.state.add_user("boss", "pw", "owner", "Boss");
  const std::string bo = a.login("bo", "pw")["token"];
  // Ann has not made a request yet. Bo has a time because asking for the list counts as one.
  EXPECT_TRUE(a.user(bo, "Ann")["lastSeenAt"].is_null());
  EXPECT_TRUE(a.user(bo, "bo")["lastSeenAt"].is_string());
  // Checked before the setting is applied, so that the null afterwards can only come from hiding.
  EXPECT_FALSE(a.user(bo, "boss").is_null());
  a.state.apply_manage_seed(Json{{"config", {{"hide_owner", true}}}});
  EXPECT_TRUE(a.user(bo, "boss").is_null());
  const std::string boss = a.login("boss", "pw")["token"];
  // The owner still finds their own entry while hidden from Bo.
  EXPECT_FALSE(a.user(boss, "boss").is_null());
}

}  // namespace
}  // namespace tessary::testserver
