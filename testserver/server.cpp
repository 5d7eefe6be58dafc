/*
 * Runs a local HTTP or HTTPS server whose answers a test can script. Each request is turned into a
 * Request, logged if asked, offered to the hooks and then to the newest matching route, and the
 * Reply goes out whole or piece by piece. Hooks and routes live in Impl under routes_mutex, while
 * the request log and the counters live in a State shared with the worker queue and the
 * dispatcher. The constructor registers everything, binds and starts the listening thread; stop
 * ends running streams and joins that thread.
 */
#include <httplib.h>
#include <openssl/pem.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "testserver.hpp"

namespace tessary::testserver {
namespace {

// Changes ASCII letters only, whatever the locale, which is enough for header names.
std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

// Returns -1 for anything but a hex digit; percent_decode relies on that to tell an escape from a
// plain '%'.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads digits in pairs, so "4142" gives "AB"; an odd last digit is dropped.
std::string hex_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i + 1 < s.size(); i += 2)
    out += static_cast<char>(hex_value(s[i]) * 16 + hex_value(s[i + 1]));
  return out;
}

const Credential& credential_for(Identity identity) {
  const Pki& pki = Pki::get();
  switch (identity) {
    case Identity::Leaf: return pki.leaf;
    case Identity::ExpiredLeaf: return pki.expired_leaf;
    case Identity::WrongNameLeaf: return pki.wrong_name_leaf;
    case Identity::SelfSignedLeaf: return pki.self_signed_leaf;
    case Identity::SecondCaLeaf: return pki.second_ca_leaf;
  }
  return pki.leaf;
}

