#pragma once
// Certificate verifiers: the one place that judges a server's certificate during a TLS handshake.
//
// Each HTTPS connection of a client is judged by exactly one verifier, installed in place of the
// TLS library's own certificate checks (the handshake signatures are still checked by the TLS
// library, so a server must hold the key of the certificate it presents):
//   CaVerifier      - chain to a built-in public root, dates, host name, server purpose;
//                     any failure reads "CA_INVALID".
//   PinVerifier     - SHA-256 of the end-entity certificate's DER equals the pin; nothing else
//                     is checked; a difference reads "PIN_MISMATCH".
//   CaptureVerifier - accepts anything and records the end-entity certificate (first contact).
//
// Verifiers are immutable and shared between threads (CaptureVerifier's slot has its own lock).
#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

struct x509_store_ctx_st;
struct x509_store_st;

namespace tessary::pinned_http {

class CertificateVerifier {
 public:
  virtual ~CertificateVerifier() = default;
  // The verifier's name and field, for diagnostics.
  virtual std::string debug() const = 0;
  // Judges the certificate in `ctx` (the end-entity certificate and the intermediates the server
  // sent) for a connection to `host` (as in the URL, IPv6 without brackets). Nothing: accepted;
  // otherwise the error text.
  virtual std::optional<std::string> verify_server_cert(x509_store_ctx_st* ctx, std::string_view host) const = 0;
};

// Standard web-PKI validation against a root store (the built-in public roots in production).
class CaVerifier final : public CertificateVerifier {
 public:
  // Takes a reference of `roots`.
  explicit CaVerifier(x509_store_st* roots);
  ~CaVerifier() override;
  CaVerifier(const CaVerifier&) = delete;
  CaVerifier& operator=(const CaVerifier&) = delete;
  std::string debug() const override { return "CaVerifier { inner }"; }
  std::optional<std::string> verify_server_cert(x509_store_ctx_st* ctx, std::string_view host) const override;

 private:
  x509_store_st* roots_;
};

class PinVerifier final : public CertificateVerifier {
 public:
  explicit PinVerifier(std::array<std::uint8_t, 32> expected) : expected_(expected) {}
  std::string debug() const override { return "PinVerifier { expected }"; }
  std::optional<std::string> verify_server_cert(x509_store_ctx_st* ctx, std::string_view host) const override;

 private:
  std::array<std::uint8_t, 32> expected_;
};

// The recording slot of a capture: the DER bytes of the last end-entity certificate seen.
class CaptureSlot {
 public:
  void record(std::string der);
  std::optional<std::string> take();

 private:
  std::mutex mutex_;
  std::optional<std::string> seen_;
};

class CaptureVerifier final : public CertificateVerifier {
 public:
  explicit CaptureVerifier(std::shared_ptr<CaptureSlot> slot) : seen_(std::move(slot)) {}
  std::string debug() const override { return "CaptureVerifier { seen }"; }
  std::optional<std::string> verify_server_cert(x509_store_ctx_st* ctx, std::string_view host) const override;

 private:
  std::shared_ptr<CaptureSlot> seen_;
};

// The built-in public root store, parsed once per process on first use (or the store a test put
// in its place). The caller owns one reference of the result. Error: the parser's message.
std::expected<x509_store_st*, std::string> public_root_store();

// The pin text as 32 bytes: ':' removed, hexadecimal in either case. Errors: "bad pin format",
// "bad pin length".
std::expected<std::array<std::uint8_t, 32>, std::string> parse_pin(std::string_view pin);

}  // namespace tessary::pinned_http
