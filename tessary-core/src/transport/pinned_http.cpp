/*
 * Turns a server address into a trust decision and then into a client that enforces it.
 * TrustMode::resolve combines CA enrolments, stored pins and the caller's own pin into one mode;
 * pinned_fetch passes a mode to shared_client, sends the request and reduces the reply to status,
 * tag and text. The client cache is the shared state here, guarded by its own mutex and keyed by
 * origin and mode together. fetch_server_certificate stays outside that cache, because its client
 * accepts whatever certificate is presented.
 */
#include "transport/pinned_http.hpp"

#include <openssl/asn1.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdio>
#include <ctime>
#include <mutex>

#include "base/encoding.hpp"
#include "transport/reply_text.hpp"
#include "transport/tls_verify.hpp"
#include "transport/url.hpp"

namespace tessary::pinned_http {
namespace {

std::string_view trim_ws(std::string_view s) {
  const auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && ws(s.front())) s.remove_prefix(1);
  while (!s.empty() && ws(s.back())) s.remove_suffix(1);
  return s;
}

// ---- client cache ---------------------------------------------------------------------------

struct CacheKey {
  std::string origin;
  // Part of the key so that a client built under one mode is not handed to a caller asking for
  // another, for instance after a pin changes.
  TrustMode trust;
  auto operator<=>(const CacheKey&) const = default;
};

// Hold the mutex for every access to the map; shared_client and evict_origin may run on different
// threads.
struct ClientCache {
  std::mutex mutex;
  std::map<CacheKey, Client> clients;
};

ClientCache& client_cache() {
  static ClientCache cache;
  return cache;
}

// ---- certificate facts ----------------------------------------------------------------------

std::string time_text(const ASN1_TIME* t) {
  // A null or unparsable time gives an empty string, so the caller still gets its other
  // certificate facts.
  std::tm tm{};
  if (!t || ASN1_TIME_to_tm(t, &tm) != 1) return {};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char buf[64];
  // ASN1_TIME_to_tm yields GMT, hence the fixed +00:00. tm_year counts from 1900, so 124 prints as
  // 2024, and %2d pads a one-digit day with a space.
  std::snprintf(buf, sizeof buf, "%s %2d %02d:%02d:%02d %d +00:00", kMonths[tm.tm_mon % 12], tm.tm_mday, tm.tm_hour,
                tm.tm_min, tm.tm_sec, tm.tm_year + 1900);
  return buf;
}

std::string name_text(const X509_NAME* name) {
  BIO* bio = BIO_new(BIO_s_mem());
  if (!bio) return {};
  // Short attribute names, relative names in certificate order, ", " between them, UTF-8 text.
  const unsigned long flags = XN_FLAG_SEP_CPLUS_SPC | XN_FLAG_FN_SN | ASN1_STRFLGS_UTF8_CONVERT | ASN1_STRFLGS_ESC_CTRL;
  X509_NAME_print_ex(bio, name, 0, flags);
  char* data = nullptr;
  // The pointer refers to memory owned by the BIO, so the text must be copied into a string before
  // BIO_free.
  long n = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<std::size_t>(n > 0 ? n : 0));
  BIO_free(bio);
  return out;
}

}  // namespace

std::optional<std::string> valid_etag(std::optional<std::string_view> value) {
  if (!value) return std::nullopt;
  // Read as unsigned char so that bytes from 0x80 up compare above 0x7E instead of as negative
  // numbers. An empty value passes and gives an empty tag, which differs from no tag.
  for (unsigned char c : *value)
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return std::nullopt;
  return std::string(*value);
}

// ---- trust modes ----------------------------------------------------------------------------

std::expected<TrustMode, std::string> TrustResolution::require() const {
  if (!mode_) return std::unexpected(std::string("NO_PIN"));
  return *mode_;
}

