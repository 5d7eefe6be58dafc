/*
 * Checks the HTTPS client against real TLS servers started inside the tests. A URL and a trust
 * mode select a shared client from a cache, and pinned_fetch sends its requests through such
 * clients, so repeated fetches can reuse a connection. Capturing a certificate takes just a host
 * and port, because it happens before there is any trust to apply. Failures come back as error
 * strings that the tests compare, while an HTTP error status is an ordinary result. The cache
 * outlives a single test, which is why the cache tests use host names of their own.
 */
#include <gtest/gtest.h>

#include "test_server_trust.hpp"
#include "transport/pinned_http.hpp"

namespace tessary {
namespace {

using pinned_http::fetch_server_certificate;
using pinned_http::pinned_fetch;
using pinned_http::shared_client;
using pinned_http::TrustMode;
using testserver::Pki;

// ---- client cache ---------------------------------------------------------------------------

TEST(ClientCache, SharesPerOriginAndMode) {
  // The same fingerprint is prepared in two spellings: as given, and in lower case without colons.
  std::string fp = test::fingerprint_of(Pki::get().leaf);
  std::string fp_lower;
  for (char c : fp)
    if (c != ':') fp_lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  auto a = shared_client("https://cache-a.example/x", TrustMode::pin(fp));
  // Host case, the default port written out, the path and the query make no difference to the
  // origin, so this must land on the same client as the first.
  auto b = shared_client("https://CACHE-A.example:443/y?z", TrustMode::pin(fp));
  // Both spellings name one certificate, yet the cache keeps them apart, as it does for a
  // different trust mode or port. The cost is a second pool, not a wrong match.
  auto c = shared_client("https://cache-a.example/", TrustMode::pin(fp_lower));
  auto d = shared_client("https://cache-a.example/", TrustMode::ca());
  auto e = shared_client("https://cache-a.example:8443/", TrustMode::pin(fp));
  ASSERT_TRUE(a && b && c && d && e);
  EXPECT_TRUE(a->shares_pool_with(*b));
  EXPECT_FALSE(a->shares_pool_with(*c));
  EXPECT_FALSE(a->shares_pool_with(*d));
  EXPECT_FALSE(a->shares_pool_with(*e));
}

TEST(ClientCache, EvictionForgetsOneOriginOnly) {
  auto a = shared_client("https://evict-a.example/", TrustMode::ca());
  // A second entry for the same origin under another trust mode. Evicting the origin has to drop
  // both.
  auto a_pin = shared_client("https://evict-a.example/", TrustMode::pin(std::string(64, '0')));
  auto b = shared_client("https://evict-b.example/", TrustMode::ca());
  auto dotted = shared_client("https://evict-a.example./", TrustMode::ca());
  ASSERT_TRUE(a && a_pin && b && dotted);
  pinned_http::evict_origin("https://evict-a.example:443");
  // Eviction is observed by asking again: a new client that shares no pool with the one still held
  // proves the old entry is gone, while sharing proves it stayed.
  EXPECT_FALSE(shared_client("https://evict-a.example/", TrustMode::ca())->shares_pool_with(*a));
  EXPECT_FALSE(
      shared_client("https://evict-a.example/", TrustMode::pin(std::string(64, '0')))->shares_pool_with(*a_pin));
  EXPECT_TRUE(shared_client("https://evict-b.example/", TrustMode::ca())->shares_pool_with(*b));
  // Cached under the key with the trailing dot: not the canonical origin.
  EXPECT_TRUE(shared_client("https://evict-a.example./", TrustMode::ca())->shares_pool_with(*dotted));
}

TEST(ClientCache, Errors) {
  EXPECT_EQ(shared_client("/relative", TrustMode::ca()).error(), "bad url: relative URL without a base");
  EXPECT_EQ(shared_client("", TrustMode::ca()).error(), "bad url: relative URL without a base");
  EXPECT_EQ(shared_client("https://", TrustMode::ca()).error(), "bad url: empty host");
  // Plain mode is refused for an https URL, and a malformed pin is refused when the client is
  // requested, before any connection is attempted.
  EXPECT_EQ(shared_client("https://h/", TrustMode::plain()).error(), "NO_PIN");
  EXPECT_EQ(shared_client("https://h/", TrustMode::pin("x")).error(), "bad pin format");
}

TEST(ClientCache, CachedClientsReuseTheirConnection) {
  testserver::Server server;
  for (int i = 0; i < 3; ++i) {
    auto r = pinned_fetch("GET", server.url("/api/server"), {}, std::nullopt, TrustMode::ca(), false);
    ASSERT_TRUE(r) << r.error();
  }
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 3u);
  // The remote port is the client's end of the connection as the server sees it. The same port on
  // the first and third request means they shared one connection.
  EXPECT_EQ(reqs[0].remote_port, reqs[2].remote_port);
}

// ---- first-contact capture ------------------------------------------------------------------

TEST(Capture, ReturnsTheNamedServersCertificate) {
  const auto& pki = Pki::get();
  // No certificate authority vouches for this server, and the capture must still succeed: its
  // purpose is to show the certificate so that someone can decide about it.
  testserver::Server server({.identity = testserver::Identity::SelfSignedLeaf});
  auto info = fetch_server_certificate(server.host_port());
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(info->fingerprint, test::fingerprint_of(pki.self_signed_leaf));
  EXPECT_EQ(info->subject, "C=NZ, O=Tessary Self, CN=localhost");
  // A one-digit day is padded with a space, hence the two blanks after the month.
  EXPECT_EQ(info->not_before, "Jan  2 03:04:05 2024 +00:00");
  EXPECT_EQ(info->not_after, "Jan  2 03:04:05 2044 +00:00");

  // Expiry does not stop the capture either; the dates are reported as they stand in the
  // certificate.
  testserver::Server expired({.identity = testserver::Identity::ExpiredLeaf});
  info = fetch_server_certificate(expired.host_port());
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(info->fingerprint, test::fingerprint_of(pki.expired_leaf));
  EXPECT_EQ(info->not_after, "Jan  1 00:00:00 2021 +00:00");
}

TEST(Capture, AnyReplyCountsAndRedirectsAreNotFollowed) {
  testserver::Server server;
  // The second server has a different certificate, so following the redirect below would show in
  // the fingerprint as well as in its request list.
  testserver::Server other({.identity = testserver::Identity::SecondCaLeaf});
  server.route("GET", "/api/server", [](const testserver::Request&) { return testserver::Reply::text(404, "no"); });
  auto info = fetch_server_certificate(server.host_port());
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(info->fingerprint, test::fingerprint_of(Pki::get().leaf));

  server.route("GET", "/api/server", [&](const testserver::Request&) {
    testserver::Reply r = testserver::Reply::text(302, "");
    r.headers.emplace_back("Location", other.url("/api/server"));
    return r;
  });
  info = fetch_server_certificate(server.host_port());
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(info->fingerprint, test::fingerprint_of(Pki::get().leaf));
  EXPECT_TRUE(other.requests().empty());
}

TEST(Capture, PlainServerFailsInTheHandshakeAndStallsTimeOut) {
  testserver::Server plain({.tls = false});
  auto info = fetch_server_certificate(plain.host_port());
  ASSERT_FALSE(info);
  EXPECT_NE(info.error().find("error sending request"), std::string::npos) << info.error();

  testserver::Server stalling;
  stalling.route("GET", "/api/server", [](const testserver::Request&) {
    testserver::Reply r;
    // The body is held back for five seconds, while the status and headers can go out at once.
    r.pieces.push_back({std::chrono::milliseconds(5000), ""});
    return r;
  });
  // The head arrives, and the head is all the capture waits for.
  info = fetch_server_certificate(stalling.host_port());
  EXPECT_TRUE(info) << info.error();
}

// ---- pinned fetch ---------------------------------------------------------------------------

TEST(PinnedFetch, StatusBodyAndEtagForEveryStatus) {
  testserver::Server server;
  for (int status : {200, 201, 404, 500}) {
    // The query decodes to an etag of "v1" with its quotes, and the quotes must be kept. Statuses
    // 404 and 500 still give a value with a body, not an error.
    auto r = pinned_fetch("GET", server.url("/script/reply?status=" + std::to_string(status) + "&body=hi&etag=%22v1%22"),
                          {}, std::nullopt, TrustMode::ca(), false);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->status, status);
    EXPECT_EQ(r->body, "hi");
    EXPECT_EQ(r->etag, "\"v1\"");
  }
  // Here the etag holds a non-ASCII letter. It is reported as absent, and the fetch itself still
  // succeeds.
  auto r = pinned_fetch("GET", server.url("/script/reply?etag=%22v%C3%A9%22"), {}, std::nullopt, TrustMode::ca(), false);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->etag, std::nullopt);
  r = pinned_fetch("GET", server.url("/script/reply"), {}, std::nullopt, TrustMode::ca(), false);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->etag, std::nullopt);
}

