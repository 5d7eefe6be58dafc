// Reading the server's records, the body wire format and the error mapping table.
#include <gtest/gtest.h>

#include "api/api.hpp"

namespace tessary::api {
namespace {

// Unwraps the parse result at once, so the literals given here have to be valid JSON and the
// record parser under test starts from an already decoded value.
json::Value J(std::string_view text) { return json::parse(text).value(); }

// Hands back the message of a failed record parse. It also checks that the failure is a Server
// error with status 0, so those two facts are verified for each bad input that goes through here
// and the tests only compare text.
template <class T>
std::string error_of(std::string_view text) {
  auto r = parse<T>(J(text));
  // The marker makes an unexpected success show up as a readable mismatch in the caller's
  // EXPECT_EQ.
  if (r) return "(no error)";
  // EXPECT rather than ASSERT: the ASSERT macros return without a value and don't compile in a
  // function that returns a string.
  EXPECT_EQ(r.error().kind, ApiError::Kind::Server);
  EXPECT_EQ(r.error().status, 0);
  return r.error().message;
}

TEST(Records, LoginResponse) {
  auto only_token = parse<LoginResponse>(J(R"({"token":"t"})"));
  ASSERT_TRUE(only_token);
  EXPECT_EQ(only_token->token, "t");
  EXPECT_FALSE(only_token->user || only_token->org || only_token->remember_token || only_token->server);
  EXPECT_FALSE(only_token->device_limit_reached);

  // An explicit null for `org` or `rememberToken` reads the same as a missing key, and the unknown
  // key `x` is skipped.
  auto full = parse<LoginResponse>(
      J(R"({"token":"t","user":{"username":"Ann"},"org":null,"deviceLimitReached":true,"rememberToken":null,"server":{"version":"0.3.1"},"x":1})"));
  ASSERT_TRUE(full);
  EXPECT_TRUE(full->device_limit_reached);
  EXPECT_FALSE(full->org);
  EXPECT_FALSE(full->remember_token);
  EXPECT_EQ((*full->user)["username"], "Ann");

  EXPECT_EQ(error_of<LoginResponse>(R"({"user":{}})"), "invalid response: missing field `token`");
  EXPECT_EQ(parse<LoginResponse>(J(R"({"user":{}})")).error().display(),
            "server error (0): invalid response: missing field `token`");
  // `deviceLimitReached` may be left out and is then false, but unlike the optional fields it
  // doesn't accept null.
  EXPECT_EQ(error_of<LoginResponse>(R"({"token":"t","deviceLimitReached":null})"),
            "invalid response: invalid type: null, expected a boolean");
  EXPECT_EQ(error_of<LoginResponse>("null"), "invalid response: invalid type: null, expected struct LoginResponse");
  // A record may also arrive as an array whose elements fill the fields by position. An empty one
  // already fails at index 0 because `token` comes first and is required.
  EXPECT_EQ(error_of<LoginResponse>("[]"), "invalid response: invalid length 0, expected struct LoginResponse with 6 elements");
  // Six fields take six elements; the seventh is refused, and the message reports the full length
  // of 7.
  EXPECT_EQ(error_of<LoginResponse>(R"(["t",null,null,false,null,null,7])"),
            "invalid response: invalid length 7, expected fewer elements in array");
  // A short array is enough once the required first element is there; the remaining fields take
  // their defaults.
  auto arr = parse<LoginResponse>(J(R"(["t",{"username":"b"}])"));
  ASSERT_TRUE(arr);
  EXPECT_EQ(arr->token, "t");
}

TEST(Records, ProjectsEnvelope) {
  auto empty = parse<ProjectsResp>(J(R"({"projects":[]})"));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->projects.empty());

  // The first project is an object without counts, the second an array in field order. Both forms
  // may be mixed within one list.
  auto some = parse<ProjectsResp>(J(R"({"projects":[{"id":"p","name":"P","extra":1},["q","Q",5,2,"2024"]],"users":[]})"));
  ASSERT_TRUE(some);
  ASSERT_EQ(some->projects.size(), 2u);
  EXPECT_EQ(some->projects[0], (ProjectInfo{"p", "P", 0, 0, std::nullopt}));
  EXPECT_EQ(some->projects[1], (ProjectInfo{"q", "Q", 5, 2, "2024"}));

