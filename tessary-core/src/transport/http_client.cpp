/*
 * Sends HTTP requests through libcurl, with certificates judged by a verifier chosen when the
 * client is built. The factory functions put verifier, default headers and time-outs into a shared
 * Impl; send() then borrows a curl handle from its pool and runs one Exchange per hop, following
 * redirects itself. Curl's callbacks fill the Exchange with the reply and, when they stop a
 * transfer, with the reason, which error_of turns into a TransportError. A client with a verifier
 * speaks only https and one without only http. Each return after a handle was acquired must
 * release it first.
 */
#include "transport/http_client.hpp"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <mutex>

#include "base/encoding.hpp"
#include "transport/pinned_http.hpp"
#include "transport/pinned_http_testing.hpp"
#include "transport/tls_verify.hpp"
#include "transport/url.hpp"

namespace tessary::pinned_http {

// Shared by all copies of a Client. Everything except `idle` is set before the Client exists and
// only read afterwards, so the mutex guards the pool alone.
struct Client::Impl {
  std::shared_ptr<const CertificateVerifier> verifier;  // null: plain http
  HeaderMap default_headers;
  Timeouts timeouts;
  bool follow_redirects = true;

  std::mutex pool_mutex;
  std::vector<CURL*> idle;  // easy handles keep their connections alive between requests

  ~Impl() {
    for (CURL* h : idle) curl_easy_cleanup(h);
  }
  // Lends a handle to one request at a time, taking the one returned last, whose connection has
  // had the least time to go stale. Returns null if curl cannot create a new one.
  CURL* acquire() {
    {
      std::lock_guard lock(pool_mutex);
      if (!idle.empty()) {
        CURL* h = idle.back();
        idle.pop_back();
        return h;
      }
    }
    return curl_easy_init();
  }
  void release(CURL* h) {
    {
      std::lock_guard lock(pool_mutex);
      if (idle.size() < kMaxIdleConnections) {
        idle.push_back(h);
        return;
      }
    }
    // Closing a handle also closes its connections, so it is done after the lock is dropped and
    // does not hold up other requests.
    curl_easy_cleanup(h);
  }
};

// Client befriends this struct so that the functions here can fill its private impl_. send()
// dereferences that pointer unchecked, so a usable Client has to come from here.
struct ClientFactory {
  static Client make(std::shared_ptr<Client::Impl> impl) {
    Client c;
    c.impl_ = std::move(impl);
    return c;
  }
};

namespace {

bool is_token_char(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool valid_name(std::string_view name) {
  return !name.empty() && name.size() <= 65535 && std::all_of(name.begin(), name.end(), [](char c) {
           return is_token_char(static_cast<unsigned char>(c));
         });
}

// Refusing CR, LF and NUL keeps a value from ending its header line and starting another.
bool valid_value(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char ch) {
    // Where char is signed, bytes from 0x80 up would be negative and fail the range test without
    // this cast.
    auto c = static_cast<unsigned char>(ch);
    return c == '\t' || (c >= 0x20 && c != 0x7F);
  });
}

}  // namespace

HeaderMap build_headers(const std::map<std::string, std::string>& headers) {
  HeaderMap out;
  for (const auto& [name, value] : headers) {
    if (!valid_name(name) || !valid_value(value)) continue;
    // The input is sorted by byte, so upper case comes first: of "X-Id" and "x-id", the value of
    // "x-id" is written last and stays.
    out[encoding::ascii_lower(name)] = value;
  }
  return out;
}

namespace {

// Process-wide time-outs. new_impl copies them into each client, so a change reaches only clients
// built after it.
struct TimeoutSetting {
  std::mutex mutex;
  Timeouts value;
};

TimeoutSetting& timeout_setting() {
  static TimeoutSetting t;
  return t;
}

Timeouts current_timeouts() {
  auto& t = timeout_setting();
  std::lock_guard lock(t.mutex);
  return t.value;
}

// Must run before the first curl_easy_init; call_once makes threads that send at the same time
// wait until it has finished.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::unexpected<TransportError> fail(ErrorKind kind, std::string text, std::string cause = {}) {
  return std::unexpected(TransportError{kind, std::move(text), std::move(cause)});
}

