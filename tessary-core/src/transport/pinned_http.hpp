#pragma once
// Server trust and connections: trust modes and their resolution from the stored decisions,
// server origins, the process-wide cache of HTTP clients, first-contact certificate capture and
// the page's pinned fetch.
//
// Trust failures travel as tokens inside error texts: "NO_PIN" (the whole text: no trust
// decision for an https server), "PIN_MISMATCH", "CA_INVALID", "INSECURE_SCHEME".
#include <compare>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "state/config.hpp"
#include "transport/http_client.hpp"

namespace tessary::pinned_http {

class TrustResolution;

// How one server origin is trusted. A value type; equality and ordering compare the variant and,
// for Pin, the fingerprint text byte for byte (two spellings of one pin are two modes).
class TrustMode {
 public:
  enum class Kind { Plain, Ca, Pin };

  static TrustMode plain() { return TrustMode(Kind::Plain, {}); }
  static TrustMode ca() { return TrustMode(Kind::Ca, {}); }
  // The fingerprint exactly as stored or typed; it is read only when a client is built.
  static TrustMode pin(std::string fingerprint) { return TrustMode(Kind::Pin, std::move(fingerprint)); }

  Kind kind() const { return kind_; }
  const std::string& fingerprint() const { return fingerprint_; }  // empty unless Pin
  auto operator<=>(const TrustMode&) const = default;

  // The decision for `server` from the stored trust records; `pin_override` is the pin the
  // caller holds for it (the desktop page's), which beats a stored pin. Errors: "bad host: ..."
  // and the stores' read errors.
  static std::expected<TrustResolution, std::string> resolve(const config::TessaryDirs& dirs, std::string_view server,
                                                             std::optional<std::string_view> pin_override);

 private:
  TrustMode(Kind kind, std::string fingerprint) : kind_(kind), fingerprint_(std::move(fingerprint)) {}
  Kind kind_;
  std::string fingerprint_;
};

// A trust mode, or Missing: no decision for the server yet.
class TrustResolution {
 public:
  static TrustResolution missing() { return TrustResolution(std::nullopt); }
  TrustResolution(TrustMode mode) : mode_(std::move(mode)) {}  // NOLINT: a mode is a resolution
  bool is_missing() const { return !mode_; }
  // The mode, or "NO_PIN" when Missing.
  std::expected<TrustMode, std::string> require() const;
  bool operator==(const TrustResolution&) const = default;

 private:
  explicit TrustResolution(std::optional<TrustMode> mode) : mode_(std::move(mode)) {}
  std::optional<TrustMode> mode_;
};

// "scheme://host:port": "https://" put in front of a text without "://", host without trailing
// dots and in lower case, the port always written. Errors: "bad host: {parser message}",
// "bad host: no host".
std::expected<std::string, std::string> canonical_origin(std::string_view text);

// The scheme and authority of a URL text ("https://h:1/p?q" gives "https://h:1"), nothing
// canonicalised; for a text without a scheme the part before the first '/'.
std::string authority_of(std::string_view url);

// SHA-256 of a certificate's DER bytes as 32 upper-case hex pairs joined by ':'.
std::string fingerprint_der(std::string_view der);

// The key under which a pin is filed: the server text trimmed, less one leading "https://" or
// else "http://".
std::string pin_host_key(std::string_view server);

// The client of the process-wide cache for the URL's origin and `trust`, built on first use.
// Errors: "bad url: {parser message}", "bad url: no host", or the factory's text.
std::expected<Client, std::string> shared_client(std::string_view url, const TrustMode& trust);

// Drops every cached client whose origin key equals `origin` byte for byte, whatever its mode.
// Clients already handed out stay usable. Cannot fail.
void evict_origin(std::string_view origin);

// The facts of a captured certificate.
struct CertInfo {
  std::string fingerprint;  // fingerprint_der form
  std::string subject;      // "C=.., O=.., CN=.." in certificate order
  std::string not_before;   // "Jan  2 03:04:05 2024 +00:00"
  std::string not_after;
  bool operator==(const CertInfo&) const = default;
};

// First contact: connects to "https://{host}/api/server" accepting any certificate, and returns
// the certificate the server presented. Any HTTP reply counts; no redirect is followed; the
// factory's time-outs apply. `host` is a server address without scheme, optionally with ":port".
std::expected<CertInfo, std::string> fetch_server_certificate(std::string_view host);

// CertInfo of a DER certificate; the error is the X.509 parser's message.
std::expected<CertInfo, std::string> cert_info_of(std::string_view der);

// An ETag header's value when made of visible ASCII and tabs (anything else is no tag).
std::optional<std::string> valid_etag(std::optional<std::string_view> value);

struct FetchResponse {
  std::uint16_t status = 0;
  std::string body;                 // text, or Base64 when binary was asked for
  std::optional<std::string> etag;  // only when made of visible ASCII and tabs
};

// The page's request, sent under `trust` with the cached client of the URL's origin. Every HTTP
// status is a success. Errors: the cache's or factory's text, "invalid HTTP method",
// "PIN_MISMATCH", "CA_INVALID", or the transport error's display text.
std::expected<FetchResponse, std::string> pinned_fetch(std::string_view method, std::string_view url,
                                                       const std::map<std::string, std::string>& headers,
                                                       const std::optional<std::string>& body, const TrustMode& trust,
                                                       bool binary);

}  // namespace tessary::pinned_http
