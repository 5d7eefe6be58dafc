#include "base/content_hash.hpp"

namespace tessary {
namespace {

constexpr char kHex[] = "0123456789abcdef";

int lower_hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The 32 bytes of 64 lower-case hex digits; false for any other text.
bool decode(std::string_view text, std::array<std::uint8_t, 32>& out) {
  if (text.size() != 64) return false;
  for (std::size_t i = 0; i < 32; ++i) {
    const int hi = lower_hex_value(text[2 * i]);
    const int lo = lower_hex_value(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    out[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return true;
}

}  // namespace

ContentHash::ContentHash(std::string_view text) {
  if (!decode(text, digest_)) other_ = std::make_unique<std::string>(text);
}

ContentHash::ContentHash(const ContentHash& other)
    : digest_(other.digest_), other_(other.other_ ? std::make_unique<std::string>(*other.other_) : nullptr) {}

ContentHash& ContentHash::operator=(const ContentHash& other) {
  if (this != &other) {
    digest_ = other.digest_;
    other_ = other.other_ ? std::make_unique<std::string>(*other.other_) : nullptr;
  }
  return *this;
}

std::string ContentHash::text() const {
  std::string out;
  append_to(out);
  return out;
}

void ContentHash::append_to(std::string& out) const {
  if (other_) {
    out += *other_;
    return;
  }
  for (const std::uint8_t b : digest_) {
    out += kHex[b >> 4];
    out += kHex[b & 0xF];
  }
}

bool ContentHash::operator==(const ContentHash& other) const {
  if (other_ || other.other_) return other_ && other.other_ && *other_ == *other.other_;
  return digest_ == other.digest_;
}

std::optional<std::string> hash_text(const std::optional<ContentHash>& hash) {
  return hash ? std::optional<std::string>(hash->text()) : std::nullopt;
}

std::optional<ContentHash> content_hash(const std::optional<std::string>& text) {
  return text ? std::optional<ContentHash>(std::in_place, *text) : std::nullopt;
}

}  // namespace tessary
