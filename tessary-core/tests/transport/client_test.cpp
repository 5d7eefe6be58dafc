// Real TLS handshakes on loopback against the test server.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "test_server_trust.hpp"
#include "transport/http_client.hpp"
#include "transport/pinned_http.hpp"

namespace tessary {
namespace {

using pinned_http::build_client;
using pinned_http::map_http_error;
using pinned_http::Request;
using pinned_http::TrustMode;
using testserver::Identity;
using testserver::Pki;

// Leaves the other members of Request at their defaults; tests that need headers, a stop token or
// streaming callbacks set them on the result before they move it into send().
Request request(std::string method, std::string url, std::optional<std::string> body = std::nullopt) {
  Request r;
  r.method = std::move(method);
  r.url = std::move(url);
  r.body = std::move(body);
  return r;
}

// Builds a fresh client per call, so no connection from an earlier call can hide a handshake
// decision. A refusal by the factory is wrapped as a Request error that carries the factory's
// text, which lets callers treat build and send failures alike.
std::expected<pinned_http::Response, pinned_http::TransportError> get(std::string_view url, const TrustMode& trust) {
  auto client = build_client(url, trust, {});
  if (!client) return std::unexpected(pinned_http::TransportError{pinned_http::ErrorKind::Request, client.error(), {}});
  return client->send(request("GET", std::string(url)));
}

// The outcome as one text: "status N" or the mapped error.
std::string outcome(std::string_view url, const TrustMode& trust) {
  auto r = get(url, trust);
  return r ? "status " + std::to_string(r->head.status) : map_http_error(r.error());
}

// Each row starts its own server with one certificate and compares the outcome text. The same
// self-signed or expired leaf passes when pinned and fails in Ca mode: a pin compares the
// certificate itself, while Ca mode also needs a trusted issuer, valid dates and a matching name.
TEST(TrustedHandshake, PinAndCaDecisions) {
  struct Case {
    Identity identity;
    std::string pin_of;  // "leaf", "other" or "" for Ca mode
    std::string expected;
  };
  const auto& pki = Pki::get();
  // The default branch returns the fingerprint of the ordinary leaf. A new "leaf" row for
  // SecondCaLeaf or WrongNameLeaf would need its own case here, or it would pin the wrong
  // certificate; the present rows use these two in Ca mode, where the lambda isn't called.
  const auto pin = [&](Identity id) {
    switch (id) {
      case Identity::ExpiredLeaf: return test::fingerprint_of(pki.expired_leaf);
      case Identity::SelfSignedLeaf: return test::fingerprint_of(pki.self_signed_leaf);
      default: return test::fingerprint_of(pki.leaf);
    }
  };
  const Case cases[] = {
      {Identity::Leaf, "leaf", "status 200"},
      {Identity::ExpiredLeaf, "leaf", "status 200"},  // a pin ignores dates
      {Identity::SelfSignedLeaf, "leaf", "status 200"},
      {Identity::Leaf, "other", "PIN_MISMATCH"},
      {Identity::Leaf, "", "status 200"},
      {Identity::SecondCaLeaf, "", "CA_INVALID"},
      {Identity::SelfSignedLeaf, "", "CA_INVALID"},
      {Identity::ExpiredLeaf, "", "CA_INVALID"},
      {Identity::WrongNameLeaf, "", "CA_INVALID"},
  };
  for (const auto& c : cases) {
    testserver::Server server({.identity = c.identity});
    // "other" pins the real fingerprint of a different certificate. It is well formed, so
    // build_client accepts it and the refusal has to come from the handshake, not from the pin
    // parser.
    TrustMode mode = c.pin_of.empty()       ? TrustMode::ca()
                     : c.pin_of == "leaf"   ? TrustMode::pin(pin(c.identity))
                                            : TrustMode::pin(test::fingerprint_of(pki.second_ca_leaf));
    EXPECT_EQ(outcome(server.url("/api/server"), mode), c.expected)
        << static_cast<int>(c.identity) << " " << c.pin_of;
  }
}

TEST(TrustedHandshake, CaChecksTheNameOfLocalhostToo) {
  testserver::Server server;
  // The certificate has to cover the name localhost as well as the host that server.url() uses,
  // since Ca mode refuses a name that doesn't match, as the WrongNameLeaf row above shows.
  EXPECT_EQ(outcome("https://localhost:" + std::to_string(server.port()) + "/api/server", TrustMode::ca()),
            "status 200");
}

TEST(TrustedHandshake, RefusalKeepsTokenOutOfDisplayText) {
  testserver::Server server;
  auto r = get(server.url("/x"), TrustMode::pin(test::fingerprint_of(Pki::get().second_ca_leaf)));
  ASSERT_FALSE(r);
  // The error has two texts: the display text leaves the token out, and description() holds the
  // detail that contains it. Code that looks for PIN_MISMATCH must therefore not search the
  // display text alone.
  EXPECT_EQ(r.error().text.find("PIN_MISMATCH"), std::string::npos);
  EXPECT_NE(r.error().description().find("PIN_MISMATCH"), std::string::npos);
  EXPECT_TRUE(server.requests().empty());  // nothing was sent over the refused connection
}

TEST(ClientFactory, SchemeAndPinErrors) {
  const std::string pin64(64, 'a');
  struct Case {
    std::string url;
    TrustMode mode;
    std::string expected;  // "" = builds
  };
  // The host h isn't contacted, as the checks happen while the client is built. TLS without trust
  // gives NO_PIN, and trust without TLS gives INSECURE_SCHEME. Pins may use either case and
  // colons: "AA:" plus 62 digits makes 64 digits, or 32 bytes. Format is judged before length, so
  // "abc" is a format error, whereas 62 or 66 clean digits (31 or 33 bytes) are a length error.
  const Case cases[] = {
      {"https://h/", TrustMode::plain(), "NO_PIN"},
      {"HTTPS://h/", TrustMode::plain(), "NO_PIN"},
      {"http://h/", TrustMode::ca(), "INSECURE_SCHEME"},
      {"http://h/", TrustMode::pin(pin64), "INSECURE_SCHEME"},
      {"http://h/", TrustMode::plain(), ""},
      {"https://h/", TrustMode::ca(), ""},
      {"https://h/", TrustMode::pin(pin64), ""},
      {"https://h/", TrustMode::pin(std::string(64, 'A')), ""},
      {"https://h/", TrustMode::pin("AA:" + std::string(62, 'b')), ""},
      {"https://h/", TrustMode::pin("aa bb"), "bad pin format"},
      {"https://h/", TrustMode::pin("abc"), "bad pin format"},
      {"https://h/", TrustMode::pin("zz"), "bad pin format"},
      {"https://h/", TrustMode::pin(std::string(62, 'a')), "bad pin length"},
      {"https://h/", TrustMode::pin(std::string(66, 'a')), "bad pin length"},
  };
  for (const auto& c : cases) {
    auto built = build_client(c.url, c.mode, {});
    // A row that should fail but builds is compared as the text "built", so the failure message
    // shows what happened and error() isn't read from a result that holds a client.
    if (c.expected.empty()) EXPECT_TRUE(built) << c.url << " " << built.error();
    else EXPECT_EQ(built ? std::string("built") : built.error(), c.expected) << c.url << " " << c.mode.fingerprint();
  }
}

TEST(ClientFactory, PinSpellingsPinTheSameCertificate) {
  testserver::Server server;
  std::string upper = test::fingerprint_of(Pki::get().leaf);
  std::string lower;
  // Turns the colon-separated upper-case text into bare lower-case digits. The cast to unsigned
  // char is needed because std::tolower is undefined for negative char values.
  for (char c : upper)
    if (c != ':') lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_EQ(outcome(server.url("/api/server"), TrustMode::pin(upper)), "status 200");
  EXPECT_EQ(outcome(server.url("/api/server"), TrustMode::pin(lower)), "status 200");
}

TEST(Redirects, TenSameOriginHopsAreFollowedTheEleventhFails) {
  testserver::Server server;
  // The number in the path counts the hops left: 10 leads to 9 and so on down to 0, which answers
  // "arrived". The response reports the URL of that last hop, not the one first asked for.
  auto ok = get(server.url("/script/redirect/10"), TrustMode::ca());
  ASSERT_TRUE(ok) << ok.error().description();
  EXPECT_EQ(ok->head.status, 200);
  EXPECT_EQ(ok->body, "arrived");
  EXPECT_EQ(ok->head.url, server.url("/script/redirect/0"));

  auto too_many = get(server.url("/script/redirect/11"), TrustMode::ca());
  ASSERT_FALSE(too_many);
  EXPECT_EQ(too_many.error().kind, pinned_http::ErrorKind::TooManyRedirects);
  EXPECT_NE(map_http_error(too_many.error()).find("too many redirects"), std::string::npos);
}

TEST(Redirects, AnotherOriginIsHandedBackNeverFollowed) {
  testserver::Server server;
  testserver::Server other;
  // Three targets reach the same machine but differ from the server's own origin in one part each.
  // The localhost row shows that hosts are compared as text, not by the address they resolve to.
  const std::string targets[] = {
      other.url("/api/server"),                                            // another port
      "https://localhost:" + std::to_string(server.port()) + "/api/server",  // another host text
      "http://127.0.0.1:" + std::to_string(server.port()) + "/api/server",   // another scheme
      "file:///etc/passwd",
  };
  for (const auto& target : targets) {
    auto r = get(server.url("/script/redirect-to?location=" + target), TrustMode::ca());
    // A redirect to another origin is a normal response, not an error: the caller gets the 302
    // with its Location unchanged and decides what to do. This keeps a client built for one
    // server's trust from being used on another.
    ASSERT_TRUE(r) << target << ": " << r.error().description();
    EXPECT_EQ(r->head.status, 302) << target;
    EXPECT_EQ(r->head.header("location"), target);
  }
  EXPECT_TRUE(other.requests().empty());
}

TEST(Redirects, SeeOtherTurnsPostIntoGetWithoutBody) {
  testserver::Server server;
  auto client = build_client(server.url(), TrustMode::ca(), {});
  ASSERT_TRUE(client);
  // 303 means the result is to be fetched with GET, so the payload goes and content-type, which
  // described it, must go too. The server's request log shows both hops in order: POST first, then
  // GET.
  Request post = request("POST", server.url("/script/redirect-to?status=303&location=/script/echo"), "payload");
  post.headers = {{"content-type", "text/plain"}};
  auto r = client->send(std::move(post));
  ASSERT_TRUE(r) << r.error().description();
  EXPECT_EQ(r->head.status, 200);
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].body, "payload");
  EXPECT_EQ(reqs[1].method, "GET");
  EXPECT_EQ(reqs[1].body, "");
  EXPECT_FALSE(reqs[1].header("content-type"));