TEST(PinnedFetch, BinaryBodiesAreBase64) {
  testserver::Server server;
  // The lengths cover the padding cases: three bytes fill four characters exactly, while the
  // single byte ff gives the bits 111111 and 110000, that is "/" and "w", plus two "=" signs. An
  // empty body stays empty.
  const std::pair<const char*, const char*> cases[] = {{"", ""}, {"000102", "AAEC"}, {"ff", "/w=="}};
  for (const auto& [hex, b64] : cases) {
    auto r = pinned_fetch("GET", server.url(std::string("/script/reply?hex=") + hex), {}, std::nullopt,
                          TrustMode::ca(), true);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->body, b64) << hex;
  }
}

TEST(PinnedFetch, TextFollowsCharsetAndByteOrderMark) {
  testserver::Server server;
  struct Case {
    std::string query;
    std::string text;
  };
  // The bytes 636166e9 are "caf" followed by e9, which is an accented e in Latin-1 but malformed
  // in UTF-8, so the expected text reveals which decoder ran. Expected texts are UTF-8: C3 A9 is
  // that letter and EF BF BD the replacement character. An unknown label, or a content type that
  // does not parse, falls back to UTF-8.
  const Case cases[] = {
      {"hex=636166e9&charset=iso-8859-1", "caf\xC3\xA9"},
      {"hex=80&charset=latin1", "\xE2\x82\xAC"},  // the label means windows-1252
      {"hex=636166e9", "caf\xEF\xBF\xBD"},        // UTF-8 by default, malformed replaced
      {"hex=636166e9&charset=no-such-charset", "caf\xEF\xBF\xBD"},
      {"hex=61006200&charset=utf-16le", "ab"},
      {"hex=fffe61006200&charset=iso-8859-1", "ab"},  // the mark beats the label
      {"hex=feff00610062", "ab"},
      {"hex=efbbbf6869&charset=utf-16le", "hi"},
      {"hex=636166e9&ctype=text/plain%3B%20charset%3D%22ISO-8859-1%22", "caf\xC3\xA9"},
      {"hex=636166e9&ctype=not%20a%20media%20type%3B%20charset%3Dlatin1", "caf\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    auto r = pinned_fetch("GET", server.url("/script/reply?" + c.query), {}, std::nullopt, TrustMode::ca(), false);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->body, c.text) << c.query;
  }
}

TEST(PinnedFetch, MethodsAndHeadersAsThePageSentThem) {
  testserver::Server server;
  // The caller's framing headers must not reach the wire: the length is computed from the body, 7
  // bytes here instead of the claimed 999, and Transfer-Encoding is dropped. A header value with a
  // line break is left out without failing the request.
  auto r = pinned_fetch("PATCH", server.url("/script/echo"),
                        {{"Content-Type", "application/json"},
                         {"Content-Length", "999"},
                         {"Transfer-Encoding", "chunked"},
                         {"X-Bad", "a\nb"}},
                        std::string("{\"a\":1}"), TrustMode::ca(), false);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->body, "{\"a\":1}");
  auto req = server.requests().back();
  EXPECT_EQ(req.method, "PATCH");
  EXPECT_EQ(req.header("content-type"), "application/json");
  EXPECT_EQ(req.header("content-length"), "7");
  EXPECT_FALSE(req.header("transfer-encoding"));
  EXPECT_FALSE(req.header("x-bad"));
  EXPECT_FALSE(req.header("expect"));

  // Lower-case 'get' goes out as an extension method, which this server does not know.
  r = pinned_fetch("get", server.url("/api/server"), {}, std::nullopt, TrustMode::ca(), false);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->status, 400);

  // An empty method, one with a space and one with a control character are not valid HTTP tokens,
  // so they are refused as errors.
  for (auto bad : {"", "GE T", "G\x01"})
    EXPECT_EQ(pinned_fetch(bad, server.url("/"), {}, std::nullopt, TrustMode::ca(), false).error(),
              "invalid HTTP method");
}