// The result is a view into `s`, so callers copy it before the buffer goes away. Line ends are cut
// only at the back.
std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// One request/reply exchange of the redirect loop: the state that curl's callbacks share.
struct Exchange {
  // The four pointers are borrowed from send(), whose locals outlive the Exchange.
  const Client::Impl* client = nullptr;
  const Request* request = nullptr;
  CURL* handle = nullptr;
  const url::Url* current = nullptr;
  std::string host;          // for the certificate's name check (IPv6 without brackets)
  std::string verify_error;  // the verifier's refusal, when it refused
  // False only for a streamed body whose source has no rewind.
  bool body_replayable = true;

  ResponseHead head;
  // Separates headers from trailers, and tells error_of whether a failure came before the reply or
  // within its body.
  bool head_done = false;
  bool follow = false;
  std::optional<url::Url> next;  // where a followed redirect goes
  std::string body;

  std::chrono::steady_clock::time_point last_activity = std::chrono::steady_clock::now();
  // No real byte count equals -1, so the first look at the counters always counts as movement.
  curl_off_t last_total = -1;
  // When a callback stops a transfer, curl reports only a general code; these flags keep the
  // actual reason for error_of.
  bool timed_out = false;
  bool cancelled = false;
  bool aborted = false;
  bool source_failed = false;

  void touch() { last_activity = std::chrono::steady_clock::now(); }

  // Decides at the end of the final reply head whether it is a redirect we follow.
  void decide_follow() {
    follow = false;
    if (!client->follow_redirects) return;
    const auto s = head.status;
    if (s != 301 && s != 302 && s != 303 && s != 307 && s != 308) return;
    auto location = head.header("location");
    if (!location) return;
    // Resolved against the current URL, so a relative Location such as "/next" works. One that
    // cannot be parsed leaves the 3xx reply to the caller.
    auto target = url::parse(*location, current);
    if (!target) return;
    if (target->scheme != current->scheme || target->host != current->host ||
        target->effective_port() != current->effective_port())
      return;  // another origin: handed back to the caller
    // These two statuses repeat the request with its body, so a stream that cannot start over ends
    // the chain here.
    if ((s == 307 || s == 308) && !body_replayable) return;
    next = std::move(*target);
    follow = true;
  }
};

// Takes the place of OpenSSL's own chain check: 1 accepts the certificate and 0 ends the
// handshake. The refusal is kept in the Exchange because curl's error text would not carry the
// verifier's token.
int verify_callback(X509_STORE_CTX* ctx, void* arg) {
  auto* ex = static_cast<Exchange*>(arg);
  auto refusal = ex->client->verifier->verify_server_cert(ctx, ex->host);
  if (!refusal) return 1;
  ex->verify_error = std::move(*refusal);
  X509_STORE_CTX_set_error(ctx, X509_V_ERR_APPLICATION_VERIFICATION);
  return 0;
}

CURLcode ssl_ctx_callback(CURL*, void* ssl_ctx, void* arg) {
  auto* ctx = static_cast<SSL_CTX*>(ssl_ctx);
  // A renegotiation on a kept connection could call verify_callback again when the Exchange behind
  // `arg` is already gone.
  SSL_CTX_set_options(ctx, SSL_OP_NO_RENEGOTIATION);
  // A resumed session brings no certificate, so the verifier would not be asked; without a cache
  // every new connection makes a full handshake.
  SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
  SSL_CTX_set_cert_verify_callback(ctx, verify_callback, arg);
  return CURLE_OK;
}

