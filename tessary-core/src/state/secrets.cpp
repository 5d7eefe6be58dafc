/*
 * Seals secrets under one random key per directory and keeps them as Base64 text in a JSON map
 * keyed by account. Saving gets or creates the key, seals with a fresh nonce, then takes the data
 * file's lock and rewrites that file with one entry changed. Loading finds the entry, reads the
 * key, splits off the nonce and opens the rest with the account as associated data. Loading never
 * creates a key: an entry without one is an error, while an unknown account is simply nothing.
 */
#include "state/secrets.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <thread>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "base/encoding.hpp"
#include "base/syserr.hpp"
#include "state/crypto.hpp"
#include "state/state_store.hpp"

namespace tessary::secrets {
namespace {

// A stored entry is nonce, ciphertext, tag. A 5-byte secret gives 12 + 5 + 16 = 33 bytes, which is
// 44 Base64 characters.
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;
// With 250 microseconds between attempts, 20 attempts sleep 19 times, so obtain_key waits at least
// 4.75 ms before giving up.
constexpr int kKeyRetries = 20;

// Frees the context on every return path of seal and open; EVP_CIPHER_CTX_free accepts null, so a
// failed allocation needs no special case.
struct CipherCtx {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  ~CipherCtx() { EVP_CIPHER_CTX_free(ctx); }
};

const EVP_CIPHER* chacha() {
  // Fetched once, on first use, and shared by later calls. A failed fetch leaves null here for the
  // rest of the process.
  static EVP_CIPHER* c = EVP_CIPHER_fetch(nullptr, "ChaCha20-Poly1305", nullptr);
  return c;
}

const unsigned char* bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

std::filesystem::path key_path(const config::TessaryDirs& dirs) { return dirs.file("credkey"); }
std::filesystem::path data_path(const config::TessaryDirs& dirs) { return dirs.file("credentials.json"); }

// Writes the new key to a private temporary file and links it into place, so `credkey` appears
// whole or not at all. Returns false (no error) when another process created it first.
std::expected<bool, std::string> create_key_file(const config::TessaryDirs& dirs, const Key& key) {
  const auto target = key_path(dirs);
  std::array<std::uint8_t, 8> rnd{};
  if (!crypto::random_bytes(rnd)) return std::unexpected("failed to name a temporary file");
  // Eight random bytes give 16 hex digits, the name form that remove_temporaries recognises.
  // Changing it would leave crashed key files behind.
  const auto temp = dirs.path() / fmt::format("credkey.{}.tmp", encoding::hex_lower(std::span<const std::uint8_t>(rnd)));
  // O_EXCL makes the open fail rather than reuse an existing file, and 0600 keeps the key from
  // other users from the start.
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(last_os_error());
  std::string_view rest(reinterpret_cast<const char*>(key.data()), key.size());
  std::string error;
  while (!rest.empty() && error.empty()) {
    // A write may take only part of the key, so the loop drops what was written and goes on. An
    // interrupted call leaves error empty and is tried again.
    const ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0) {
      if (errno != EINTR) error = last_os_error();
      continue;
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  // The key must be on disk before the name appears, or a crash could leave `credkey` present but
  // incomplete.
  if (error.empty() && ::fsync(fd) != 0) error = last_os_error();
  ::close(fd);
  bool created = false;
  if (error.empty()) {
    // link fails with EEXIST where rename would overwrite. Replacing another process's key would
    // make the entries already sealed with it impossible to open. The temporary name can go in
    // either case, since a linked file lives on under `credkey`.
    if (::link(temp.c_str(), target.c_str()) == 0) {
      created = true;
    } else if (errno != EEXIST) {
      error = last_os_error();
    }
  }
  ::unlink(temp.c_str());
  if (!error.empty()) return std::unexpected(std::move(error));
  if (created) {
    // Makes the new folder entry durable before anything is sealed with the key. Only the process
    // that made the link does this.
    if (auto s = state_store::sync_folder(dirs.path()); !s) return std::unexpected(s.error());
  }
  return created;
}

// The key to seal with: the stored one, or a new one made now (waiting for another process that
// is creating it at the same moment).
std::expected<Key, std::string> obtain_key(const config::TessaryDirs& dirs) {
  // A crash while the key was being created leaves a temporary file holding a key.
  state_store::remove_temporaries(key_path(dirs), state_store::kStaleTemporaryAge);
  // An unreadable or malformed key is returned as an error and not replaced, because a new key
  // could not open the entries sealed with the old one.
  auto existing = load_key(dirs);
  if (!existing) return std::unexpected(std::move(existing.error()));
  if (*existing) return **existing;

  Key key{};
  if (!crypto::random_bytes(key)) return std::unexpected("failed to generate a credential key");
  auto created = create_key_file(dirs, key);
  if (!created) return std::unexpected(std::move(created.error()));
  // False means another process won the race. The key made here is then dropped, since sealing
  // with it would produce entries that the stored key cannot open.
  if (*created) return key;

  std::string last;
  for (int attempt = 0; attempt < kKeyRetries; ++attempt) {
    auto again = load_key(dirs);
    // Both a failed read and a missing file lead to another attempt; the reason for the latest one
    // is kept for the final error.
    if (again && *again) return **again;
    last = again ? fmt::format("{} was just created by another process but is now missing", "credkey") : again.error();
    if (attempt + 1 < kKeyRetries) std::this_thread::sleep_for(std::chrono::microseconds(250));
  }
  return std::unexpected(std::move(last));
}

}  // namespace

// ---- the data file ----------------------------------------------------------------------------

std::expected<CredentialsFile, std::string> CredentialsFile::from_json(const json::Value& v) {
  CredentialsFile r;
  json::Fields f(v, "CredentialsFile", 2);
  f.req("formatVersion", r.format_version).req("credentials", r.credentials);
  if (auto ok = f.done(); !ok) return std::unexpected(ok.error());
  return r;
}

json::Ordered CredentialsFile::to_json() const {
  json::Ordered creds = json::Ordered::object();
  // The map is walked in account order, so entries are added in the same order whatever the order
  // of the saves.
  for (const auto& [k, v] : credentials) creds[k] = v;
  return json::Ordered{{"formatVersion", format_version}, {"credentials", std::move(creds)}};
}

// Separates three outcomes: an error, an empty optional when there is no key file, and the key.
// obtain_key creates a key only for the second.
std::expected<std::optional<Key>, std::string> load_key(const config::TessaryDirs& dirs) {
  auto data = state_store::read_private_file(key_path(dirs));
  if (!data) return std::unexpected(std::move(data.error()));
  if (!*data) return std::optional<Key>{};
  // The length must match exactly: the file holds 32 raw bytes, so even one added newline makes 33
  // and is refused.
  if ((*data)->size() != Key{}.size()) {
    return std::unexpected(fmt::format("{} is malformed (expected {} bytes)", "credkey", Key{}.size()));
  }
  Key key{};
  std::copy((*data)->begin(), (*data)->end(), key.begin());
  return std::optional<Key>(key);
}

std::expected<CredentialsFile, std::string> load_file(const config::TessaryDirs& dirs) {
  auto r = config::read_versioned<CredentialsFile>(data_path(dirs), "credentials.json");
  if (!r) return std::unexpected(std::move(r.error()));
  // No stored record becomes an empty one, so the first save and a lookup before it need no
  // special case.
  return *r ? std::move(**r) : CredentialsFile{};
}

// Takes no lock itself. A caller that changes an existing record must hold lock_path for this path
// from its load_file until this returns.
std::expected<void, std::string> write_credentials(const std::filesystem::path& path, const CredentialsFile& record) {
  // verify_owner_only makes the write fail on a filesystem that reports access for group or
  // others, and sync flushes the contents before they take the final name.
  state_store::WriteOptions options{.verify_owner_only = true, .sync = true};
  auto w = state_store::write_atomic(path, json::pretty(record.to_json()), options);
  if (!w) return std::unexpected(fmt::format("could not write {}: {}", "credentials.json", w.error()));
  return {};
}

// ---- the cipher -------------------------------------------------------------------------------

std::expected<std::string, std::string> seal(const Key& key, std::span<const std::uint8_t, 12> nonce,
                                             std::string_view aad, std::string_view plaintext) {
  CipherCtx c;
  if (c.ctx == nullptr || chacha() == nullptr ||
      EVP_EncryptInit_ex2(c.ctx, chacha(), key.data(), nonce.data(), nullptr) != 1) {
    return std::unexpected("invalid credential key");
  }
  // The ciphertext is as long as the plaintext, so the tag starts at plaintext.size(). Five bytes
  // of text give 21 bytes, with the tag at offset 5.
  std::string out(plaintext.size() + kTagSize, '\0');
  int len = 0;
  auto* dst = reinterpret_cast<unsigned char*>(out.data());
  const auto fail = std::unexpected(std::string("failed to encrypt the credential"));
  // A null output pointer marks the input as associated data: it is covered by the tag but not
  // written out. It must be fed before the plaintext, and open must be given the same bytes.
  if (!aad.empty() && EVP_EncryptUpdate(c.ctx, nullptr, &len, bytes(aad), static_cast<int>(aad.size())) != 1) {
    return fail;
  }
  if (!plaintext.empty() &&
      EVP_EncryptUpdate(c.ctx, dst, &len, bytes(plaintext), static_cast<int>(plaintext.size())) != 1) {
    return fail;
  }
  int tail = 0;
  // The tag exists only after the final step, so it is fetched last and written behind the
  // ciphertext.
  if (EVP_EncryptFinal_ex(c.ctx, dst + plaintext.size(), &tail) != 1) return fail;
  if (EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_AEAD_GET_TAG, kTagSize, dst + plaintext.size()) != 1) return fail;
  return out;
}

std::optional<std::string> open(const Key& key, std::span<const std::uint8_t, 12> nonce, std::string_view aad,
                                std::string_view sealed) {
  // Without this check the subtraction below would wrap around. Exactly 16 bytes is valid and
  // stands for an empty plaintext.
  if (sealed.size() < kTagSize) return std::nullopt;
  const auto body = sealed.substr(0, sealed.size() - kTagSize);
  // A copy, because the control call takes a non-const pointer and the input is a read-only view.
  std::string tag(sealed.substr(body.size()));
  CipherCtx c;
  if (c.ctx == nullptr || EVP_DecryptInit_ex2(c.ctx, chacha(), key.data(), nonce.data(), nullptr) != 1) {
    return std::nullopt;
  }
  int len = 0;
  std::string out(body.size(), '\0');
  auto* dst = reinterpret_cast<unsigned char*>(out.data());
  if (!aad.empty() && EVP_DecryptUpdate(c.ctx, nullptr, &len, bytes(aad), static_cast<int>(aad.size())) != 1) {
    return std::nullopt;
  }
  // This fills out with text that is not yet verified, so out must not be returned or used before
  // the final step succeeds.
  if (!body.empty() && EVP_DecryptUpdate(c.ctx, dst, &len, bytes(body), static_cast<int>(body.size())) != 1) {
    return std::nullopt;
  }
  // The expected tag has to be set before the final step, which does the comparison.
  if (EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_AEAD_SET_TAG, kTagSize, tag.data()) != 1) return std::nullopt;
  int tail = 0;
  if (EVP_DecryptFinal_ex(c.ctx, dst + body.size(), &tail) != 1) return std::nullopt;
  return out;
}