// The order of the checks is the policy. A plain http server needs no stored record; an enrolment
// that is not automatic beats even the caller's pin; an automatic one yields CA trust only when no
// pin exists in either place and the policy has not disabled it. After that the caller's pin wins
// over the stored one, and with neither the result is Missing.
std::expected<TrustResolution, std::string> TrustMode::resolve(const config::TessaryDirs& dirs, std::string_view server,
                                                               std::optional<std::string_view> pin_override) {
  if (trim_ws(server).starts_with("http://")) return TrustResolution(TrustMode::plain());
  auto origin = canonical_origin(server);
  if (!origin) return std::unexpected(origin.error());
  auto enrolment = config::CaHostStore(dirs).entry(*origin);
  if (!enrolment) return std::unexpected(enrolment.error());
  if (*enrolment && !(*enrolment)->automatic) return TrustResolution(TrustMode::ca());
  // Pins are looked up by the text of pin_host_key, enrolments by canonical origin, so two
  // spellings of one host share an enrolment but not a pin. The store is read even when the caller
  // has a pin, so a read error is reported either way.
  auto stored_pin = config::PinStore(dirs).get(pin_host_key(server));
  if (!stored_pin) return std::unexpected(stored_pin.error());
  if (*enrolment && !*stored_pin && !config::TrustPolicy(dirs).ca_disabled()) {
    if (pin_override) return TrustResolution(TrustMode::pin(std::string(*pin_override)));
    return TrustResolution(TrustMode::ca());
  }
  if (pin_override) return TrustResolution(TrustMode::pin(std::string(*pin_override)));
  if (*stored_pin) return TrustResolution(TrustMode::pin(**stored_pin));
  return TrustResolution::missing();
}

// ---- origins --------------------------------------------------------------------------------

std::expected<std::string, std::string> canonical_origin(std::string_view text) {
  std::string input(trim_ws(text));
  if (input.find("://") == std::string::npos) input = "https://" + input;
  auto u = url::parse(input);
  if (!u) return std::unexpected("bad host: " + u.error());
  if (!u->host || u->host->empty()) return std::unexpected(std::string("bad host: no host"));
  std::string host = *u->host;
  while (!host.empty() && host.back() == '.') host.pop_back();
  host = encoding::ascii_lower(host);
  return u->scheme + "://" + host + ":" + std::to_string(u->effective_port());
}

std::string authority_of(std::string_view url) {
  auto rest = trim_ws(url);
  std::string_view prefix;
  if (rest.starts_with("https://")) prefix = rest.substr(0, 8);
  else if (rest.starts_with("http://")) prefix = rest.substr(0, 7);
  rest.remove_prefix(prefix.size());
  // Without a '/' find gives npos, and substr then keeps the whole rest.
  return std::string(prefix) + std::string(rest.substr(0, rest.find('/')));
}

std::string fingerprint_der(std::string_view der) {
  unsigned char digest[32];
  unsigned int len = 0;
  EVP_Digest(der.data(), der.size(), digest, &len, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Each byte gives its high half first, so 0xA7 becomes "A7"; 32 pairs and 31 colons make 95
  // characters.
  for (unsigned i = 0; i < 32; ++i) {
    if (i) out += ':';
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 15];
  }
  return out;
}

std::string pin_host_key(std::string_view server) {
  auto s = trim_ws(server);
  if (s.starts_with("https://")) s.remove_prefix(8);
  else if (s.starts_with("http://")) s.remove_prefix(7);
  return std::string(s);
}

// ---- client cache ---------------------------------------------------------------------------

