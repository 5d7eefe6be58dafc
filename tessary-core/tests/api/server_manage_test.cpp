// The test server's administration rules: the owner, configuration, invite codes, backups and
// devices, as the management views rely on them.
#include <gtest/gtest.h>

#include "api_routes.hpp"

namespace tessary::testserver {
namespace {

// Shared setup: one owner, one admin and two ordinary users, all with the password "pw" so that
// login needs only a name. Each test builds its own state, so role changes and removals don't
// carry over.
struct Server {
  ServerState state;
  Server() {
    state.add_user("owner", "pw", "owner");
    state.add_user("lead", "pw", "admin");
    state.add_user("dev1", "pw");
    state.add_user("dev2", "pw");
  }
  // Calls the handler directly. An empty token sends no authorization header at all. The header
  // name is in lower case here, so the server must find it in that spelling too.
  ApiReply call(std::string method, std::string target, Json body = nullptr, std::string token = {}) {
    ApiRequest r{std::move(method), std::move(target), {{"X-Tessary-Client", "0.3.0"}}, {}};
    if (!body.is_null()) r.body = body.dump();
    if (!token.empty()) r.headers.emplace_back("authorization", "Bearer " + token);
    return handle_api(state, r);
  }
  // Signs in on the given device and returns the token. The device name is derived from the id, so
  // "desk" shows up as "desk-name" in device lists.
  std::string login(std::string user, std::string device = "dev-1") {
    auto r = call("POST", "/api/login",
                  Json{{"username", user}, {"password", "pw"}, {"deviceId", device}, {"deviceName", device + "-name"}});
    EXPECT_EQ(r.status, 200) << r.body;
    return r.body.value("token", "");
  }
};

TEST(ServerManage, OwnerAndOneselfAreFixed) {
  Server s;
  const auto owner = s.login("owner");
  const auto lead = s.login("lead");
  EXPECT_EQ(s.call("GET", "/api/admin/config", nullptr, owner).status, 200);  // owners administer
  // `%40` is an encoded "@": the routes take a user name with or without it.
  EXPECT_EQ(s.call("PUT", "/api/admin/users/%40owner/role", Json{{"role", "member"}}, lead).status, 403);
  EXPECT_EQ(s.call("DELETE", "/api/admin/users/owner", nullptr, lead).status, 403);
  // An admin can't demote or remove their own account, and writing the name as "@LEAD" doesn't get
  // round that.
  EXPECT_EQ(s.call("PUT", "/api/admin/users/lead/role", Json{{"role", "member"}}, lead).status, 403);
  EXPECT_EQ(s.call("DELETE", "/api/admin/users/%40LEAD", nullptr, lead).status, 403);
  // This is a 400, not a 403: "owner" isn't a role that can be assigned, even to a user whom lead
  // may otherwise change.
  EXPECT_EQ(s.call("PUT", "/api/admin/users/dev2/role", Json{{"role", "owner"}}, lead).status, 400);
  EXPECT_EQ(s.call("PUT", "/api/admin/users/%40dev2/role", Json{{"role", "admin"}}, lead).status, 200);
  // Refused because the caller dev1 is no admin. The role given to dev2 one line earlier stays.
  EXPECT_EQ(s.call("PUT", "/api/admin/users/dev2/role", Json{{"role", "member"}}, s.login("dev1")).status, 403);

  // Taken before the removal, so the last check shows an existing token going dead.
  const auto dev2 = s.login("dev2");
  EXPECT_EQ(s.call("DELETE", "/api/admin/users/dev2", nullptr, owner).status, 200);
  // Removal flags the record and keeps it, so the state can still look the user up.
  EXPECT_TRUE(s.state.user("dev2")->removed);
  EXPECT_EQ(s.call("GET", "/api/projects", nullptr, dev2).status, 401);  // its sessions are gone
}

TEST(ServerManage, Configuration) {
  Server s;
  // Seeded read-only values appear twice in the reply, under `readOnly` and merged into `config`.
  s.state.apply_manage_seed(Json{{"readOnly", {{"bind_address", "10.0.0.1"}, {"max_connections", 64}}}});
  const auto lead = s.login("lead");
  auto got = s.call("GET", "/api/admin/config", nullptr, lead);
  EXPECT_EQ(got.body["owner"], "@owner");
  EXPECT_EQ(got.body["readOnly"]["max_connections"], 64);
  // The reply's config is edited and sent back whole, so it also carries keys this test leaves
  // alone.
  Json config = got.body["config"];
  EXPECT_EQ(config["bind_address"], "10.0.0.1");
  config["bind_address"] = "0.0.0.0";  // fixed: ignored
  config["port"] = 9555;
  config["web_port"] = 9444;  // unchanged: not deferred
  // lead already holds device "dev-1" from the login above, so a limit of 1 is full and signing in
  // from "other" below reports the limit.
  config["max_devices_per_user"] = 1;
  config["name"] = "Studio";
  auto saved = s.call("PUT", "/api/admin/config", Json{{"config", config}}, lead);
  ASSERT_EQ(saved.status, 200) << saved.body;
  // Of the changed settings only `port` is reported as deferred; the new name already shows in the
  // next read.
  EXPECT_EQ(saved.body["deferred"], Json::array({"port"}));
  got = s.call("GET", "/api/admin/config", nullptr, lead);
  EXPECT_EQ(got.body["config"]["bind_address"], "10.0.0.1");
  EXPECT_EQ(got.body["config"]["name"], "Studio");
  // The limit applies to the next sign-in on a new device.
  EXPECT_TRUE(s.call("POST", "/api/login", Json{{"username", "lead"}, {"password", "pw"}, {"deviceId", "other"}})
                  .body["deviceLimitReached"]);

  for (const auto& [key, value] : {std::pair{"port", Json(-1)}, {"port", Json("9443")}, {"members_scope", Json("all")},
                                   {"enable_organization", Json(1)}}) {
    // Starts from the accepted config each time, so the one bad key alone causes the refusal.
    // Values aren't converted: the string "9443" is no port and the number 1 no boolean.
    Json bad = config;
    bad[key] = value;
    EXPECT_EQ(s.call("PUT", "/api/admin/config", Json{{"config", bad}}, lead).status, 400) << key;
  }
  EXPECT_EQ(s.call("POST", "/api/admin/shutdown", nullptr, lead).status, 200);
  // The test server only counts the request and goes on answering, which is why the next call
  // still gets a reply.
  EXPECT_EQ(s.state.shutdown_requests(), 1u);
  EXPECT_EQ(s.call("POST", "/api/admin/shutdown", nullptr, s.login("dev1")).status, 403);
}

TEST(ServerManage, InviteCodesAndMembers) {
  Server s;
  const auto id = s.state.add_project("Art", {"dev1"});
  const auto other = s.state.add_project("Demo");
  const auto lead = s.login("lead");
  const std::string base = "/api/admin/projects/" + id;
  auto listed = s.call("GET", "/api/admin/projects", nullptr, lead).body;
  EXPECT_EQ(listed["inviteCodesDisabled"], false);
  // dev1 was added without a display name, so the user name takes its place.
  EXPECT_EQ(listed["users"][0], (Json{{"username", "dev1"}, {"displayName", "dev1"}}));
  // Finds the project by name, so the test doesn't depend on the order of the list.
  const Json art = listed["projects"][0]["name"] == "Art" ? listed["projects"][0] : listed["projects"][1];
  EXPECT_EQ(art["permanent"], (Json{{"code", ""}, {"active", false}}));
  EXPECT_EQ(art["temporary"]["code"].get<std::string>().size(), 6u);

  // Badly formed codes are refused even when they are to be stored inactive.
  for (const auto& code : {"ab12", "ABCDEFG", "AB-12"}) {
    EXPECT_EQ(s.call("PUT", base + "/invite/permanent", Json{{"code", code}, {"active", false}}, lead).status, 400) << code;
  }
  // An empty code may be saved but not switched on: the same request passes with `active` false.
  EXPECT_EQ(s.call("PUT", base + "/invite/permanent", Json{{"code", ""}, {"active", true}}, lead).status, 400);
  EXPECT_EQ(s.call("PUT", base + "/invite/permanent", Json{{"code", ""}, {"active", false}}, lead).status, 200);
  auto set = s.call("PUT", base + "/invite/permanent", Json{{"code", "AB12C9"}, {"active", true}}, lead);
  EXPECT_EQ(set.body["project"]["permanent"], (Json{{"code", "AB12C9"}, {"active", true}}));
  // A permanent code belongs to one project at a time, so reusing Art's code for Demo is a
  // conflict.
  EXPECT_EQ(s.call("PUT", "/api/admin/projects/" + other + "/invite/permanent", Json{{"code", "AB12C9"}, {"active", true}}, lead)
                .status,
            409);
  const auto fresh = s.call("POST", base + "/invite/temporary/regenerate", nullptr, lead).body["code"];
  // `art` is a copy from before the call, so it still holds the old temporary code.
  EXPECT_NE(fresh, art["temporary"]["code"]);

  // The "@" is accepted on input, but the member list holds bare names. `member` false removes the
  // user again.
  auto member = s.call("POST", base + "/members", Json{{"username", "@dev2"}, {"member", true}}, lead);
  EXPECT_EQ(member.body["project"]["members"], Json::array({"dev1", "dev2"}));
  member = s.call("POST", base + "/members", Json{{"username", "dev1"}, {"member", false}}, lead);
  EXPECT_EQ(member.body["project"]["members"], Json::array({"dev2"}));
}

TEST(ServerManage, Backups) {
  Server s;
  // Backup names end in the date, so the clock has to be fixed before the first backup is taken.
  s.state.apply_manage_seed(Json{{"now", "2026-06-18T12:00:00Z"}});
  const auto id = s.state.add_project("Art", {"dev1", "dev2"});
  s.state.commit_file(id, "a.txt", "alpha");
  s.state.commit_file(id, "b.txt", "beta!");
  const auto owner = s.login("owner");
  // A null name leaves the key out of the request altogether instead of sending null.
  auto take = [&](Json name) {
    Json body{{"projectId", id}};
    if (!name.is_null()) body["name"] = name;
    return s.call("POST", "/api/admin/backups", body, owner);
  };
  // A slash or ".." makes the name invalid, while blanks and "!" are merely dropped from the
  // stored name.
  EXPECT_EQ(take(" before move!/x").status, 400);
  EXPECT_EQ(take("a..b").status, 400);
  EXPECT_EQ(take(" before move! ").body["backup"]["name"], "beforemove-2026-06-18");
  // "before move" shrinks to the same "beforemove" as the backup before it, so a counter is added
  // to keep the stored names distinct.
  EXPECT_EQ(take("before move").body["backup"]["name"], "beforemove-2026-06-18-2");
  EXPECT_EQ(take(nullptr).body["backup"]["name"], "Art-2026-06-18");  // the console sends no name

  const Json listed = s.call("GET", "/api/admin/backups", nullptr, owner).body["backups"];
  ASSERT_EQ(listed.size(), 3u);
  // The listing isn't in the order of creation: the first backup taken stands at index 1, between
  // the Art one and the one ending in -2.
  const Json& b = listed[1];
  EXPECT_EQ(b["name"], "beforemove-2026-06-18");
  // The name as typed is kept beside the stored one, trimmed only at its ends.
  EXPECT_EQ(b["backupName"], "before move!");
  EXPECT_EQ(b["projectName"], "Art");
  EXPECT_EQ(b["members"], Json::array({"dev1", "dev2"}));
  // "alpha" and "beta!" are 5 bytes each, and each commit_file call made one revision.
  EXPECT_EQ(b["sizeBytes"], 10);
  EXPECT_EQ(b["revisionCount"], 2);
  EXPECT_EQ(b["createdAt"], "2026-06-18T12:00:00Z");
  EXPECT_EQ(b["createdBy"], "owner");
  // The key is missing, not null, until a check has been run.
  EXPECT_FALSE(b.contains("integrity"));

  auto check = s.call("POST", "/api/admin/backups/check", Json{{"name", "beforemove-2026-06-18"}}, owner);
  EXPECT_EQ(check.body["integrity"]["ok"], true);
  EXPECT_EQ(check.body["integrity"]["checkedAt"].get<std::string>().substr(0, 10), "2026-06-18");

  // Seeds two more backups beside those already taken; their names get the date added in the same
  // way.
  s.state.apply_manage_seed(Json{{"backups", Json::array({Json{{"project", "Art"}, {"name", "hurt"}, {"damage", {"a.txt", "b.txt"}},
                                                                  {"members", {"@dev9"}}},
                                                             Json{{"project", "Art"}, {"name", "lost"}, {"problem", "unreadable"}}})}});
  check = s.call("POST", "/api/admin/backups/check", Json{{"name", "hurt-2026-06-18"}}, owner);
  EXPECT_EQ(check.body["integrity"]["ok"], false);
  EXPECT_EQ(check.body["integrity"]["damaged"], Json::array({"a.txt", "b.txt"}));
  // An unreadable backup can't be checked at all, so the answer is a conflict instead of a report
  // with `ok` false.
  EXPECT_EQ(s.call("POST", "/api/admin/backups/check", Json{{"name", "lost-2026-06-18"}}, owner).status, 409);

  auto generated = s.call("POST", "/api/admin/backups/hurt-2026-06-18/generate", Json{{"name", "Art 2"}}, owner);
  // dev1 and dev2 have accounts here, the seeded "@dev9" has none: 2 of 3 match. The damaged files
  // don't stop a project from being generated.
  EXPECT_EQ(generated.body["membersMatched"], 2);
  EXPECT_EQ(generated.body["membersTotal"], 3);
  EXPECT_EQ(generated.body["locksCleared"], true);
  // Being unreadable doesn't prevent deletion; the second attempt finds nothing.
  EXPECT_EQ(s.call("DELETE", "/api/admin/backups/lost-2026-06-18", nullptr, owner).status, 200);
  EXPECT_EQ(s.call("DELETE", "/api/admin/backups/lost-2026-06-18", nullptr, owner).status, 404);
}

TEST(ServerManage, DevicesAndForcedCheckIn) {
  Server s;
  const auto id = s.state.add_project("Demo", {"dev1", "dev2"});
  const auto dev1 = s.login("dev1", "desk");
  s.login("dev1", "old-laptop");
  const auto dev2 = s.login("dev2", "d2");
  const auto lead = s.login("lead", "lead-box");
  // A lock belongs to a user on one particular device, so dev1's three locks are split: two on
  // old-laptop, one on desk.
  s.state.set_lock(id, "a.txt", "dev1", "old-laptop", "old-laptop-name");
  s.state.set_lock(id, "b.txt", "dev1", "old-laptop", "old-laptop-name");
  s.state.set_lock(id, "c.txt", "dev1", "desk", "desk-name");

  auto mine = s.call("GET", "/api/devices", nullptr, dev1).body;
  EXPECT_EQ(mine["admin"], false);
  ASSERT_EQ(mine["devices"].size(), 2u);
  const Json& desk = mine["devices"][0];
  EXPECT_EQ(desk["deviceId"], "desk");
  // The current device follows from the token in use, and this one was issued to "desk".
  EXPECT_EQ(desk["isCurrent"], true);
  EXPECT_EQ(desk["owner"], "dev1");
  EXPECT_EQ(desk["hostname"], "desk-name");
  EXPECT_EQ(desk["files"], Json::array({Json{{"path", "c.txt"}, {"projectId", id}, {"projectName", "Demo"}}}));
  EXPECT_EQ(mine["devices"][1]["filesCheckedOut"], 2);
  // An admin sees the devices of all users: desk, old-laptop, d2 and lead-box. The owner account
  // never signed in and adds none.
  EXPECT_EQ(s.call("GET", "/api/devices", nullptr, lead).body["devices"].size(), 4u);

  const Json checkin{{"deviceId", "old-laptop"}, {"projectId", id}, {"path", "a.txt"}};
  // dev2 neither owns the device nor administers the server.
  EXPECT_EQ(s.call("POST", "/api/devices/checkin", checkin, dev2).status, 403);
  EXPECT_EQ(s.call("POST", "/api/devices/checkin", checkin, lead).body["released"], true);
  // The lock is already gone, which is reported as `released` false and not as an error. dev1 may
  // ask because the device is their own.
  EXPECT_EQ(s.call("POST", "/api/devices/checkin", checkin, dev1).body["released"], false);
  EXPECT_EQ(s.call("POST", "/api/devices/checkin", Json{{"deviceId", "nope"}, {"projectId", id}, {"path", "b.txt"}}, lead).status,
            404);
  // Three locks less the one on a.txt; the refused and failed requests released nothing.
  EXPECT_EQ(s.state.project(id)->locks.size(), 2u);
}

}  // namespace
}  // namespace tessary::testserver