// ---- the operations ---------------------------------------------------------------------------

std::expected<std::optional<std::string>, std::string> load_secret_in(const config::TessaryDirs& dirs,
                                                                      std::string_view account) {
  // Reads without the lock, since write_atomic swaps in a complete file by rename and a reader
  // meets either the old or the new one.
  auto file = load_file(dirs);
  if (!file) return std::unexpected(std::move(file.error()));
  const auto it = file->credentials.find(std::string(account));
  // Decided before the key is read, so an unknown account gives nothing even when `credkey` is
  // missing.
  if (it == file->credentials.end()) return std::optional<std::string>{};

  auto key = load_key(dirs);
  if (!key) return std::unexpected(std::move(key.error()));
  if (!*key) return std::unexpected(fmt::format("{} is missing", "credkey"));

  auto raw = encoding::base64_decode(it->second);
  if (!raw) return std::unexpected("stored credential is not valid base64");
  // Guarantees the 12 bytes the nonce span needs and at least one more. A remainder too short for
  // the tag is refused by open.
  if (raw->size() <= kNonceSize) return std::unexpected("stored credential is truncated");
  std::span<const std::uint8_t, 12> nonce(raw->data(), kNonceSize);
  std::string_view rest(reinterpret_cast<const char*>(raw->data()) + kNonceSize, raw->size() - kNonceSize);
  auto opened = open(**key, nonce, account, rest);
  // A wrong key, altered bytes and an entry moved from another account all end here, because the
  // tag check cannot tell them apart.
  if (!opened) return std::unexpected("stored credential could not be decrypted");
  if (!encoding::is_utf8(*opened)) return std::unexpected("stored credential is not valid UTF-8");
  return std::optional<std::string>(std::move(*opened));
}