// Curl passes one header line per call, and any return value other than `len` fails the transfer.
std::size_t header_callback(char* buf, std::size_t size, std::size_t count, void* arg) {
  auto* ex = static_cast<Exchange*>(arg);
  const std::size_t len = size * count;
  ex->touch();
  std::string_view line(buf, len);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  // A status line starts a new head, for example the final reply after a 100, so whatever the
  // previous one left is dropped.
  if (line.starts_with("HTTP/")) {
    ex->head.headers.clear();
    ex->head.status = 0;
    ex->head_done = false;
    auto sp = line.find(' ');
    // In "HTTP/1.1 200 OK" the space is at 8 and the line is longer than 12, so characters 9 to 11
    // give 200. A line too short for three digits leaves the status at 0.
    if (sp != std::string_view::npos && sp + 4 <= line.size()) {
      unsigned status = 0;
      for (char c : line.substr(sp + 1, 3)) status = status * 10 + static_cast<unsigned>(c - '0');
      ex->head.status = static_cast<std::uint16_t>(status);
    }
    return len;
  }
  if (ex->head_done) return len;  // trailers
  if (line.empty()) {
    if (ex->head.status >= 100 && ex->head.status < 200) return len;  // interim reply
    ex->head_done = true;
    // Must come before on_head, so that the receiver never sees the head of a redirect that is
    // followed.
    ex->decide_follow();
    if (!ex->follow && ex->request->on_head && !ex->request->on_head(ex->head)) {
      ex->aborted = true;
      return 0;
    }
    return len;
  }
  // A line starting with a blank continues the previous header: "x-a: one" followed by "  two"
  // becomes "one two".
  if ((line.front() == ' ' || line.front() == '\t') && !ex->head.headers.empty()) {
    ex->head.headers.back().second += " " + std::string(trim_ows(line));
    return len;
  }
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return len;
  // Lower case is required because ResponseHead::header compares names exactly.
  ex->head.headers.emplace_back(encoding::ascii_lower(line.substr(0, colon)), std::string(trim_ows(line.substr(colon + 1))));
  return len;
}

std::size_t write_callback(char* buf, std::size_t size, std::size_t count, void* arg) {
  auto* ex = static_cast<Exchange*>(arg);
  const std::size_t len = size * count;
  ex->touch();
  // Claiming the bytes as handled lets the transfer finish normally, which keeps the connection
  // usable for the next hop.
  if (ex->follow) return len;  // body of a redirect we follow
  if (ex->request->on_data) {
    if (!ex->request->on_data(std::string_view(buf, len))) {
      ex->aborted = true;
      return 0;
    }
    return len;
  }
  ex->body.append(buf, len);
  return len;
}

std::size_t read_callback(char* buf, std::size_t size, std::size_t count, void* arg) {
  auto* ex = static_cast<Exchange*>(arg);
  ex->touch();
  auto n = ex->request->body_source->read(std::span<char>(buf, size * count));
  // Nothing means failure and 0 means the end of the body, so the two must reach curl as different
  // values.
  if (!n) {
    ex->source_failed = true;
    return CURL_READFUNC_ABORT;
  }
  return std::min(*n, size * count);
}