  // Clearing the log makes index 1 the redirected request again. 307, unlike 303, keeps method and
  // body, so the echo returns "again".
  server.clear_requests();
  r = client->send(request("PUT", server.url("/script/redirect-to?status=307&location=/script/echo"), "again"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "again");
  EXPECT_EQ(server.requests().at(1).method, "PUT");
}

TEST(Watchdog, StalledServerTimesOut) {
  testserver::Server server;
  // steady_clock isn't moved by changes to the system time. The 2500 ms bound is half of the
  // stall, so a client that merely waited for the server's answer would fail here.
  const auto start = std::chrono::steady_clock::now();
  auto r = get(server.url("/script/stall?ms=5000"), TrustMode::ca());
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, pinned_http::ErrorKind::Timeout);
  EXPECT_LT(took, std::chrono::milliseconds(2500));
}

TEST(Watchdog, SlowDripWithinTheReadTimeOutCompletes) {
  testserver::Server server;
  // Pauses of 150 ms stay below the read time-out, so the limit has to run anew from the last
  // piece received rather than from the start of the transfer.
  auto r = get(server.url("/script/drip?pieces=4&ms=150"), TrustMode::ca());
  ASSERT_TRUE(r) << r.error().description();
  EXPECT_EQ(r->body, "xxxx");  // 600 ms in all, more than the 400 ms read time-out
}

