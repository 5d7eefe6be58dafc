#pragma once
// The encrypted credential store: small secret texts (remember tokens) sealed with
// ChaCha20-Poly1305 under a per-directory key in `credkey`, kept in `credentials.json`.
// Each entry has its own nonce; the account text is the associated data, so a sealed text copied
// under another account does not open. Both files are owner-only.
#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "state/config.hpp"

namespace tessary::secrets {

using Key = std::array<std::uint8_t, 32>;

struct CredentialsFile {
  std::uint32_t format_version = 1;
  std::map<std::string, std::string> credentials;  // account -> sealed text (Base64)

  static std::expected<CredentialsFile, std::string> from_json(const json::Value& v);
  json::Ordered to_json() const;
};

// These resolve the configuration directory on every call.
std::expected<std::optional<std::string>, std::string> load_secret(std::string_view account);
std::expected<void, std::string> save_secret(std::string_view account, std::string_view value);
std::expected<void, std::string> delete_secret(std::string_view account);

std::expected<std::optional<std::string>, std::string> load_secret_in(const config::TessaryDirs& dirs,
                                                                      std::string_view account);
std::expected<void, std::string> save_secret_in(const config::TessaryDirs& dirs, std::string_view account,
                                                std::string_view value);
std::expected<void, std::string> delete_secret_in(const config::TessaryDirs& dirs, std::string_view account);

// Inner steps.
std::expected<std::optional<Key>, std::string> load_key(const config::TessaryDirs& dirs);
std::expected<CredentialsFile, std::string> load_file(const config::TessaryDirs& dirs);
std::expected<void, std::string> write_credentials(const std::filesystem::path& path, const CredentialsFile& record);

// ChaCha20-Poly1305 (RFC 8439): ciphertext followed by the 16-byte tag.
std::expected<std::string, std::string> seal(const Key& key, std::span<const std::uint8_t, 12> nonce,
                                             std::string_view aad, std::string_view plaintext);
// Nothing when the tag does not verify.
std::optional<std::string> open(const Key& key, std::span<const std::uint8_t, 12> nonce, std::string_view aad,
                                std::string_view ciphertext_and_tag);

}  // namespace tessary::secrets