// The read watchdog and the cancellation point.
int progress_callback(void* arg, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
  auto* ex = static_cast<Exchange*>(arg);
  // Curl also calls this while no data moves, about once a second, so a stop request is noticed on
  // a stalled connection too.
  if (ex->request->stop.stop_requested()) {
    ex->cancelled = true;
    return 1;
  }
  curl_off_t pretransfer = 0;
  curl_easy_getinfo(ex->handle, CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
  // Both directions are added up, so a long upload with no reply yet still counts as activity.
  const curl_off_t total = dlnow + ulnow;
  if (pretransfer == 0 || total != ex->last_total) {  // still connecting (own time-out), or data moved
    ex->last_total = total;
    ex->touch();
    return 0;
  }
  // With the default of 30 seconds, a transfer that last moved at second 12 fails at the first
  // call after second 42.
  if (std::chrono::steady_clock::now() - ex->last_activity > ex->client->timeouts.read) {
    ex->timed_out = true;
    return 1;
  }
  return 0;
}

struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

// Request headers win over the client's defaults of the same name; both maps use lower-case names,
// so a plain assignment is enough.
Slist header_list(const HeaderMap& defaults, const HeaderMap& request, bool has_body) {
  HeaderMap merged = defaults;
  for (const auto& [name, value] : request) merged[name] = value;
  // curl derives these from the body it sends.
  merged.erase("content-length");
  merged.erase("transfer-encoding");
  curl_slist* list = nullptr;
  const auto add = [&](const std::string& line) { list = curl_slist_append(list, line.c_str()); };
  // Curl reads "name:" as an order to remove a header, so an empty value has to be written as
  // "name;" to be sent at all.
  for (const auto& [name, value] : merged) add(value.empty() ? name + ";" : name + ": " + value);
  // Removes the Expect header that curl may add, so that a large body is not held back waiting for
  // a 100 reply.
  add("Expect:");
  if (has_body && !merged.contains("content-type")) add("Content-Type:");  // no form type of curl's own
  return Slist(list);
}

// Accepts the same set as is_token_char; the two should change together.
bool is_tchar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// The order of the tests matters. An abort by on_head or on_data happens with head_done already
// set, so it must be tested before the Body case, and the flags go before the texts made from
// curl's own detail.
TransportError error_of(const Exchange& ex, CURLcode rc, const char* errbuf) {
  std::string detail = errbuf[0] ? errbuf : curl_easy_strerror(rc);
  if (ex.cancelled) return {ErrorKind::Cancelled, "request cancelled", {}};
  if (ex.timed_out || rc == CURLE_OPERATION_TIMEDOUT) return {ErrorKind::Timeout, "operation timed out", {}};
  if (ex.aborted) return {ErrorKind::Aborted, "request aborted by its receiver", {}};
  if (ex.source_failed) return {ErrorKind::Aborted, "reading the request body failed", {}};
  // The verifier's token goes only into the cause, where map_http_error finds it through
  // description().
  if (!ex.verify_error.empty())
    return {ErrorKind::Connect, "error sending request: the server's certificate was refused", ex.verify_error};
  if (ex.head_done) return {ErrorKind::Body, "error reading response body: " + detail, {}};
  return {ErrorKind::Connect, "error sending request: " + detail, {}};
}

}  // namespace

// The returned view points into this head and is valid only as long as its header list is
// unchanged.
std::optional<std::string_view> ResponseHead::header(std::string_view name) const {
  for (const auto& [n, v] : headers)
    if (n == name) return std::string_view(v);
  return std::nullopt;
}

std::string map_http_error(const TransportError& error) {
  const std::string d = error.description();
  if (d.find("PIN_MISMATCH") != std::string::npos) return "PIN_MISMATCH";
  if (d.find("CA_INVALID") != std::string::npos) return "CA_INVALID";
  return error.text;
}

// The test for empty text is needed because all_of is true for an empty range.
bool is_method_token(std::string_view text) { return !text.empty() && std::all_of(text.begin(), text.end(), is_tchar); }

