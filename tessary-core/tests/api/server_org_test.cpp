// The test server's organisation layer: invite codes, the device routes and their owners,
// remembered-token rotation and the token controls.
#include <gtest/gtest.h>

#include "api_routes.hpp"
#include "test_support.hpp"

namespace tessary::testserver {
namespace {

// Each test builds its own Org, so device limits, locks and tokens changed in one test can't reach
// another. The accounts and Demo are added before the seed runs: the seed names ann by handle and
// Demo by name and adds details to them, and it carries no password for ann.
struct Org {
  ServerState state;
  std::string demo;
  Org() {
    state.add_user("admin", "pw", "admin");
    state.add_user("ann", "a");
    state.add_user("bob", "b");
    demo = state.add_project("Demo", {"ann"});
    // The seed gives ann a device before her first login. That device, studio, counts towards her
    // device limit and holds the lock on a.txt, and the tests below depend on both.
    state.apply_org_seed(Json::parse(R"({
      "org": {"name": "Acme", "organizationEnabled": false},
      "users": [{"handle": "ann", "status": "away", "timezone": "Europe/Oslo",
                 "devices": [{"deviceId": "studio", "name": "Studio", "hostname": "studio.local"}]}],
      "projects": [{"name": "Demo", "sizeBytes": 1536, "lastCommitAt": "2026-01-01T00:00:00Z",
                    "inviteCodes": [{"code": "CODE1"}, {"code": "OLD", "active": false}],
                    "locks": [{"path": "a.txt", "user": "ann", "deviceId": "studio"}]}]})"));
  }
  // A null body sends no body at all, while Json::object() sends "{}". An empty token leaves the
  // Authorization header out, which is how a test makes an anonymous request.
  ApiReply call(std::string method, std::string target, Json body = nullptr, std::string token = {}) {
    ApiRequest r{std::move(method), std::move(target), {}, {}};
    if (!body.is_null()) r.body = body.dump();
    if (!token.empty()) r.headers.emplace_back("Authorization", "Bearer " + token);
    return handle_api(state, r);
  }
  // The status is dropped and the body comes back unchecked, since the callers want its fields:
  // the token, the user record or the device limit flag.
  Json login(std::string user, std::string password, std::string device, bool remember = false) {
    return call("POST", "/api/login",
                Json{{"username", user}, {"password", password}, {"deviceId", device}, {"remember", remember}})
        .body;
  }
};

TEST(ServerOrg, RecordsFromTheSeed) {
  Org o;
  const Json ann = o.login("ann", "a", "laptop");
  EXPECT_EQ(ann["org"]["name"], "Acme");
  EXPECT_EQ(ann["org"]["organizationEnabled"], false);
  EXPECT_EQ(ann["user"]["status"], "away");
  EXPECT_EQ(ann["user"]["timezone"], "Europe/Oslo");
  const std::string token = ann["token"];
  EXPECT_EQ(o.call("GET", "/api/org", nullptr, token).body["org"]["membersScope"], "project");
  const Json project = o.call("GET", "/api/projects", nullptr, token).body["projects"][0];
  EXPECT_EQ(project["sizeBytes"], 1536);
  EXPECT_EQ(project["lastCommitAt"], "2026-01-01T00:00:00Z");
  const Json devices = o.call("GET", "/api/devices?scope=self", nullptr, token).body;
  // Two devices: laptop, registered by the login above, and studio from the seed. The checks by
  // index rely on laptop being listed first.
  ASSERT_EQ(devices["devices"].size(), 2u);
  EXPECT_EQ(devices["devices"][1]["hostname"], "studio.local");
  // The count comes from the seed's one lock, which is tied to deviceId studio.
  EXPECT_EQ(devices["devices"][1]["filesCheckedOut"], 1);
  // The extra parentheses keep the macro from splitting the braced value at its commas.
  EXPECT_EQ(o.call("GET", "/api/availability", nullptr, token).body,
            (Json{{"availability", Json::object()}, {"meetings", Json::array()}}));
  EXPECT_EQ(o.call("GET", "/api/org").status, 401);
}

TEST(ServerOrg, InviteCodes) {
  Org o;
  const std::string bob = o.login("bob", "b", "d")["token"];
  // A code that exists but is inactive gets the same wording as an invalid one.
  EXPECT_EQ(o.call("POST", "/api/projects/join", Json{{"code", "OLD"}}, bob).body["error"], "invalid invite code");
  EXPECT_EQ(o.call("POST", "/api/projects/join", Json{{"code", "nope"}}, bob).status, 404);
  const auto joined = o.call("POST", "/api/projects/join", Json{{"code", "CODE1"}}, bob);
  ASSERT_EQ(joined.status, 200);
  EXPECT_EQ(joined.body["project"]["id"], o.demo);
  // Demo started with ann as its sole member, so the one project bob now sees comes from the join.
  EXPECT_EQ(o.call("GET", "/api/projects", nullptr, bob).body["projects"].size(), 1u);
}

TEST(ServerOrg, RemovingDevices) {
  Org o;
  // Set before the login: studio already fills ann's one place, so laptop goes over the limit. She
  // still gets a token, but a restricted one: /api/org answers 403, while listing devices,
  // removing them and logging out work.
  o.state.set_max_devices(1);
  const Json limited = o.login("ann", "a", "laptop");
  ASSERT_EQ(limited["deviceLimitReached"], true);
  const std::string token = limited["token"];
  EXPECT_EQ(o.call("GET", "/api/org", nullptr, token).status, 403);
  const std::string bob = o.login("bob", "b", "bob-1")["token"];
  // A device that belongs to someone else gives 403, an unknown one 404.
  EXPECT_EQ(o.call("DELETE", "/api/devices", Json{{"deviceId", "studio"}}, bob).status, 403);
  EXPECT_EQ(o.call("DELETE", "/api/devices", Json{{"deviceId", "nothing"}}, token).status, 404);
  EXPECT_EQ(o.call("DELETE", "/api/devices", Json{{"deviceId", "studio"}}, token).status, 200);
  // Removing studio also releases its lock on a.txt.
  EXPECT_TRUE(o.state.project(o.demo)->locks.empty());
  // Zero, not one: the login over the limit did not register laptop. The next login therefore
  // finds 0 of 1 places taken and is let in.
  EXPECT_EQ(o.call("GET", "/api/devices?scope=self", nullptr, token).body["devices"].size(), 0u);
  EXPECT_EQ(o.call("POST", "/api/logout", Json::object(), token).status, 200);
  EXPECT_EQ(o.login("ann", "a", "laptop")["deviceLimitReached"], false);

  // An administrator may remove anyone's device, and that device's tokens stop working.
  const std::string admin = o.login("admin", "pw", "adm")["token"];
  // Three devices are left across all users: laptop, bob-1 and adm.
  EXPECT_EQ(o.call("GET", "/api/devices", nullptr, admin).body["devices"].size(), 3u);
  // Without the scope a member sees only its own devices.
  const auto own = o.call("GET", "/api/devices", nullptr, bob).body;
  EXPECT_EQ(own["admin"], false);
  for (const auto& d : own["devices"]) EXPECT_EQ(d["owner"], "bob");
  EXPECT_EQ(o.call("DELETE", "/api/devices", Json{{"deviceId", "bob-1"}}, admin).status, 200);
  // The answer is 401, not 403: the token itself has stopped working.
  EXPECT_EQ(o.call("GET", "/api/projects", nullptr, bob).status, 401);
}

TEST(ServerOrg, RotationAndTokenControls) {
  Org o;
  o.state.set_rotate_remember(true);
  const Json ann = o.login("ann", "a", "laptop", true);
  const std::string first = ann["rememberToken"];
  // Kept as a constant so that the same request can be sent twice. The first resume spends the
  // token and returns a new one; the repeat must then get 401.
  const Json resume{{"username", "ann"}, {"rememberToken", first}, {"deviceId", "laptop"}};
  const auto resumed = o.call("POST", "/api/session/resume", resume);
  ASSERT_EQ(resumed.status, 200);
  const std::string second = resumed.body["rememberToken"];
  EXPECT_NE(second, first);
  EXPECT_EQ(o.call("POST", "/api/session/resume", resume).status, 401);

  const std::string token = resumed.body["token"];
  // Ends the access token from the resume.
  o.state.expire_sessions();
  EXPECT_EQ(o.call("GET", "/api/org", nullptr, token).status, 401);
  // The second remembered token has not been used yet, so rotation can't be the cause of the 401
  // below; forgetting it is.
  o.state.forget_remembered();
  EXPECT_EQ(o.call("POST", "/api/session/resume",
                   Json{{"username", "ann"}, {"rememberToken", second}, {"deviceId", "laptop"}})
                .status,
            401);
}

}  // namespace
}  // namespace tessary::testserver
