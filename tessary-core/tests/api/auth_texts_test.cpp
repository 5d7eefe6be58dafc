/*
 * Checks the text rules of sign-in without a server: which host and user are picked, how a typed
 * host is split, which spelling of a username is kept and how an account key is formed.
 */
#include <gtest/gtest.h>

#include "api/auth.hpp"

namespace tessary::auth {
namespace {

// Its server and user differ from the arguments used below, so a result shows where it came from.
const config::SessionCache cache{1, "cached:8443", "cachedUser", "tok"};

TEST(AuthTexts, ResolveHostAndUser) {
  auto none = resolve_host_and_user({}, std::nullopt);
  // Both are missing here, and the server is reported first.
  EXPECT_EQ(none.error(), api::ApiError::connection("no server: pass --server or run 'tessary login --server HOST:PORT'"));
  auto no_user = resolve_host_and_user({"s", std::nullopt}, std::nullopt);
  EXPECT_EQ(no_user.error(), api::ApiError::connection("no username: pass --user or run 'tessary login --user <name>'"));

  auto from_cache = resolve_host_and_user({}, cache).value();
  EXPECT_EQ(from_cache.server, "cached:8443");
  EXPECT_EQ(from_cache.user, "cachedUser");
  // An empty string counts as given; only an absent value falls back to the cache.
  auto empty_server = resolve_host_and_user({"", "u"}, cache).value();
  EXPECT_EQ(empty_server.server, "");
  EXPECT_EQ(empty_server.user, "u");
}

TEST(AuthTexts, ParseHost) {
  struct Case {
    std::string_view text;
    bool tls;
    std::string_view host;
  };
  const Case cases[] = {
      {"http://h:80", false, "h:80"},
      {"https://h", true, "h"},
      {"HTTPS://h", true, "HTTPS://h"},
      {" http://h", true, " http://h"},
      {"h:8443", true, "h:8443"},
  };
  for (const auto& c : cases) {
    const auto p = parse_host(c.text);
    EXPECT_EQ(p.tls, c.tls) << c.text;
    EXPECT_EQ(p.host, c.host) << c.text;
  }
}

// The typed name is kept unless the reply's user is an object with a non-empty string as username.
TEST(AuthTexts, CanonicalUsername) {
  api::LoginResponse r;
  r.token = "t";
  EXPECT_EQ(canonical_username(r, "ann"), "ann");
  r.user = json::Value{{"username", "Ann"}};
  EXPECT_EQ(canonical_username(r, "ann"), "Ann");
  r.user = json::Value{{"username", ""}};
  EXPECT_EQ(canonical_username(r, "ann"), "ann");
  r.user = json::Value{{"username", 3}};
  EXPECT_EQ(canonical_username(r, "ann"), "ann");
  r.user = "Ann";
  EXPECT_EQ(canonical_username(r, "ann"), "ann");
}

// The page forms the same key for the tokens it remembers; its account-key table
// (desktop/web/src/shell/connection/handle.test.ts) holds these cases too.
TEST(AuthTexts, CredentialAccountKey) {
  struct Case {
    const char* host;
    const char* user;
    const char* key;
  };
  // Host and user are lowercased, each @ in the user is removed and one is put in front, so "a@nn"
  // becomes "@ann". If nothing is left, none is added. Only ASCII letters change case: the
  // accented capital in the last row stays.
  const Case cases[] = {
      {"10.0.0.5:8443", "@Dev", "10.0.0.5:8443|@dev"},
      {"10.0.0.5:8443", "@Ana", "10.0.0.5:8443|@ana"},
      {"Srv.Example:8443", "@Ann", "srv.example:8443|@ann"},
      {"Srv.Example:8443", "a@nn", "srv.example:8443|@ann"},
      {"Srv.Example:8443", "", "srv.example:8443|"},
      {"Srv.Example:8443", "@@", "srv.example:8443|"},
      {"H", "\xc3\x89mile", "h|@\xc3\x89mile"},
  };
  for (const auto& c : cases) EXPECT_EQ(credential_account_key(c.host, c.user), c.key) << c.host << " " << c.user;
}

}  // namespace
}  // namespace tessary::auth