// Takes the request by value, so its callbacks and body source live until the last hop is done.
std::expected<Response, TransportError> Client::send(Request request) const {
  Impl& c = *impl_;
  // The method goes into the request line as spelled; the token check keeps blanks and line breaks
  // out of it.
  if (!is_method_token(request.method)) return fail(ErrorKind::Request, "invalid HTTP method");
  auto parsed = url::parse(request.url);
  if (!parsed) return fail(ErrorKind::Request, "builder error: " + parsed.error());
  if (!parsed->host || parsed->host->empty()) return fail(ErrorKind::Request, "builder error: no host");
  if (parsed->scheme != "http" && parsed->scheme != "https")
    return fail(ErrorKind::Request, "URL scheme is not allowed");
  if (parsed->scheme == "https" && !c.verifier) return fail(ErrorKind::Request, "NO_PIN");
  if (parsed->scheme == "http" && c.verifier) return fail(ErrorKind::Request, "INSECURE_SCHEME");

  global_init();
  url::Url current = std::move(*parsed);
  // Method, headers and body are copied because a redirect may change them; the body source is
  // still used from `request`.
  std::string method = request.method;
  HeaderMap headers = request.headers;
  std::optional<std::string> body = request.body;
  bool streamed = !body && request.body_source && request.body_source->read;
  int redirects = 0;

  // One handle serves all hops, so a redirect to the same origin can reuse the open connection.
  CURL* h = c.acquire();
  if (!h) return fail(ErrorKind::Connect, "error sending request: out of memory");
  for (;;) {
    Exchange ex;
    ex.client = &c;
    ex.request = &request;
    ex.handle = h;
    ex.current = &current;
    ex.host = *current.host;
    // "[::1]" becomes "::1".
    if (ex.host.size() > 1 && ex.host.front() == '[') ex.host = ex.host.substr(1, ex.host.size() - 2);
    ex.body_replayable = !streamed || static_cast<bool>(request.body_source->rewind);

    const std::string target = current.serialize(false);
    char errbuf[CURL_ERROR_SIZE] = {};
    // Clears the options of the previous use, including pointers to an Exchange that no longer
    // exists, but keeps the handle's live connections.
    curl_easy_reset(h);
    curl_easy_setopt(h, CURLOPT_URL, target.c_str());
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // Curl must not follow redirects by itself, or the origin check in decide_follow would be
    // bypassed.
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_PATH_AS_IS, 1L);
    // Requests run on several threads, where curl's use of signals for time-outs would be a
    // hazard.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(c.timeouts.connect.count()));
    // Curl takes whole seconds, so the value is rounded up: 15000 ms gives 15 and 1 ms gives 1.
    const long idle_seconds = std::max<long>(1, static_cast<long>((c.timeouts.pool_idle.count() + 999) / 1000));
    curl_easy_setopt(h, CURLOPT_MAXAGE_CONN, idle_seconds);
    // One connection per handle, so the limit on idle handles also limits the idle connections.
    curl_easy_setopt(h, CURLOPT_MAXCONNECTS, 1L);
    // Never the system's store; the verifier decides alone.
    curl_easy_setopt(h, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(h, CURLOPT_SSL_SESSIONID_CACHE, 0L);
    // Has to stay on: with peer verification off, OpenSSL would carry on with the handshake even
    // after verify_callback refused.
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 0L);  // the verifier checks the name where its mode asks
    if (c.verifier) {
      curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, ssl_ctx_callback);
      curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, &ex);
    }
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, header_callback);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &ex);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, write_callback);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &ex);
    // Progress calls are off by default; without this line neither cancellation nor the read
    // watchdog would work.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, progress_callback);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &ex);

    const bool has_body = body.has_value() || streamed;
    Slist list = header_list(c.default_headers, headers, has_body);
    // Curl keeps only the pointer, so `list` must live until the transfer is over.
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, list.get());

    if (body) {
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
      // The bytes are not copied, so `body` must stay unchanged during the transfer. The explicit
      // size lets it contain NUL bytes.
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, body->data());
      // Setting the fields already selects POST; only the method's name is replaced for the
      // others.
      if (method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
    } else if (streamed) {
      curl_easy_setopt(h, CURLOPT_POST, 1L);
      curl_easy_setopt(h, CURLOPT_READFUNCTION, read_callback);
      curl_easy_setopt(h, CURLOPT_READDATA, &ex);
      const auto size = request.body_source->size;
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, size ? static_cast<curl_off_t>(*size) : curl_off_t{-1});
      if (method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
    } else if (method == "HEAD") {
      // Besides sending HEAD, this tells curl not to wait for a body that the reply's
      // Content-Length may announce.
      curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else if (method == "POST" || method == "PUT" || method == "PATCH") {
      // An empty body, sent with Content-Length: 0 as servers expect of these methods.
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t{0});
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, "");
      if (method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
    } else if (method != "GET") {
      curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
    }

    ex.head.url = target;
    const CURLcode rc = curl_easy_perform(h);
    if (rc != CURLE_OK) {
      TransportError error = error_of(ex, rc, errbuf);
      c.release(h);
      return std::unexpected(std::move(error));
    }
    if (!ex.follow) {
      c.release(h);
      return Response{std::move(ex.head), std::move(ex.body)};
    }
    // The tenth redirect makes the count 10 and goes on; the eleventh makes it 11 and fails.
    if (++redirects > kMaxRedirects) {
      c.release(h);
      return fail(ErrorKind::TooManyRedirects, "error following redirect: too many redirects");
    }
    const auto status = ex.head.status;
    // A POST answered with 302 goes on as GET, while a PUT answered with 302 stays PUT and a HEAD
    // answered with 303 stays HEAD.
    if ((status == 303 && method != "HEAD") || ((status == 301 || status == 302) && method == "POST")) {
      method = "GET";
      body.reset();
      streamed = false;
      // These describe the body that has just been dropped.
      for (auto name : {"content-type", "content-length", "content-encoding", "transfer-encoding"})
        headers.erase(name);
    } else if (streamed && !request.body_source->rewind()) {
      c.release(h);
      return fail(ErrorKind::Aborted, "reading the request body failed");
    }
    // Done last, because the Exchange points at `current` as the base for the redirect; `next` is
    // set whenever `follow` is true.
    current = std::move(*ex.next);
  }
}