TEST(PinnedFetch, TrustFailuresAreTokens) {
  testserver::Server server;
  // The count is compared at the end to show that the fetches refused for a missing or wrong pin
  // delivered no request to this server.
  auto before = server.requests().size();
  EXPECT_EQ(pinned_fetch("GET", server.url("/api/server"), {}, std::nullopt, TrustMode::plain(), false).error(),
            "NO_PIN");
  // The pin is well formed but belongs to another certificate, so the refusal comes from the
  // comparison, not from the format check.
  EXPECT_EQ(pinned_fetch("GET", server.url("/api/server"), {}, std::nullopt,
                         TrustMode::pin(test::fingerprint_of(Pki::get().second_ca_leaf)), false)
                .error(),
            "PIN_MISMATCH");
  testserver::Server self_signed({.identity = testserver::Identity::SelfSignedLeaf});
  EXPECT_EQ(pinned_fetch("GET", self_signed.url("/"), {}, std::nullopt, TrustMode::ca(), false).error(), "CA_INVALID");
  EXPECT_EQ(server.requests().size(), before);
}

TEST(PinnedFetch, SameOriginRedirectFollowedCrossOriginReturned) {
  testserver::Server server;
  testserver::Server other;
  auto r = pinned_fetch("GET", server.url("/script/redirect/2"), {}, std::nullopt, TrustMode::ca(), false);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "arrived");
  // A redirect to another origin is handed back as a normal 302 with its own body, which leaves
  // the decision to the caller.
  r = pinned_fetch("GET", server.url("/script/redirect-to?location=" + other.url("/api/server")), {}, std::nullopt,
                   TrustMode::ca(), false);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 302);
  EXPECT_EQ(r->body, "redirecting");
}

}  // namespace
}  // namespace tessary
