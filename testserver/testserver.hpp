#pragma once
// The test server: the server's side of the HTTP interface, on loopback, for the client's tests
// (started in-process) and for browser tests (the tessary-testserver program).
//
//   testserver::Server server;                         // https on 127.0.0.1, a free port
//   server.route("GET", "/api/thing", [](const testserver::Request& r) {
//     return testserver::Reply::json(200, R"({"ok":true})");
//   });
//   client.get(server.url("/api/thing"));
//   server.requests();                                 // everything the server received
//
// Certificates come from a test PKI generated in memory once per process (`Pki::get()`).
// Routes match the raw request target's path (before '?'), exactly, or by prefix when the
// registered path ends in '*'; later registrations win. Handlers run on the server's worker
// threads. The scripted endpoints every test may use (all GET unless noted):
//   /api/server                       {"name": "tessary-testserver", "version": ...}
//   /script/reply?status=&body=&charset=&ctype=&bom=utf8|utf16le|utf16be&etag=&hex=
//                                     a reply with that status, body (text, or bytes given in
//                                     hex), content type, charset, byte-order mark and ETag
//   /script/redirect/N                N same-origin 302 hops, then 200 "arrived"
//   /script/redirect-to?location=&status=   one redirect (any method)
//   /script/stall?ms=                 200 head, then silence for ms (default 10 s), then close
//   /script/drip?pieces=&ms=          a body of `pieces` bytes "x", one every ms
//   /script/echo                      (any method) 200 with the request body as it came
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessary::testserver {

// One certificate and its private key, as PEM and DER.
struct Credential {
  std::string cert_pem;
  std::string key_pem;
  std::string cert_der;
};

// The test PKI. Names: the leaves are for localhost, 127.0.0.1 and ::1 unless said otherwise.
class Pki {
 public:
  static const Pki& get();

  Credential ca;              // "Tessary Test CA"
  Credential second_ca;       // "Tessary Second Test CA"
  Credential leaf;            // by ca; valid from Jan 2 2024 to Jan 2 2044
  Credential expired_leaf;    // by ca; expired in 2021
  Credential wrong_name_leaf; // by ca; for wrong.example only
  Credential self_signed_leaf;
  Credential second_ca_leaf;  // by second_ca
};

enum class Identity { Leaf, ExpiredLeaf, WrongNameLeaf, SelfSignedLeaf, SecondCaLeaf };

struct Request {
  std::string method;
  std::string target;  // raw, as on the request line
  std::string path;    // target before '?', still percent-encoded
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  std::string body;
  std::string remote_addr;  // the connection: address and port of the client's socket
  int remote_port = 0;

  std::optional<std::string> header(std::string_view name) const;
  // A query parameter, percent-decoded.
  std::optional<std::string> param(std::string_view name) const;
};

// A reply. `pieces`, when given, are sent as a chunked body one after another, each after its
// delay (a long delay is a stall); the body ends after the last one. `stream` makes pieces on
// demand.
struct Reply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> content_type = "text/plain";
  std::string body;
  struct Piece {
    std::chrono::milliseconds delay{0};
    std::string bytes;
  };
  std::vector<Piece> pieces;
  // A body made while it is sent (large bodies): `next` gives each piece, sent after its delay,
  // and none at the end. With `size` the body goes out with that Content-Length, and ending short
  // of it breaks the connection; without, it is chunked.
  struct Stream {
    std::optional<std::uint64_t> size;
    std::function<std::optional<Piece>()> next;
  };
  std::optional<Stream> stream;

  static Reply text(int status, std::string body);
  static Reply json(int status, std::string body);
};

using Handler = std::function<Reply(const Request&)>;

// "%XX" sequences decoded to bytes; anything else kept as it is.
std::string percent_decode(std::string_view text);

// Lower-case hex SHA-256 of the bytes: the name contents are stored and addressed by.
std::string sha256_hex(std::string_view bytes);

// Shared state of one server. Later endpoints keep their data here.
struct State {
  std::mutex mutex;
  std::vector<Request> requests;  // in arrival order (none when the log is off)
  std::atomic<std::uint64_t> accepted{0};  // connections accepted, failed handshakes included
  std::atomic<std::uint64_t> reply_nanos{0};  // spent producing replies (hooks and handlers)
};

class Server {
 public:
  struct Options {
    bool tls = true;
    Identity identity = Identity::Leaf;
    std::string bind_address = "127.0.0.1";
    int port = 0;  // 0: a free port
    // Idle keep-alive connections are closed after this; stopping waits for them, so tests keep
    // it short.
    int keep_alive_seconds = 1;
    // Every request is kept for requests(); a benchmark's server, which answers hundreds of
    // thousands, turns this off so its memory stays flat.
    bool log_requests = true;
  };

  Server();
  explicit Server(Options options);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  int port() const;
  // "127.0.0.1:port" (the bind address and port).
  std::string host_port() const;
  // "https://127.0.0.1:port" + path (http:// for a plain server).
  std::string url(std::string_view path = "") const;

  // Registers a handler for a method ("*" for any) and a raw path (a trailing '*' matches any
  // rest). Safe while the server runs.
  void route(std::string method, std::string path, Handler handler);

  // Runs before the handler of every later request (after the request is logged), in the order
  // added: a hook may change state to stage a race, or answer in the handler's place (a fault) by
  // returning a Reply; the first hook that answers wins. Safe while the server runs.
  using Hook = std::function<std::optional<Reply>(const Request&)>;
  void before(Hook hook);
  void clear_hooks();

  std::vector<Request> requests() const;
  void clear_requests();
  // Connections accepted so far, whether or not their TLS handshake succeeded.
  std::uint64_t accepted_connections() const;
  // Time spent producing replies so far: from a request's arrival until its reply is ready to go
  // out (a streamed body's pieces, made while it is sent, are not counted). Benchmarks print the
  // client's own time as their end-to-end time less this.
  double reply_seconds() const;
  State& state() { return *state_; }

  // Stops accepting, ends stalls and waits for the workers. Called by the destructor.
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::shared_ptr<State> state_;
};

}  // namespace tessary::testserver