std::expected<void, std::string> save_secret_in(const config::TessaryDirs& dirs, std::string_view account,
                                                std::string_view value) {
  auto key = obtain_key(dirs);
  if (!key) return std::unexpected(std::move(key.error()));

  std::array<std::uint8_t, kNonceSize> nonce{};
  // Each save draws a new nonce, even for an unchanged value: two texts sealed with the same key
  // and nonce would reveal how they differ.
  if (!crypto::random_bytes(nonce)) return std::unexpected("failed to generate a nonce");
  auto sealed = seal(*key, nonce, account, value);
  if (!sealed) return std::unexpected(std::move(sealed.error()));
  // The nonce is not secret, but opening needs it, so it is stored in front of the sealed bytes.
  std::string blob(reinterpret_cast<const char*>(nonce.data()), nonce.size());
  blob += *sealed;
  const std::string text = encoding::base64_encode(blob);

  // Two saves in this process must not lose each other's entry.
  auto lock = state_store::lock_path(data_path(dirs));
  // Must be read after the lock is taken; a record loaded earlier could lack an entry saved
  // meanwhile, and writing it back would drop that entry.
  auto file = load_file(dirs);
  if (!file) return std::unexpected(std::move(file.error()));
  file->credentials[std::string(account)] = text;
  file->format_version = 1;
  return write_credentials(data_path(dirs), *file);
}