namespace {

std::shared_ptr<Client::Impl> new_impl(std::shared_ptr<const CertificateVerifier> verifier, HeaderMap headers,
                                       bool follow_redirects) {
  auto impl = std::make_shared<Client::Impl>();
  impl->verifier = std::move(verifier);
  impl->default_headers = std::move(headers);
  impl->timeouts = current_timeouts();
  impl->follow_redirects = follow_redirects;
  return impl;
}

bool starts_with_https(std::string_view url) {
  if (url.size() < 8) return false;
  return encoding::ascii_lower(url.substr(0, 8)) == "https://";
}

}  // namespace

// Trust and scheme must agree: https needs a pin or authority mode, anything else needs Plain.
// Another scheme under Plain still yields a client, and send() then refuses the URL.
std::expected<Client, std::string> build_client(std::string_view url, const TrustMode& trust,
                                                const HeaderMap& default_headers) {
  std::shared_ptr<const CertificateVerifier> verifier;
  if (starts_with_https(url)) {
    switch (trust.kind()) {
      case TrustMode::Kind::Plain:
        return std::unexpected(std::string("NO_PIN"));
      case TrustMode::Kind::Ca: {
        auto roots = public_root_store();
        if (!roots) return std::unexpected(roots.error());
        verifier = std::make_shared<CaVerifier>(*roots);
        X509_STORE_free(*roots);  // the verifier holds its own reference
        break;
      }
      case TrustMode::Kind::Pin: {
        // Parsed while building, so a malformed pin is reported before any connection is
        // attempted.
        auto pin = parse_pin(trust.fingerprint());
        if (!pin) return std::unexpected(pin.error());
        verifier = std::make_shared<PinVerifier>(*pin);
        break;
      }
    }
  } else if (trust.kind() != TrustMode::Kind::Plain) {
    return std::unexpected(std::string("INSECURE_SCHEME"));
  }
  return ClientFactory::make(new_impl(std::move(verifier), default_headers, true));
}

// No URL is checked here; with a verifier set, send() refuses plain http itself.
Client client_with_verifier(std::shared_ptr<const CertificateVerifier> verifier, bool follow_redirects) {
  return ClientFactory::make(new_impl(std::move(verifier), {}, follow_redirects));
}

// Returns the previous values so that the caller can put them back.
Timeouts testing::set_timeouts(const Timeouts& timeouts) {
  auto& t = timeout_setting();
  std::lock_guard lock(t.mutex);
  return std::exchange(t.value, timeouts);
}

}  // namespace tessary::pinned_http
