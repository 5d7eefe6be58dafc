#pragma once
// A file's content hash as client and server exchange it: lower-case hexadecimal SHA-256, 64
// digits. Snapshots hold one per file, so the usual form is kept as its 32 bytes; any other text
// (a server may send anything) is kept as it came. Two hashes are equal exactly when their texts
// are: "AB.." never equals "ab..".
//
//   ContentHash h("9f86d081884c7d65...");   // 32 bytes inside
//   if (h == server_hash) ...
//   out += h.text();
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tessary {

class ContentHash {
 public:
  ContentHash() : ContentHash(std::string_view()) {}
  // From its text, as every hash arrives (replies, files, the hasher).
  ContentHash(std::string_view text);  // NOLINT(google-explicit-constructor)
  ContentHash(const char* text) : ContentHash(std::string_view(text)) {}  // NOLINT(google-explicit-constructor)
  ContentHash(const std::string& text) : ContentHash(std::string_view(text)) {}  // NOLINT(google-explicit-constructor)
  ContentHash(const ContentHash& other);
  ContentHash& operator=(const ContentHash& other);
  ContentHash(ContentHash&&) noexcept = default;
  ContentHash& operator=(ContentHash&&) noexcept = default;

  std::string text() const;
  void append_to(std::string& out) const;

  bool operator==(const ContentHash& other) const;

 private:
  std::array<std::uint8_t, 32> digest_{};
  std::unique_ptr<std::string> other_;  // the text when it is not a lower-case SHA-256
};

// The text of a hash that may be absent, and back.
std::optional<std::string> hash_text(const std::optional<ContentHash>& hash);
std::optional<ContentHash> content_hash(const std::optional<std::string>& text);

}  // namespace tessary
