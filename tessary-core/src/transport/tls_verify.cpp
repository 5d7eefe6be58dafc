/*
 * Decides during a TLS handshake whether the server's certificate is accepted, in one of three
 * ways: by a chain to the root store, by the SHA-256 of the leaf, or by accepting it and recording
 * it. A verifier answers with nullopt to accept or an error text to refuse. The public root store
 * is loaded on first use and shared under a mutex through OpenSSL reference counts, so each holder
 * frees its own reference.
 */
#include "transport/tls_verify.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>

#include "transport/ca_roots.hpp"
#include "transport/pinned_http_testing.hpp"

namespace tessary::pinned_http {
namespace {

// The leaf is borrowed from ctx and not freed, while the buffer that i2d_X509 allocates is. An
// empty result means no leaf or a failed encoding.
std::string leaf_der(X509_STORE_CTX* ctx) {
  X509* leaf = X509_STORE_CTX_get0_cert(ctx);
  if (!leaf) return {};
  unsigned char* buf = nullptr;
  int n = i2d_X509(leaf, &buf);
  if (n <= 0) return {};
  std::string der(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
  OPENSSL_free(buf);
  return der;
}

// Parses every certificate of a PEM text into a new store. Null when none parses.
X509_STORE* store_from_pem(std::string_view pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (!bio) return nullptr;
  X509_STORE* store = X509_STORE_new();
  int count = 0;
  // The loop ends at the first read that gives no certificate. The store takes its own reference
  // when adding, so cert is freed whether or not it was added.
  while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    if (X509_STORE_add_cert(store, cert) == 1) ++count;
    X509_free(cert);
  }
  BIO_free(bio);
  if (count == 0) {
    X509_STORE_free(store);
    return nullptr;
  }
  return store;
}

struct RootStore {
  std::mutex mutex;
  X509_STORE* store = nullptr;  // one reference held here
};

// The store pointer stays null until public_root_store or the test seam sets it.
RootStore& root_store() {
  static RootStore r;
  return r;
}

bool is_ip_literal(std::string_view host) {
  std::string h(host);
  unsigned char buf[16];
  return inet_pton(AF_INET, h.c_str(), buf) == 1 || inet_pton(AF_INET6, h.c_str(), buf) == 1;
}

}  // namespace

// Takes a reference of its own, so the caller still has to release the one it holds.
CaVerifier::CaVerifier(X509_STORE* roots) : roots_(roots) { X509_STORE_up_ref(roots_); }
CaVerifier::~CaVerifier() { X509_STORE_free(roots_); }

std::optional<std::string> CaVerifier::verify_server_cert(X509_STORE_CTX* ctx, std::string_view host) const {
  const std::string invalid = "CA_INVALID";
  X509* leaf = X509_STORE_CTX_get0_cert(ctx);
  if (!leaf) return invalid;
  // A second context is used so that the check runs against roots_ with the parameters set here;
  // from the handshake it takes only the leaf and the intermediates sent with it.
  X509_STORE_CTX* v = X509_STORE_CTX_new();
  if (!v) return std::string("out of memory");
  // Starts as refused, so a failed step leaves CA_INVALID in place; only a successful
  // X509_verify_cert clears it.
  std::optional<std::string> result = invalid;
  if (X509_STORE_CTX_init(v, roots_, leaf, X509_STORE_CTX_get0_untrusted(ctx)) == 1) {
    X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(v);
    X509_VERIFY_PARAM_set_purpose(param, X509_PURPOSE_SSL_SERVER);
    std::string name(host);
    while (!name.empty() && name.back() == '.') name.pop_back();  // an absolute name is the same name
    bool named = is_ip_literal(name) ? X509_VERIFY_PARAM_set1_ip_asc(param, name.c_str()) == 1
                                     : X509_VERIFY_PARAM_set1_host(param, name.c_str(), name.size()) == 1;
    // A wildcard must fill its whole label: "*.example.com" can match, "w*.example.com" cannot.
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    if (named && X509_verify_cert(v) == 1) result.reset();
  }
  X509_STORE_CTX_free(v);
  return result;
}

// Only the leaf's bytes count; host name, validity dates and chain are not consulted, so a renewed
// certificate fails until its new pin is stored. A failure to encode or hash also reports
// PIN_MISMATCH.
std::optional<std::string> PinVerifier::verify_server_cert(X509_STORE_CTX* ctx, std::string_view) const {
  std::string der = leaf_der(ctx);
  unsigned char digest[32];
  unsigned int len = 0;
  if (der.empty() || EVP_Digest(der.data(), der.size(), digest, &len, EVP_sha256(), nullptr) != 1 || len != 32 ||
      CRYPTO_memcmp(digest, expected_.data(), 32) != 0)
    return std::string("PIN_MISMATCH");
  return std::nullopt;
}

void CaptureSlot::record(std::string der) {
  std::lock_guard lock(mutex_);
  // A later handshake overwrites an earlier certificate that has not been taken.
  seen_ = std::move(der);
}

std::optional<std::string> CaptureSlot::take() {
  std::lock_guard lock(mutex_);
  auto out = std::move(seen_);
  // A moved-from optional still holds a value, so without the reset a second take would return a
  // leftover string instead of nullopt.
  seen_.reset();
  return out;
}

std::optional<std::string> CaptureVerifier::verify_server_cert(X509_STORE_CTX* ctx, std::string_view) const {
  seen_->record(leaf_der(ctx));
  return std::nullopt;
}

std::expected<X509_STORE*, std::string> public_root_store() {
  auto& r = root_store();
  std::lock_guard lock(r.mutex);
  if (!r.store) {
    r.store = store_from_pem(ca_roots::production_pem());
    if (!r.store) return std::unexpected(std::string("no public root certificate could be read"));
  }
  // The caller receives a reference of its own, taken under the lock so that a concurrent
  // replacement cannot free the store first.
  X509_STORE_up_ref(r.store);
  return r.store;
}

std::expected<std::array<std::uint8_t, 32>, std::string> parse_pin(std::string_view pin) {
  std::string hex;
  for (char c : pin)
    if (c != ':') hex += c;
  const auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  // Colons are dropped wherever they stand and the checks run in this order: "AB:C" leaves three
  // digits and gives "bad pin format", while "AB:CD" is well formed but short and gives "bad pin
  // length".
  if (hex.size() % 2 != 0) return std::unexpected(std::string("bad pin format"));
  for (char c : hex)
    if (nibble(c) < 0) return std::unexpected(std::string("bad pin format"));
  if (hex.size() != 64) return std::unexpected(std::string("bad pin length"));
  std::array<std::uint8_t, 32> out{};
  for (std::size_t i = 0; i < 32; ++i)
    out[i] = static_cast<std::uint8_t>(nibble(hex[2 * i]) * 16 + nibble(hex[2 * i + 1]));
  return out;
}

bool testing::replace_root_store(const std::string& pem) {
  X509_STORE* store = store_from_pem(pem);
  if (!store) return false;
  auto& r = root_store();
  std::lock_guard lock(r.mutex);
  // Drops only the reference held here; verifiers built earlier keep the old store alive through
  // theirs.
  if (r.store) X509_STORE_free(r.store);
  r.store = store;
  return true;
}

}  // namespace tessary::pinned_http