TEST(Watchdog, StopTokenCancels) {
  testserver::Server server;
  auto client = build_client(server.url(), TrustMode::ca(), {});
  std::stop_source stop;
  // The stop comes after 100 ms, before the 400 ms read time-out can fire, so the error kind must
  // be Cancelled and not Timeout.
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    stop.request_stop();
  });
  Request stalled = request("GET", server.url("/script/stall?ms=5000"));
  stalled.stop = stop.get_token();
  auto r = client->send(std::move(stalled));
  // The join has to come before the assertion: ASSERT_FALSE returns from the test when it fails,
  // and destroying a thread that is still joinable ends the program.
  canceller.join();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, pinned_http::ErrorKind::Cancelled);
}

TEST(Streaming, HeadThenPiecesAndUploadFromASource) {
  testserver::Server server;
  auto client = build_client(server.url(), TrustMode::ca(), {});
  std::string data(100000, 'z');
  std::size_t offset = 0;
  std::string received;
  int heads = 0;
  Request req = request("POST", server.url("/script/redirect-to?status=308&location=/script/echo"));
  // 308 keeps the method and body, so the source is read twice, once per hop. After the first hop
  // offset stands at 100000 and read would return 0; rewind sets it back so that the echo gets the
  // whole body. The callbacks hold references to locals, which must live until send() returns.
  req.body_source = pinned_http::BodySource{
      .size = data.size(),
      .read = [&](std::span<char> out) -> std::optional<std::size_t> {
        std::size_t n = std::min(out.size(), data.size() - offset);
        std::copy_n(data.data() + offset, n, out.data());
        offset += n;
        return n;
      },
      .rewind = [&] { offset = 0; return true; }};
  req.on_head = [&](const pinned_http::ResponseHead& h) {
    ++heads;
    return h.status == 200;
  };
  req.on_data = [&](std::string_view piece) {
    received += piece;
    return true;
  };
  auto r = client->send(std::move(req));
  ASSERT_TRUE(r) << r.error().description();
  EXPECT_EQ(heads, 1);  // the redirect's head is not shown
  // With on_data set, the bytes go to the callback and the response body stays empty.
  EXPECT_TRUE(r->body.empty());
  // Comparing inside EXPECT_TRUE prints the received size on failure instead of two texts of
  // 100000 characters.
  EXPECT_TRUE(received == data) << received.size();
}

TEST(Transport, ConnectionRefusalKeepsDisplayText) {
  int port;
  {
    testserver::Server gone;
    port = gone.port();
  }
  auto r = get("http://127.0.0.1:" + std::to_string(port) + "/", TrustMode::plain());
  ASSERT_FALSE(r);
  // An error that carries no trust token passes through the mapping with its display text
  // unchanged.
  EXPECT_EQ(map_http_error(r.error()), r.error().text);
  EXPECT_NE(r.error().text.find("error sending request"), std::string::npos);
}

TEST(Transport, OnlyHttpAndHttpsAreSpoken) {
  // The client is built for an http URL, but the request brings its own URL, so send() has to
  // check the scheme again.
  auto client = build_client("http://h/", TrustMode::plain(), {});
  auto r = client->send(request("GET", "file:///etc/passwd"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, pinned_http::ErrorKind::Request);
}

}  // namespace
}  // namespace tessary
