#include "base/content_hash.hpp"

namespace tessary {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Each byte's value as a lower-case hex digit, or -1: one load a digit instead of two comparisons
// (a status of 100,000 files reads a few hundred thousand hashes).
constexpr std::array<std::int8_t, 256> kDigitValue = [] {
  std::array<std::int8_t, 256> t{};
  t.fill(-1);
  for (int i = 0; i < 16; ++i) t[static_cast<unsigned char>(kHex[i])] = static_cast<std::int8_t>(i);
  return t;
}();

// The 32 bytes of 64 lower-case hex digits; false for any other text.
bool decode(std::string_view text, std::array<std::uint8_t, 32>& out) {
  if (text.size() != 64) return false;
  int bad = 0;
  for (std::size_t i = 0; i < 32; ++i) {
    const int hi = kDigitValue[static_cast<unsigned char>(text[2 * i])];
    const int lo = kDigitValue[static_cast<unsigned char>(text[2 * i + 1])];
    bad |= hi | lo;  // negative once any digit is not one
    out[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return bad >= 0;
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
  const std::size_t at = out.size();
  out.resize(at + 2 * digest_.size());
  char* p = out.data() + at;
  for (const std::uint8_t b : digest_) {
    *p++ = kHex[b >> 4];
    *p++ = kHex[b & 0xF];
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