std::expected<Client, std::string> shared_client(std::string_view url_text, const TrustMode& trust) {
  auto u = url::parse(url_text);
  if (!u) return std::unexpected("bad url: " + u.error());
  if (!u->host || u->host->empty()) return std::unexpected(std::string("bad url: no host"));
  CacheKey key{u->scheme + "://" + *u->host + ":" + std::to_string(u->effective_port()), trust};
  auto& cache = client_cache();
  {
    // The lock covers only the lookup and is released before the build, so building one client
    // does not hold up callers for other origins.
    std::lock_guard lock(cache.mutex);
    if (auto it = cache.clients.find(key); it != cache.clients.end()) return it->second;
  }
  // The request URL is the serialised parse, so the factory sees the scheme the key was made of.
  auto built = build_client(u->serialize(false), trust, {});
  if (!built) return std::unexpected(built.error());
  // Two threads may miss at once and both build. The later insert replaces the earlier entry, and
  // each caller keeps the client it built. A failed build has already returned, so errors are not
  // cached and the next call tries again.
  std::lock_guard lock(cache.mutex);
  cache.clients.insert_or_assign(std::move(key), *built);
  return *built;
}

void evict_origin(std::string_view origin) {
  auto& cache = client_cache();
  std::lock_guard lock(cache.mutex);
  std::erase_if(cache.clients, [&](const auto& entry) { return entry.first.origin == origin; });
}

// ---- first-contact capture ------------------------------------------------------------------

std::expected<CertInfo, std::string> cert_info_of(std::string_view der) {
  // d2i_X509 moves the pointer it is given past the parsed bytes, so it gets this local copy.
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  X509* cert = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
  if (!cert) {
    if (der.empty()) return std::unexpected(std::string("Parsing requires more data"));
    return std::unexpected(std::string("Parsing Error: not a DER certificate"));
  }
  // The name and time pointers are borrowed from cert, so all the texts are built before
  // X509_free.
  CertInfo info{fingerprint_der(der), name_text(X509_get_subject_name(cert)), time_text(X509_get0_notBefore(cert)),
                time_text(X509_get0_notAfter(cert))};
  X509_free(cert);
  return info;
}

std::expected<CertInfo, std::string> fetch_server_certificate(std::string_view host) {
  // The slot is shared with the verifier, which fills it during the TLS handshake; it is read here
  // once send has returned.
  auto slot = std::make_shared<CaptureSlot>();
  Client client = client_with_verifier(std::make_shared<CaptureVerifier>(slot), /*follow_redirects=*/false);
  Request request;
  request.url = "https://" + std::string(host) + "/api/server";
  request.on_head = [](const ResponseHead&) { return false; };  // the head is all we wait for
  auto reply = client.send(std::move(request));
  // Returning false from on_head ends the exchange, so Aborted is the expected outcome here. Other
  // errors are returned even if a certificate was already recorded.
  if (!reply && reply.error().kind != ErrorKind::Aborted) return std::unexpected(reply.error().text);
  auto der = slot->take();
  if (!der) return std::unexpected(std::string("no certificate captured"));
  return cert_info_of(*der);
}

// ---- pinned fetch ---------------------------------------------------------------------------

std::expected<FetchResponse, std::string> pinned_fetch(std::string_view method, std::string_view url,
                                                       const std::map<std::string, std::string>& headers,
                                                       const std::optional<std::string>& body, const TrustMode& trust,
                                                       bool binary) {
  HeaderMap header_set = build_headers(headers);
  // The client is obtained before the method is checked, so a trust or URL error is reported ahead
  // of "invalid HTTP method".
  auto client = shared_client(url, trust);
  if (!client) return std::unexpected(client.error());
  if (!is_method_token(method)) return std::unexpected(std::string("invalid HTTP method"));
  Request request;
  request.method = std::string(method);
  request.url = std::string(url);
  request.headers = std::move(header_set);
  request.body = body;
  auto reply = client->send(std::move(request));
  if (!reply) return std::unexpected(map_http_error(reply.error()));
  FetchResponse out;
  out.status = reply->head.status;
  out.etag = valid_etag(reply->head.header("etag"));
  // Binary bodies skip charset decoding, which would replace malformed bytes; Base64 keeps each
  // byte intact.
  out.body = binary ? encoding::base64_encode(std::string_view(reply->body))
                    : decode_reply_text(reply->head.header("content-type"), reply->body);
  return out;
}

}  // namespace tessary::pinned_http