  // A negative count is refused instead of wrapping round to a huge unsigned number.
  EXPECT_EQ(error_of<ProjectsResp>(R"({"projects":[{"id":"p","name":"P","memberCount":-1}]})"),
            "invalid response: invalid value: integer `-1`, expected u64");
  // The messages name the envelope `Resp`, not ProjectsResp, and use the singular "element" for a
  // length of 1.
  EXPECT_EQ(error_of<ProjectsResp>("null"), "invalid response: invalid type: null, expected struct Resp");
  EXPECT_EQ(error_of<ProjectsResp>("[]"), "invalid response: invalid length 0, expected struct Resp with 1 element");
}

TEST(Records, LocksEnvelope) {
  auto locks = parse<LocksResp>(J(R"({"locks":{"b/x":{"username":"u","deviceId":"d","deviceName":"n","at":1},
                                                 "a":{"username":"v","deviceId":"e","deviceName":"m"}}})"));
  ASSERT_TRUE(locks);
  ASSERT_EQ(locks->locks.size(), 2u);
  // `b/x` comes first in the text, yet iteration starts at `a`: the map orders locks by path, not
  // by arrival.
  EXPECT_EQ(locks->locks.begin()->first, "a");
  EXPECT_EQ(locks->locks.at("b/x"), (LockInfo{"u", "d", "n"}));
  EXPECT_TRUE(parse<LocksResp>(J(R"({"locks":{}})"))->locks.empty());
  // One incomplete entry fails the whole envelope; it isn't dropped from the map.
  EXPECT_EQ(error_of<LocksResp>(R"({"locks":{"a":{"username":"u","deviceId":"d"}}})"),
            "invalid response: missing field `deviceName`");
  EXPECT_EQ(parse<IgnoreResp>(J(R"({"text":"*.tmp\n"})"))->text, "*.tmp\n");
}