std::expected<void, std::string> delete_secret_in(const config::TessaryDirs& dirs, std::string_view account) {
  // Held until return, so the read, the erase and the write form one step against saves in this
  // process.
  auto lock = state_store::lock_path(data_path(dirs));
  auto file = load_file(dirs);
  if (!file) return std::unexpected(std::move(file.error()));
  // Deleting an absent account succeeds and leaves the file untouched.
  if (file->credentials.erase(std::string(account)) == 0) return {};
  file->format_version = 1;
  return write_credentials(data_path(dirs), *file);
}

std::expected<std::optional<std::string>, std::string> load_secret(std::string_view account) {
  auto dirs = config::TessaryDirs::resolve();
  if (!dirs) return std::unexpected(std::move(dirs.error()));
  return load_secret_in(*dirs, account);
}

std::expected<void, std::string> save_secret(std::string_view account, std::string_view value) {
  auto dirs = config::TessaryDirs::resolve();
  if (!dirs) return std::unexpected(std::move(dirs.error()));
  return save_secret_in(*dirs, account, value);
}

std::expected<void, std::string> delete_secret(std::string_view account) {
  auto dirs = config::TessaryDirs::resolve();
  if (!dirs) return std::unexpected(std::move(dirs.error()));
  return delete_secret_in(*dirs, account);
}

}  // namespace tessary::secrets
