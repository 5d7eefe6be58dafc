#pragma once
// The HTTP client every server connection goes through (libcurl underneath).
//
// A `Client` is built for one server origin under one trust mode by `build_client` (or taken from
// the process-wide cache, `shared_client` in pinned_http.hpp). It owns its own pool of
// connections: no connection and no TLS session is ever shared between two clients, because a
// connection verified under one trust mode must never carry a request made under another.
// Copies of a Client share its pool and may be used from any number of threads at once.
//
// `Client::send` sends one request:
//   - only http and https are spoken;
//   - redirects are followed by our own loop, only to the same scheme, host and port, at most 10
//     hops (the 11th fails with "too many redirects"); a redirect to another origin is not
//     followed and comes back as the 3xx reply; 303 (and 301/302 after POST) become GET without
//     a body;
//   - connect time-out (handshake included), and a read watchdog that fails a request when no
//     data has arrived or left for the read time-out; no overall limit, so long transfers
//     continue while data flows;
//   - cancellation through a std::stop_token, checked by the same watchdog.
//
// Bodies are collected into Response::body, or streamed: `on_head` sees the final reply's status
// and headers before any body byte, `on_data` receives the body in pieces, `body_source` supplies
// an upload piece by piece. Example (streamed download):
//
//   Request req{.url = url};
//   req.on_head = [&](const ResponseHead& h) { return h.status == 200; };  // false aborts
//   req.on_data = [&](std::string_view piece) { return file.write(piece); };
//   req.stop = token;
//   auto r = client.send(std::move(req));   // TransportError on failure
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessary::pinned_http {

class TrustMode;
class CertificateVerifier;

// Request header map: names in lower case, one value per name.
using HeaderMap = std::map<std::string, std::string>;

// The header set for requests from a plain name-to-value map. Names must be 1 to 65,535 token
// characters (stored in lower case; names differing only in case are one name); values may hold
// tab, 0x20-0x7E and 0x80-0xFF. Entries that HTTP cannot carry are dropped silently.
HeaderMap build_headers(const std::map<std::string, std::string>& headers);

struct Timeouts {
  std::chrono::milliseconds connect{15'000};    // setting up a connection, TLS handshake included
  std::chrono::milliseconds read{30'000};       // longest wait for any data, restarted by every read
  std::chrono::milliseconds pool_idle{15'000};  // pooled connections idle longer are closed
};
inline constexpr std::size_t kMaxIdleConnections = 4;
inline constexpr int kMaxRedirects = 10;

enum class ErrorKind {
  Connect,           // connection, handshake (trust refusals included), sending the request
  Timeout,           // connect time-out or read watchdog
  TooManyRedirects,  // the 11th same-origin redirect
  Body,              // the reply broke off while its body was read
  Cancelled,         // the stop token was triggered
  Aborted,           // on_head, on_data or body_source asked to stop
  Request,           // the request itself is unusable (bad URL, bad method, wrong scheme)
};

// A transport failure. `text` is the display text; `cause` the underlying reason (for a trust
// refusal exactly the verifier's token). Only the description carries the cause, so a token
// never reaches a display text by accident.
struct TransportError {
  ErrorKind kind = ErrorKind::Connect;
  std::string text;
  std::string cause;
  std::string description() const { return cause.empty() ? text : text + ": " + cause; }
};

// "PIN_MISMATCH" or "CA_INVALID" when the failure carries that token, else the display text.
std::string map_http_error(const TransportError& error);

struct ResponseHead {
  std::uint16_t status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // names lower case, in reply order
  std::string url;                                           // the URL that gave this reply
  // The first value under `name` (lower case), if any.
  std::optional<std::string_view> header(std::string_view name) const;
};

struct Response {
  ResponseHead head;
  std::string body;  // empty when the body was streamed to on_data
};

// An upload body read piece by piece. `read` fills the span and returns the byte count (0 at the
// end), or nothing to abort the request. `rewind` (optional) starts it over for a 307/308
// redirect; without it such a redirect is not followed.
struct BodySource {
  std::optional<std::uint64_t> size;  // sent as Content-Length when known, else chunked
  std::function<std::optional<std::size_t>(std::span<char>)> read;
  std::function<bool()> rewind;
};

struct Request {
  std::string method = "GET";  // any HTTP token; sent as spelled
  std::string url;
  HeaderMap headers;           // over the client's default headers
  std::optional<std::string> body;
  std::optional<BodySource> body_source;  // used when `body` is absent
  std::function<bool(const ResponseHead&)> on_head;
  std::function<bool(std::string_view)> on_data;
  std::stop_token stop;
};

class Client {
 public:
  // Sends one request (see the top of this file). Any HTTP status is a success.
  std::expected<Response, TransportError> send(Request request) const;
  // The same connection pool (copies of one client).
  bool shares_pool_with(const Client& other) const { return impl_ == other.impl_; }

  struct Impl;

 private:
  friend struct ClientFactory;
  std::shared_ptr<Impl> impl_;
};

// The factory: an HTTP client for `url` under `trust`, with default headers sent on every request.
// Errors: "NO_PIN" (https with Plain), "INSECURE_SCHEME" (a certificate decision on a plain
// address), "bad pin format", "bad pin length", or the builder's message.
std::expected<Client, std::string> build_client(std::string_view url, const TrustMode& trust,
                                                const HeaderMap& default_headers);

// A TLS client judged by `verifier`, with the factory's time-outs and no default headers; it
// follows redirects only when `follow_redirects` (first-contact capture follows none).
Client client_with_verifier(std::shared_ptr<const CertificateVerifier> verifier, bool follow_redirects);

// Whether `text` is a valid HTTP method token.
bool is_method_token(std::string_view text);

}  // namespace tessary::pinned_http