TEST(WireFormat, BodiesGoOutCompactWithSortedKeys) {
  json::Value body = json::Value::object();
  body["zeta"] = 1;
  body["alpha"] = json::Value{{"y", true}, {"b", nullptr}};
  // Keys sort by byte value, so the upper-case `Beta` goes out ahead of `alpha`. Nested objects
  // are sorted too, and blanks inside strings stay.
  body["Beta"] = "x y";
  EXPECT_EQ(encode_body(body).value(), R"({"Beta":"x y","alpha":{"b":null,"y":true},"zeta":1})");

  // Empty optionals are left out of the body instead of being sent as null.
  SubmitChange bare{"a/b", "added", std::nullopt, std::nullopt};
  EXPECT_EQ(encode_body(bare.to_json()).value(), R"({"change":"added","path":"a/b"})");
  // Mind the field order: the new hash comes before the base hash, so "h2" goes out as `hash` and
  // "h1" as `baseHash`.
  SubmitChange both{"a", "edited", "h2", "h1"};
  SubmitPayload payload{"msg", {both}, {"f"}};
  EXPECT_EQ(encode_body(payload.to_json()).value(),
            R"({"changes":[{"baseHash":"h1","change":"edited","hash":"h2","path":"a"}],"description":"msg","folders":["f"]})");

  // The byte 0xff can't occur in UTF-8, so encoding has to come back as an error value. Only the
  // prefix of the message is fixed.
  auto bad = encode_body(json::Value{{"path", std::string("\xff")}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().status, 0);
  EXPECT_TRUE(bad.error().message.starts_with("invalid request body: ")) << bad.error().message;
}

TEST(WireFormat, EncodeUriComponent) {
  EXPECT_EQ(encode_uri_component("a b/c"), "a%20b%2Fc");
  // Each byte of a multi-byte character is escaped on its own, with upper-case hex digits.
  EXPECT_EQ(encode_uri_component("\xc3\xa9"), "%C3%A9");
  // The percent sign is escaped as well, so encoding text twice changes it: `%20` would become
  // `%2520`.
  EXPECT_EQ(encode_uri_component("100%"), "100%25");
  EXPECT_EQ(encode_uri_component("@a.b-c"), "%40a.b-c");
  const std::string kept = "~*'()!-_.ABCXYZabcxyz0189";
  EXPECT_EQ(encode_uri_component(kept), kept);
  EXPECT_EQ(encode_uri_component("?&=+#:"), "%3F%26%3D%2B%23%3A");
}

TEST(WireFormat, ReplyValue) {
  EXPECT_TRUE(reply_value("").is_null());
  // A body that isn't JSON gives null just like an empty one, so an HTML error page can still go
  // on to status_error.
  EXPECT_TRUE(reply_value("<html>oops</html>").is_null());
  EXPECT_EQ(reply_value(R"( {"a":1,"a":2} )")["a"], 2);
}

// The status picks the kind of error and the body supplies the message, provided it is an object
// with a string in `error`. Otherwise the text falls back to "Server error (N)".
TEST(ErrorMapping, StatusTable) {
  struct Case {
    std::uint16_t status;
    std::string_view body;
    std::optional<ApiError> error;
  };
  // 2xx replies give no error even when the body has an `error` key. An empty string counts as a
  // message and is kept, while the number 7 leads to the fallback text.
  const Case cases[] = {
      {200, R"({"error":"ignored"})", std::nullopt},
      {204, "", std::nullopt},
      {401, R"({"error":"bad token"})", ApiError::unauthorized("bad token")},
      {401, "", ApiError::unauthorized("Server error (401)")},
      {426, R"({"error":"too old"})", ApiError::incompatible("too old")},
      {426, "x", ApiError::incompatible("Server error (426)")},
      {500, R"({"error":""})", ApiError::server(500, "")},
      {500, R"({"error":7})", ApiError::server(500, "Server error (500)")},
      {302, "", ApiError::server(302, "Server error (302)")},
      {404, R"(["error"])", ApiError::server(404, "Server error (404)")},
  };
  for (const auto& c : cases) EXPECT_EQ(status_error(c.status, reply_value(c.body)), c.error) << c.status << c.body;
  EXPECT_EQ(ApiError::server(500, "Server error (500)").display(), "server error (500): Server error (500)");
  EXPECT_EQ(ApiError::unauthorized("x").display(), "authentication failed: x");
  EXPECT_EQ(ApiError::incompatible("x").display(), "x");
  EXPECT_EQ(ApiError::connection("x").display(), "connection failed: x");
}

TEST(ErrorMapping, BuildAndTransportErrors) {
  // NO_PIN counts as an identity failure only when it is the entire text; with ": x" after it, it
  // is a connection failure. PIN_MISMATCH is also recognised after other text.
  EXPECT_EQ(map_build_error("NO_PIN", "h"), ApiError::identity("NO_PIN"));
  EXPECT_EQ(map_build_error("NO_PIN: x", "h"), ApiError::connection("NO_PIN: x"));
  EXPECT_EQ(map_build_error("x PIN_MISMATCH", "h"), ApiError::identity("x PIN_MISMATCH"));
  EXPECT_EQ(map_build_error("bad pin length", "h"), ApiError::identity("bad pin length"));
  EXPECT_EQ(map_build_error("CA_INVALID", "h:1"), ApiError::identity(ca_invalid_message("h:1")));
  EXPECT_EQ(map_build_error("INSECURE_SCHEME", "h"), ApiError::connection("INSECURE_SCHEME"));
  EXPECT_EQ(ApiError::identity("NO_PIN").display(), "server identity check failed: NO_PIN");

  // The first argument is searched for the markers, the second is what a plain connection failure
  // shows. Here the identity error keeps just the marker, whereas map_build_error keeps the text
  // around it.
  EXPECT_EQ(map_transport_error("tls: verify: PIN_MISMATCH", "handshake failed", "h"), ApiError::identity("PIN_MISMATCH"));
  EXPECT_EQ(map_transport_error("tls: CA_INVALID", "handshake failed", "h"), ApiError::identity(ca_invalid_message("h")));
  EXPECT_EQ(map_transport_error("refused (detail)", "refused", "h"), ApiError::connection("refused"));
  EXPECT_TRUE(ca_invalid_message("h").starts_with("h presented a certificate that no longer validates"));
}

}  // namespace
}  // namespace tessary::api
