// The test PKI, made in memory with OpenSSL once per process. Fixed dates keep the certificate
// facts the tests compare stable.
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <stdexcept>

#include "testserver.hpp"

namespace tessary::testserver {
namespace {

// Owns both handles but has no destructor: each one filled must go to release once, after the last
// certificate it signs.
struct Made {
  X509* cert = nullptr;
  EVP_PKEY* key = nullptr;
};

EVP_PKEY* new_key() {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  if (!key) throw std::runtime_error("test key generation failed");
  return key;
}

// Builds one extension from OpenSSL's configuration-style text. The context gives it the two
// certificates, from which "hash" and "keyid" values are computed.
void add_ext(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!ext) throw std::runtime_error("test certificate extension failed");
  // Position -1 appends. The certificate stores its own copy, so the extension is still ours to
  // free.
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// The strings are borrowed, so they must outlive the make_cert call. A null `san` leaves the
// alternative names out.
struct Spec {
  const char* organisation;
  const char* common_name;
  const char* not_before;  // "YYYYMMDDHHMMSSZ"
  const char* not_after;
  bool is_ca = false;
  const char* san = nullptr;
  long serial = 1;
};

// Signs with `issuer` (null: self-signed).
Made make_cert(const Spec& spec, const Made* issuer) {
  Made m;
  m.key = new_key();
  m.cert = X509_new();
  // The version field counts from zero: 2 means X.509 v3, which extensions need.
  X509_set_version(m.cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(m.cert), spec.serial);
  // This name lives inside the certificate: the entries added below change the subject directly,
  // and it must not be freed separately.
  X509_NAME* name = X509_get_subject_name(m.cert);
  X509_NAME_add_entry_by_txt(name, "C", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("NZ"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(spec.organisation), -1,
                             -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(spec.common_name), -1,
                             -1, 0);
  X509_set_issuer_name(m.cert, issuer ? X509_get_subject_name(issuer->cert) : name);
  ASN1_TIME_set_string_X509(X509_getm_notBefore(m.cert), spec.not_before);
  ASN1_TIME_set_string_X509(X509_getm_notAfter(m.cert), spec.not_after);
  X509_set_pubkey(m.cert, m.key);
  X509* issuer_cert = issuer ? issuer->cert : m.cert;
  // Hashes the certificate's public key, so it has to follow X509_set_pubkey. The authority
  // identifier below copies the issuer's subject identifier, which exists because the issuer went
  // through this same function earlier.
  add_ext(m.cert, issuer_cert, NID_subject_key_identifier, "hash");
  if (issuer) add_ext(m.cert, issuer_cert, NID_authority_key_identifier, "keyid:always");
  if (spec.is_ca) {
    add_ext(m.cert, issuer_cert, NID_basic_constraints, "critical,CA:TRUE");
    add_ext(m.cert, issuer_cert, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    add_ext(m.cert, issuer_cert, NID_basic_constraints, "critical,CA:FALSE");
    add_ext(m.cert, issuer_cert, NID_key_usage, "critical,digitalSignature");
    add_ext(m.cert, issuer_cert, NID_ext_key_usage, "serverAuth");
  }
  if (spec.san) add_ext(m.cert, issuer_cert, NID_subject_alt_name, spec.san);
  // Signing comes last because the signature covers every field and extension; a change made
  // afterwards would invalidate it.
  if (X509_sign(m.cert, issuer ? issuer->key : m.key, EVP_sha256()) <= 0)
    throw std::runtime_error("test certificate signing failed");
  return m;
}

// Copies a certificate and its key into plain strings, so the result stays valid after release
// frees the handles.
Credential credential_of(const Made& m) {
  Credential c;
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, m.cert);
  char* data = nullptr;
  // `data` points into the BIO's own buffer, so the bytes are copied before BIO_free.
  long n = BIO_get_mem_data(bio, &data);
  c.cert_pem.assign(data, static_cast<std::size_t>(n));
  BIO_free(bio);
  bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(bio, m.key, nullptr, nullptr, 0, nullptr, nullptr);
  n = BIO_get_mem_data(bio, &data);
  c.key_pem.assign(data, static_cast<std::size_t>(n));
  BIO_free(bio);
  // A null pointer makes i2d_X509 allocate the buffer itself, which is why OPENSSL_free follows
  // the copy.
  unsigned char* der = nullptr;
  int len = i2d_X509(m.cert, &der);
  c.cert_der.assign(reinterpret_cast<const char*>(der), static_cast<std::size_t>(len));
  OPENSSL_free(der);
  return c;
}

void release(Made& m) {
  X509_free(m.cert);
  EVP_PKEY_free(m.key);
}

constexpr const char* kLocalNames = "DNS:localhost,IP:127.0.0.1,IP:::1";

// Both CAs are made first because the leaves are signed with their keys. Each faulty leaf departs
// from `leaf` in the one trait it tests, its validity period, host name or issuer, so a client's
// refusal points to that cause.
Pki make_pki() {
  Made ca = make_cert({"Tessary Test", "Tessary Test CA", "20200101000000Z", "20450101000000Z", true, nullptr, 1},
                      nullptr);
  Made second_ca = make_cert(
      {"Tessary Test", "Tessary Second Test CA", "20200101000000Z", "20450101000000Z", true, nullptr, 2}, nullptr);
  Made leaf =
      make_cert({"Tessary Test", "localhost", "20240102030405Z", "20440102030405Z", false, kLocalNames, 10}, &ca);
  Made expired =
      make_cert({"Tessary Test", "localhost", "20200101000000Z", "20210101000000Z", false, kLocalNames, 11}, &ca);
  Made wrong_name = make_cert(
      {"Tessary Test", "wrong.example", "20240102030405Z", "20440102030405Z", false, "DNS:wrong.example", 12}, &ca);
  Made self_signed = make_cert(
      {"Tessary Self", "localhost", "20240102030405Z", "20440102030405Z", false, kLocalNames, 13}, nullptr);
  Made second_leaf = make_cert(
      {"Tessary Test", "localhost", "20240102030405Z", "20440102030405Z", false, kLocalNames, 14}, &second_ca);
  Pki pki;
  pki.ca = credential_of(ca);
  pki.second_ca = credential_of(second_ca);
  pki.leaf = credential_of(leaf);
  pki.expired_leaf = credential_of(expired);
  pki.wrong_name_leaf = credential_of(wrong_name);
  pki.self_signed_leaf = credential_of(self_signed);
  pki.second_ca_leaf = credential_of(second_leaf);
  // Safe to free only here: the CA handles were needed for signing, and `pki` now holds copies of
  // everything.
  for (Made* m : {&ca, &second_ca, &leaf, &expired, &wrong_name, &self_signed, &second_leaf}) release(*m);
  return pki;
}

}  // namespace

const Pki& Pki::get() {
  // Built on the first call, while concurrent callers wait for it. Keys are freshly generated, so
  // certificates from another process do not chain to this CA.
  static const Pki pki = make_pki();
  return pki;
}

}  // namespace tessary::testserver
