// ApiClient against the stateful test server: headers, bodies, error mapping and every operation.
#include <gtest/gtest.h>

#include "api/version.hpp"
#include "api_env.hpp"
#include "test_server_trust.hpp"

namespace tessary::api {
namespace {

using pinned_http::TrustMode;

// Gives no value for an absent header, which the checks below tell apart from an empty one.
std::optional<std::string> header_of(const testserver::Request& r, std::string_view name) { return r.header(name); }

TEST(ApiClient, CreateBuildsBaseAndHost) {
  auto bare = ApiClient::create("srv.example:8443", TrustMode::ca()).value();
  EXPECT_EQ(bare.base, "https://srv.example:8443");
  EXPECT_EQ(bare.host, "srv.example:8443");
  auto plain = ApiClient::create("http://h:80", TrustMode::plain()).value();
  EXPECT_EQ(plain.base, "http://h:80");
  EXPECT_EQ(plain.host, "h:80");
  auto upper = ApiClient::create("HTTPS://h", TrustMode::ca()).value();
  EXPECT_EQ(upper.base, "https://HTTPS://h");
  EXPECT_EQ(upper.file_upload_url(), "https://HTTPS://h/api/files/upload");
  // The path is one query value, so its slash is encoded as well.
  EXPECT_EQ(bare.file_content_url("a b/c.txt"), "https://srv.example:8443/api/files/content?path=a%20b%2Fc.txt");

  auto no_pin = ApiClient::create("srv.example", TrustMode::plain());
  ASSERT_FALSE(no_pin);
  EXPECT_EQ(no_pin.error(), ApiError::identity("NO_PIN"));
  EXPECT_EQ(no_pin.error().display(), "server identity check failed: NO_PIN");
  // A pin that is not a fingerprint is also refused at creation, not at the first connection.
  EXPECT_EQ(ApiClient::create("h", TrustMode::pin("zz")).error().kind, ApiError::Kind::Identity);
}

TEST(ApiClient, HeaderRulesAndBodyWireFormat) {
  test::ApiServer s;
  auto client = ApiClient::create(s.host(), TrustMode::pin(s.pin())).value();
  client.token = "";
  client.project = "p1";
  EXPECT_EQ(client.auth_headers().at("Authorization"), "Bearer ");
  // The keys are added as zeta, alpha but sent in alphabetical order, which lets the test compare
  // the body as exact text.
  json::Value body = json::Value::object();
  body["zeta"] = 1;
  body["alpha"] = "a b";
  (void)client.send_json(Method::Post, "/script/echo", body);
  (void)client.send_json(Method::Get, "/script/echo");
  // A value with a line break cannot be sent as a header. The request still goes out without
  // Authorization, and its other headers stay.
  client.token = "line\nbreak";
  (void)client.send_json(Method::Get, "/script/echo");

  // The server records requests in the order they arrive, so the indexes follow the three sends
  // above.
  const auto reqs = s.server.requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(header_of(reqs[0], "x-tessary-client"), "0.3.0");
  // An empty token still gives the header; HTTP drops the trailing blank on the wire.
  EXPECT_EQ(client.auth_headers().at("Authorization"), "Bearer line\nbreak");
  EXPECT_EQ(header_of(reqs[0], "authorization"), "Bearer");
  EXPECT_EQ(header_of(reqs[0], "x-project"), "p1");
  EXPECT_EQ(header_of(reqs[0], "content-type"), "application/json");
  EXPECT_EQ(reqs[0].body, R"({"alpha":"a b","zeta":1})");
  // Without a body there is no content type either.
  EXPECT_EQ(header_of(reqs[1], "content-type"), std::nullopt);
  EXPECT_EQ(reqs[1].body, "");
  EXPECT_EQ(header_of(reqs[2], "authorization"), std::nullopt);
  EXPECT_EQ(header_of(reqs[2], "x-project"), "p1");
}

TEST(ApiClient, ReplyDecodingAndErrorMapping) {
  test::ApiServer s;
  auto client = ApiClient::create(s.host(), TrustMode::pin(s.pin())).value();
  // The query tells the server which status, type and body to answer with; bodies are
  // percent-encoded JSON or, with `hex`, raw bytes.
  auto get = [&](std::string query) { return client.send_json(Method::Get, "/script/reply?" + query); };

  // A success whose body is empty or not JSON gives null, not an error.
  EXPECT_TRUE(get("status=204&body=")->is_null());
  EXPECT_TRUE(get("status=200&ctype=text/html&body=%3Chtml%3E")->is_null());
  EXPECT_TRUE(get("status=200&body=%7B%22projects%22%3A1e999%7D")->is_null());  // out of range: not JSON
  s.server.route("GET", "/api/projects", [](const testserver::Request&) {
    return testserver::Reply::json(200, R"({"projects":1e999})");
  });
  // The same unreadable body fails a typed call, which cannot build its result from null.
  EXPECT_FALSE(client.projects());
  // The status decides, not the body: an "error" member in a 200 reply is plain data.
  EXPECT_EQ((*get("status=200&body=%7B%22error%22%3A%22x%22%7D"))["error"], "x");
  // Charset from Content-Type; a byte-order mark overrides it.
  EXPECT_EQ(*get("status=200&charset=iso-8859-1&hex=22e922"), json::Value("\xc3\xa9"));
  // Read as ISO-8859-1 the bytes c3 a9 would be two characters; the mark makes them one.
  EXPECT_EQ(*get("status=200&charset=iso-8859-1&bom=utf8&hex=22c3a922"), json::Value("\xc3\xa9"));

  EXPECT_EQ(get("status=401&body=%7B%22error%22%3A%22bad%20token%22%7D").error(), ApiError::unauthorized("bad token"));
  // Without a usable "error" text the message is built from the status.
  EXPECT_EQ(get("status=401&body=").error(), ApiError::unauthorized("Server error (401)"));
  EXPECT_EQ(get("status=426&body=%7B%22error%22%3A%22old%22%7D").error(), ApiError::incompatible("old"));
  // An "error" that is a number is not used as text, so the status shows up twice in the display.
  EXPECT_EQ(get("status=500&body=%7B%22error%22%3A7%7D").error().display(), "server error (500): Server error (500)");
  EXPECT_EQ(get("status=500&body=%7B%22error%22%3A%22boom%22%7D").error(), ApiError::server(500, "boom"));
  // The redirect is not followed; its 302 comes back as a server error.
  auto redirected = client.send_json(Method::Get, "/script/redirect-to?location=https%3A%2F%2Fother.example%2F");
  ASSERT_FALSE(redirected);
  EXPECT_EQ(redirected.error().kind, ApiError::Kind::Server);
  EXPECT_EQ(redirected.error().status, 302);

  // Identity failures: a wrong pin is exactly PIN_MISMATCH; a refused CA the explanation.
  auto wrong_pin = ApiClient::create(s.host(), TrustMode::pin(pinned_http::fingerprint_der(testserver::Pki::get().ca.cert_der))).value();
  // The pin is well formed but belongs to the CA certificate, not to the leaf that the server
  // presents.
  EXPECT_EQ(wrong_pin.send_json(Method::Get, "/api/server").error(), ApiError::identity("PIN_MISMATCH"));
  test::ApiServer self_signed({.identity = testserver::Identity::SelfSignedLeaf});
  auto ca = ApiClient::create(self_signed.host(), TrustMode::ca()).value();
  EXPECT_EQ(ca.send_json(Method::Get, "/api/server").error(), ApiError::identity(ca_invalid_message(self_signed.host())));
  // Nothing is expected to listen on port 1, so this fails before there is a certificate to judge
  // and counts as a connection error.
  auto down = ApiClient::create("127.0.0.1:1", TrustMode::ca()).value();
  EXPECT_EQ(down.send_json(Method::Get, "/api/server").error().kind, ApiError::Kind::Connection);
}

// A hostile reply nested far deeper than any record is no JSON to the client: the command that
// asked fails as for any unreadable reply, and nothing recurses down its levels.
TEST(ApiClient, ReplyNestedTooDeepIsUnreadableNotACrash) {
  test::ApiServer s;
  // 150,000 arrays inside one another: valid JSON by its grammar, so the depth alone makes it
  // unreadable.
  std::string deep = std::string(150'000, '[') + std::string(150'000, ']');
  std::string deep_error = R"({"error":)" + deep + "}";
  s.server.route("GET", "/api/projects", [&](const testserver::Request&) { return testserver::Reply::json(200, deep); });
  s.server.route("GET", "/deep-error", [&](const testserver::Request&) { return testserver::Reply::json(500, deep_error); });
  auto client = ApiClient::create(s.host(), TrustMode::pin(s.pin())).value();
  auto raw = client.send_json(Method::Get, "/api/projects");
  ASSERT_TRUE(raw);
  // The raw call gives null as for other non-JSON replies; the typed call below turns that into a
  // server error.
  EXPECT_TRUE(raw->is_null());
  const auto projects = client.projects();
  ASSERT_FALSE(projects);
  EXPECT_EQ(projects.error().kind, ApiError::Kind::Server);
  // An error body that cannot be read falls back to the message built from the status.
  EXPECT_EQ(client.send_json(Method::Get, "/deep-error").error(), ApiError::server(500, "Server error (500)"));
}

TEST(ApiClient, OversizedReplyIsAConnectionFailure) {
  test::LongerReadTimeout patient;  // building and sending 64 MiB can outlast a loaded machine's second
  test::ApiServer s;
  s.server.route("GET", "/big", [](const testserver::Request&) {
    // One byte more than 64 MiB. The blanks never get as far as being judged as JSON, because the
    // size alone ends the request.
    return testserver::Reply::json(200, std::string((64u << 20) + 1, ' '));
  });
  auto client = ApiClient::create(s.host(), TrustMode::pin(s.pin())).value();
  EXPECT_EQ(client.send_json(Method::Get, "/big").error(), ApiError::connection("reply too large"));
}

TEST(ApiClient, SignInStoresTokenOnlyOnSuccess) {
  test::ApiServer s;
  auto client = ApiClient::create(s.host(), TrustMode::pin(s.pin())).value();
  // An earlier token, there to show that a failed sign-in leaves it alone.
  client.token = "old";
  auto bad = client.login("ann", "wrong", "d1", "box", false);
  EXPECT_EQ(bad.error(), ApiError::unauthorized("invalid username or password"));
  EXPECT_EQ(client.token, "old");

  // The name goes out as typed, with its @ and capitals; the server matches it to Ann and answers
  // with the registered spelling.
  auto ok = client.login("@ANN", "ann-pw", "d1", "box", true);
  ASSERT_TRUE(ok) << ok.error().display();
  EXPECT_EQ(client.token, ok->token);
  EXPECT_EQ((*ok->user)["username"], "Ann");
  ASSERT_TRUE(ok->remember_token);
  EXPECT_EQ(s.server.requests().back().body,
            R"({"deviceId":"d1","deviceName":"box","password":"ann-pw","remember":true,"username":"@ANN"})");

  // Resuming issues a new session token, which replaces the one from the sign-in on the client.
  auto resumed = client.resume("ann", *ok->remember_token, "d1");
  ASSERT_TRUE(resumed);
  EXPECT_EQ(client.token, resumed->token);
  EXPECT_NE(resumed->token, ok->token);

  // A server off the client's release line: 426 from the gate, or a reply naming its version.
  s.state.set_version("0.4.0");
  auto gated = client.login("ann", "ann-pw", "d1", "box", false);
  EXPECT_EQ(gated.error().kind, ApiError::Kind::Incompatible);
  // This route now answers in place of the gate, with a 200 that carries a token and the other
  // version.
  s.server.route("POST", "/api/login", [](const testserver::Request&) {
    return testserver::Reply::json(200, R"({"token":"new","server":{"version":"0.4.0"}})");
  });
  const auto before = client.token;
  auto newer = client.login("ann", "ann-pw", "d1", "box", false);
  EXPECT_EQ(newer.error(), ApiError::incompatible(version::incompatibility_message("0.4.0")));
  // The version is judged before the token is stored, so "new" never reaches the client.
  EXPECT_EQ(client.token, before);
  // Here "server" is a string and not an object with a version, so there is no version to refuse
  // and the sign-in goes through.
  s.server.route("POST", "/api/login", [](const testserver::Request&) {
    return testserver::Reply::json(200, R"({"token":"t2","server":"0.9"})");
  });
  EXPECT_TRUE(client.login("ann", "ann-pw", "d1", "box", false));
  EXPECT_EQ(client.token, "t2");
}

TEST(ApiClient, ProjectAndAdministratorOperations) {
  test::ApiServer s;
  auto admin = s.signed_in("admin", "admin-pw");
  auto ann = s.signed_in("ann", "ann-pw");

  EXPECT_TRUE(ann.projects()->empty());
  // A 403 is a server error with its status; the Unauthorized kind is kept for 401.
  EXPECT_EQ(ann.admin_projects().error().kind, ApiError::Kind::Server);
  EXPECT_EQ(ann.admin_projects().error().status, 403);

  // A blank inside the name is refused by the server.
  ASSERT_TRUE(admin.admin_add_user("@b ob", "pw").error().status == 400);
  EXPECT_EQ((*admin.admin_add_user("@bob", "pw"))["reinstated"], false);
  EXPECT_TRUE(admin.admin_set_role("@bob", "admin"));
  // The name is encoded as a path segment with its @, while the state knows the user as plain
  // "bob".
  EXPECT_EQ(s.server.requests().back().target, "/api/admin/users/%40bob/role");
  EXPECT_TRUE(s.state.is_admin("bob"));

  auto created = admin.admin_create_project("Game");
  ASSERT_TRUE(created);
  const std::string id = (*created)["project"]["id"];
  ASSERT_EQ(admin.admin_projects()->size(), 1u);
  // Ann joins this project only, so her own list later has one entry although two projects exist.
  s.state.add_project("Other", {"ann"});
  const auto game = *s.state.project(id);
  (void)game;

  // Work inside a project of Ann's.
  const std::string pid = *s.state.project_id_by_name("Other");
  // Sent as the X-Project header, which picks the project for the calls that follow.
  ann.project = pid;
  s.state.set_ignore(pid, "*.tmp\n");
  EXPECT_EQ(ApiClient::parse<IgnoreResp>(*ann.send_json(Method::Get, "/api/ignore"))->text, "*.tmp\n");
  // 3 and 4 bytes, which add up to the project size of 7 checked further down.
  const std::string h1 = s.state.put_blob("one"), h2 = s.state.put_blob("two!");
  SubmitPayload payload{"first", {{"a.txt", "added", h1, std::nullopt}, {"dir/b.txt", "added", h2, std::nullopt}}, {}};
  auto submitted = ann.submit(payload);
  ASSERT_TRUE(submitted);
  EXPECT_EQ((*submitted)["revision"], 1);
  // Keys are in alphabetical order, and the unset last field of each change is left out, not sent
  // as null.
  EXPECT_EQ(s.server.requests().back().body,
            R"({"changes":[{"change":"added","hash":")" + h1 + R"(","path":"a.txt"},{"change":"added","hash":")" + h2 +
                R"(","path":"dir/b.txt"}],"description":"first","folders":[]})");
  // A submit with no changes and one folder deletes that folder and makes revision 2.
  auto deleted = ann.submit({"drop", {}, {"dir"}});
  EXPECT_EQ((*deleted)["submittedFolders"], json::Value({"dir"}));

  // The lock is held by the administrator on another device, and Ann's release still lifts it.
  s.state.set_lock(pid, "a.txt", "admin", "dx", "desk");
  auto locks = ann.locks();
  ASSERT_TRUE(locks);
  EXPECT_EQ(locks->at("a.txt"), (LockInfo{"admin", "dx", "desk"}));
  EXPECT_EQ((*ann.release({"a.txt"}))["released"], json::Value({"a.txt"}));
  EXPECT_TRUE(ann.locks()->empty());

  // The file went away with its folder in revision 2, so bringing back its content from revision 1
  // counts as "added" and makes revision 3.
  auto back = ann.rollback("dir/b.txt", 1);
  ASSERT_TRUE(back);
  EXPECT_EQ((*back)["change"]["change"], "added");
  EXPECT_EQ((*back)["revision"], 3);
  const auto projects = ann.projects().value();
  ASSERT_EQ(projects.size(), 1u);
  EXPECT_EQ(projects[0].size_bytes, 7u);
  EXPECT_TRUE(projects[0].last_commit_at);

  // The client does not check the project; the server answers 404 at the next call.
  ann.project = "nope";
  EXPECT_EQ(ann.locks().error().status, 404);

  // The blank in the name shows that it is encoded as %20 in the path.
  s.state.add_backup("night ly", pid);
  auto generated = admin.admin_generate_from_backup("night ly", std::string("Restored"));
  ASSERT_TRUE(generated) << generated.error().display();
  EXPECT_EQ(s.server.requests().back().target, "/api/admin/backups/night%20ly/generate");
  // The one member is Ann, the only one "Other" was created with.
  EXPECT_EQ((*generated)["membersMatched"], 1);
  // Without a name the body is an empty object, not a null field, and the server answers 409.
  EXPECT_EQ(admin.admin_generate_from_backup("night ly", std::nullopt).error().status, 409);
  EXPECT_EQ(s.server.requests().back().body, "{}");
  EXPECT_TRUE(admin.admin_delete_project(id));
  // The second delete finds nothing, and the server's own text is passed on.
  EXPECT_EQ(admin.admin_delete_project(id).error(), ApiError::server(404, "no such project"));

  EXPECT_TRUE(ann.logout());
  EXPECT_EQ(s.server.requests().back().body, "{}");
  // The session has ended on the server, so the next call is refused as unauthorized.
  EXPECT_EQ(ann.projects().error().kind, ApiError::Kind::Unauthorized);
}

}  // namespace
}  // namespace tessary::api