// Without TLS the identity is ignored. With it, the PEM texts are parsed in memory and a
// credential that does not parse, or that the TLS server rejects, throws.
std::unique_ptr<httplib::Server> make_server(const Server::Options& options) {
  if (!options.tls) return std::make_unique<httplib::Server>();
  const Credential& cred = credential_for(options.identity);
  BIO* bio = BIO_new_mem_buf(cred.cert_pem.data(), static_cast<int>(cred.cert_pem.size()));
  X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  bio = BIO_new_mem_buf(cred.key_pem.data(), static_cast<int>(cred.key_pem.size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (!cert || !key) throw std::runtime_error("test credential unreadable");
  auto server = std::make_unique<httplib::SSLServer>(cert, key);
  // The TLS context holds its own references to the certificate and key by now, so these two are
  // released here.
  X509_free(cert);
  EVP_PKEY_free(key);
  if (!server->is_valid()) throw std::runtime_error("test TLS server could not be set up");
  return server;
}

// The server's worker queue, counting every accepted connection as it is handed over (before any
// TLS handshake).
class CountingQueue : public httplib::ThreadPool {
 public:
  CountingQueue(std::shared_ptr<State> state, std::size_t threads) : ThreadPool(threads), state_(std::move(state)) {}
  void enqueue(std::function<void()> fn) override {
    ++state_->accepted;
    ThreadPool::enqueue(std::move(fn));
  }

 private:
  std::shared_ptr<State> state_;
};

// A method of "*" matches any method, and a path ending in '*' matches by prefix; find applies
// both rules.
struct Route {
  std::string method;
  std::string path;
  Handler handler;
};

}  // namespace

// A '%' without two hex digits after it is kept as it stands, so "a%20b" becomes "a b" while
// "100%" stays "100%". A '+' is not turned into a space.
std::string percent_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// The dispatcher stores header names in lower case, so only the wanted name is lowered here. The
// first of several equal headers wins.
std::optional<std::string> Request::header(std::string_view name) const {
  auto key = lower(name);
  for (const auto& [n, v] : headers)
    if (n == key) return v;
  return std::nullopt;
}

// The first match wins. A parameter present without a value gives an empty text, which callers can
// tell from an absent one.
std::optional<std::string> Request::param(std::string_view name) const {
  auto q = target.find('?');
  if (q == std::string::npos) return std::nullopt;
  std::string_view query = std::string_view(target).substr(q + 1);
  while (!query.empty()) {
    auto amp = query.find('&');
    auto pair = query.substr(0, amp);
    auto eq = pair.find('=');
    if (percent_decode(pair.substr(0, eq)) == name)
      return eq == std::string_view::npos ? std::string() : percent_decode(pair.substr(eq + 1));
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

Reply Reply::text(int status, std::string body) {
  Reply r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

Reply Reply::json(int status, std::string body) {
  Reply r = text(status, std::move(body));
  r.content_type = "application/json";
  return r;
}

struct Server::Impl {
  Options options;
  std::unique_ptr<httplib::Server> http;
  std::thread thread;
  int port = 0;
  // Shared with the stream senders, which hold their own copy of the pointer, so a reply that is
  // still waiting notices the stop.
  std::shared_ptr<std::atomic<bool>> stopping = std::make_shared<std::atomic<bool>>(false);
  std::mutex routes_mutex;
  std::vector<Route> routes;
  std::vector<Hook> hooks;  // guarded by routes_mutex
  bool stopped = false;

  // Hooks run in the order they were added and the first reply ends the search. They run on a
  // copy, outside the lock, so a hook may itself call before, clear_hooks or route without a
  // deadlock; a hook cleared meanwhile can still run once for a request in progress.
  std::optional<Reply> run_hooks(const Request& req) {
    std::vector<Hook> copy;
    {
      std::lock_guard lock(routes_mutex);
      copy = hooks;
    }
    for (const auto& hook : copy) {
      if (auto reply = hook(req)) return reply;
    }
    return std::nullopt;
  }

  std::optional<Handler> find(const Request& req) {
    std::lock_guard lock(routes_mutex);
    for (auto it = routes.rbegin(); it != routes.rend(); ++it) {
      if (it->method != "*" && it->method != req.method) continue;
      bool match = it->path.ends_with('*') ? req.path.starts_with(std::string_view(it->path).substr(0, it->path.size() - 1))
                                           : req.path == it->path;
      if (match) return it->handler;
    }
    return std::nullopt;
  }
};

void Server::route(std::string method, std::string path, Handler handler) {
  std::lock_guard lock(impl_->routes_mutex);
  impl_->routes.push_back({std::move(method), std::move(path), std::move(handler)});
}

void Server::before(Hook hook) {
  std::lock_guard lock(impl_->routes_mutex);
  impl_->hooks.push_back(std::move(hook));
}

void Server::clear_hooks() {
  std::lock_guard lock(impl_->routes_mutex);
  impl_->hooks.clear();
}

Server::Server() : Server(Options{}) {}

Server::Server(Options options) : impl_(std::make_unique<Impl>()), state_(std::make_shared<State>()) {
  impl_->options = options;
  impl_->http = make_server(options);
  auto& http = *impl_->http;
  http.set_keep_alive_max_count(1000);
  http.set_keep_alive_timeout(options.keep_alive_seconds);
  http.set_tcp_nodelay(true);  // a reply head and a streamed body go out in separate writes

  auto state = state_;
  // httplib takes ownership of the returned queue, and the queue's own pointer to the state keeps
  // the counter alive.
  http.new_task_queue = [state] { return new CountingQueue(state, CPPHTTPLIB_THREAD_POOL_COUNT); };
  // A raw pointer is enough here: stop joins the listening thread before Impl is destroyed.
  Impl* impl = impl_.get();
  // Every request goes through one dispatcher that matches our routes on the raw target.
  auto dispatch = [state, impl](const httplib::Request& hreq, httplib::Response& hres) {
    const auto arrived = std::chrono::steady_clock::now();
    Request req;
    req.method = hreq.method;
    req.target = hreq.target;
    req.path = req.target.substr(0, req.target.find('?'));
    for (const auto& [n, v] : hreq.headers) req.headers.emplace_back(lower(n), v);
    req.body = hreq.body;
    req.remote_addr = hreq.remote_addr;
    req.remote_port = hreq.remote_port;
    // Logged before the hooks run, so requests answered by a hook or by the 404 below appear too.
    if (impl->options.log_requests) {
      std::lock_guard lock(state->mutex);
      state->requests.push_back(req);
    }
    std::optional<Reply> hooked = impl->run_hooks(req);
    // The routes are not searched when a hook has answered.
    auto handler = hooked ? std::nullopt : impl->find(req);
    Reply reply = hooked ? std::move(*hooked) : handler ? (*handler)(req) : Reply::text(404, "no route");
    // Counts the time spent in hooks and handler, not the time spent sending the reply.
    state->reply_nanos += static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - arrived).count());
    hres.status = reply.status;
    for (auto& [n, v] : reply.headers) hres.headers.emplace(n, v);
    if (!reply.pieces.empty() && !reply.stream) {
      // The sender gets copied along with its std::function, so the pieces and the position are
      // held by shared pointers; otherwise each copy would start again at the first piece.
      auto pieces = std::make_shared<std::vector<Reply::Piece>>(std::move(reply.pieces));
      auto next = std::make_shared<std::size_t>(0);
      reply.stream = Reply::Stream{std::nullopt, [pieces, next]() -> std::optional<Reply::Piece> {
                                     if (*next >= pieces->size()) return std::nullopt;
                                     return (*pieces)[(*next)++];
                                   }};
    }
    if (!reply.stream) {
      hres.body = std::move(reply.body);
      if (reply.content_type) hres.set_header("Content-Type", *reply.content_type);
      return;
    }
    // Sends the next piece after its delay: Sent, End (no more pieces), or Abort (the server
    // stops or the client went away).
    enum class Step { Sent, End, Abort };
    auto send_next = [next = std::move(reply.stream->next), stopping = impl->stopping](httplib::DataSink& sink) {
      auto piece = next();
      if (!piece) return Step::End;
      auto until = std::chrono::steady_clock::now() + piece->delay;
      // Waits in 5 ms steps instead of one long sleep, so stopping the server during a 10 second
      // stall is noticed almost at once.
      while (std::chrono::steady_clock::now() < until) {
        if (*stopping) return Step::Abort;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      // An empty piece only delays. It must not be written, since a zero-length chunk marks the
      // end of a chunked body.
      if (!piece->bytes.empty() && !sink.write(piece->bytes.data(), piece->bytes.size())) return Step::Abort;
      return Step::Sent;
    };
    const auto ctype = reply.content_type.value_or("application/octet-stream");
    if (reply.stream->size) {
      // Ending short of the announced length breaks the connection.
      hres.set_content_provider(static_cast<std::size_t>(*reply.stream->size), ctype,
                                [send_next](std::size_t, std::size_t, httplib::DataSink& sink) mutable {
                                  return send_next(sink) == Step::Sent;
                                });
    } else {
      // With no size known, End has to be announced through done(), which closes the body
      // properly; only Abort breaks the connection.
      hres.set_chunked_content_provider(ctype, [send_next](std::size_t, httplib::DataSink& sink) mutable {
        const Step step = send_next(sink);
        if (step == Step::End) sink.done();
        return step != Step::Abort;
      });
    }
  };
  http.Get(".*", dispatch);
  http.Post(".*", dispatch);
  http.Put(".*", dispatch);
  http.Patch(".*", dispatch);
  http.Delete(".*", dispatch);
  http.Options(".*", dispatch);

  // Scripted endpoints.
  route("GET", "/api/server", [](const Request&) {
    return Reply::json(200, nlohmann::json{{"name", "tessary-testserver"}, {"version", "0.3.0"}}.dump());
  });
  // Builds a reply from the query: "hex" wins over "body", "bom" puts a byte order mark in front,
  // and "ctype" wins over "charset", with ctype=none sending no content type.
  route("GET", "/script/reply", [](const Request& r) {
    Reply reply;
    reply.status = std::stoi(r.param("status").value_or("200"));
    std::string body = r.param("hex") ? hex_decode(*r.param("hex")) : r.param("body").value_or("");
    auto bom = r.param("bom").value_or("");
    if (bom == "utf8") body = "\xEF\xBB\xBF" + body;
    else if (bom == "utf16le") body = "\xFF\xFE" + body;
    else if (bom == "utf16be") body = "\xFE\xFF" + body;
    reply.body = std::move(body);
    if (auto ctype = r.param("ctype")) reply.content_type = *ctype == "none" ? std::nullopt : std::optional(*ctype);
    else if (auto charset = r.param("charset")) reply.content_type = "text/plain; charset=" + *charset;
    if (auto etag = r.param("etag")) reply.headers.emplace_back("ETag", *etag);
    return reply;
  });
  // Counts down through the path: /script/redirect/2 leads to 1, then to 0, which answers 200
  // after two redirects.
  route("GET", "/script/redirect/*", [](const Request& r) {
    int n = std::stoi(r.path.substr(std::string_view("/script/redirect/").size()));
    if (n <= 0) return Reply::text(200, "arrived");
    Reply reply = Reply::text(302, "");
    reply.headers.emplace_back("Location", fmt::format("/script/redirect/{}", n - 1));
    return reply;
  });
  route("*", "/script/redirect-to", [](const Request& r) {
    Reply reply = Reply::text(std::stoi(r.param("status").value_or("302")), "redirecting");
    reply.headers.emplace_back("Location", r.param("location").value_or("/"));
    return reply;
  });
  // One empty piece with a delay: the body ends after "ms" without a single byte.
  route("GET", "/script/stall", [](const Request& r) {
    Reply reply;
    reply.pieces.push_back({std::chrono::milliseconds(std::stoi(r.param("ms").value_or("10000"))), ""});
    return reply;
  });
  // By default sends five bytes 100 ms apart, so the body takes about half a second.
  route("GET", "/script/drip", [](const Request& r) {
    Reply reply;
    int pieces = std::stoi(r.param("pieces").value_or("5"));
    auto ms = std::chrono::milliseconds(std::stoi(r.param("ms").value_or("100")));
    for (int i = 0; i < pieces; ++i) reply.pieces.push_back({ms, "x"});
    return reply;
  });
  route("*", "/script/echo", [](const Request& r) {
    Reply reply = Reply::text(200, r.body);
    reply.headers.emplace_back("X-Method", r.method);
    return reply;
  });

  // Port 0 lets the system choose a free port. A failed bind leaves a port of zero or less, which
  // the next check turns into an exception.
  impl_->port = options.port == 0 ? http.bind_to_any_port(options.bind_address)
                                  : (http.bind_to_port(options.bind_address, options.port) ? options.port : -1);
  if (impl_->port <= 0) throw std::runtime_error("test server could not bind");
  // The constructor returns only once the server is running, so a test can connect right away.
  impl_->thread = std::thread([&http] { http.listen_after_bind(); });
  while (!http.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

Server::~Server() { stop(); }

// The stopping flag goes up before http->stop, so that workers inside a delayed stream leave their
// wait and the join can finish. A second call, such as the destructor's after an explicit stop,
// does nothing.
void Server::stop() {
  if (impl_->stopped) return;
  impl_->stopped = true;
  *impl_->stopping = true;
  impl_->http->stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

int Server::port() const { return impl_->port; }

// An IPv6 address needs brackets before the port: "::1" with port 8080 gives "[::1]:8080".
std::string Server::host_port() const {
  const auto& a = impl_->options.bind_address;
  return (a.find(':') != std::string::npos ? "[" + a + "]" : a) + ":" + std::to_string(impl_->port);
}

std::string Server::url(std::string_view path) const {
  return (impl_->options.tls ? "https://" : "http://") + host_port() + std::string(path);
}

// Returns a copy, so the caller can read it while further requests are logged.
std::vector<Request> Server::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests;
}

std::uint64_t Server::accepted_connections() const { return state_->accepted.load(); }

// Requests handled in parallel each add their own time, so the sum can exceed the time that
// passed.
double Server::reply_seconds() const { return static_cast<double>(state_->reply_nanos.load()) / 1e9; }

// Empties the log only; the connection and time counters keep running.
void Server::clear_requests() {
  std::lock_guard lock(state_->mutex);
  state_->requests.clear();
}

}  // namespace tessary::testserver
