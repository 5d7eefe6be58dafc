/*
 * Checks, trims and repairs UTF-8 text and converts bytes to and from hex and base64.
 * utf8_sequence judges one character at a time for both lossy_utf8 and the short-text path of
 * is_utf8, while white_space_at does the same for trim_space. The functions keep no state. Results
 * are new objects, except that trim_space returns a view into its input, which must outlive it.
 */
#include "base/encoding.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <simdjson.h>

namespace tessary::encoding {
namespace {

// Whether the character at `at` is Unicode white space; `length` receives its byte length.
bool white_space_at(std::string_view s, std::size_t at, std::size_t& length) {
  const auto c0 = static_cast<unsigned char>(s[at]);
  if (c0 < 0x80) {
    length = 1;
    return c0 == ' ' || (c0 >= 0x09 && c0 <= 0x0D);
  }
  std::int32_t i = static_cast<std::int32_t>(at);
  UChar32 c = 0;
  // U8_NEXT moves i past the character and makes c negative on malformed bytes, so the test below
  // treats those as not being white space.
  U8_NEXT(s.data(), i, static_cast<std::int32_t>(s.size()), c);
  length = static_cast<std::size_t>(i) - at;
  return c >= 0 && u_isUWhiteSpace(c);
}

// Length of the valid UTF-8 sequence starting at s[i], or 0 when the bytes there are no valid
// sequence; `bad` receives the length of the maximal invalid subpart (at least 1) in that case.
std::size_t utf8_sequence(std::string_view s, std::size_t i, std::size_t& bad) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  bad = 1;
  if (c < 0x80) return 1;
  std::size_t need;
  // These bounds apply to the second byte alone. They shut out overlong forms (after E0 and F0),
  // surrogates (after ED) and values above U+10FFFF (after F4); later bytes may be anything from
  // 80 to BF.
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    // Stray continuation bytes, C0, C1 and F5 upwards can't start a character, so bad stays 1.
    return 0;
  }
  for (std::size_t k = 1; k <= need; ++k) {
    if (i + k >= s.size()) {
      bad = k;
      return 0;
    }
    const unsigned char t = b(i + k);
    const unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (t < l || t > h) {
      // The byte that failed is not counted, because it may start a character of its own: in E2 82
      // 41 the third byte fails, bad is 2 and 41 is read afresh.
      bad = k;
      return 0;
    }
  }
  return need + 1;
}

constexpr char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Gives -1 for anything outside the alphabet, '=' included, so base64_decode has to deal with
// padding before calling this.
int b64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

bool is_utf8(std::string_view bytes) {
  // Large texts (replies, state files) go through the vectorised validator: the same strict rules.
  if (bytes.size() >= 256) return simdjson::validate_utf8(bytes.data(), bytes.size());
  std::size_t bad = 0;
  for (std::size_t i = 0; i < bytes.size();) {
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    const auto n = utf8_sequence(bytes, i, bad);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string_view trim_space(std::string_view s) {
  std::size_t len = 0;
  while (!s.empty() && white_space_at(s, 0, len)) s.remove_prefix(len);
  while (!s.empty()) {
    // Step back to the start of the last character (at most three continuation bytes).
    std::size_t start = s.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 && s.size() - start < 4) --start;
    // The character found must end exactly at the end of the text. With a space followed by a
    // stray 80, start lands on the space but its length is 1, so trimming stops rather than
    // cutting off the wrong byte.
    if (!white_space_at(s, start, len) || start + len != s.size()) break;
    s.remove_suffix(len);
  }
  return s;
}

bool is_blank(std::string_view text) { return trim_space(text).empty(); }

std::string lossy_utf8(std::string_view bytes) {
  // Nearly every text is valid already: copy it whole.
  if (is_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size());
  std::size_t bad = 0;
  for (std::size_t i = 0; i < bytes.size();) {
    const auto n = utf8_sequence(bytes, i, bad);
    if (n == 0) {
      // One U+FFFD replaces each invalid part, not each byte: E2 82 41 becomes U+FFFD and "A". The
      // output can outgrow the reserved size, since one bad byte may turn into three.
      out += "\xEF\xBF\xBD";
      i += bad;
    } else {
      out.append(bytes.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::string hex_lower(std::span<const std::uint8_t> bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (auto b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 0xF];
  }
  return out;
}

std::string hex_lower(std::string_view bytes) {
  return hex_lower(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  // Rounds up to whole groups of four digits: 4 bytes need (4 + 2) / 3 * 4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // Three bytes form 24 bits, read as four 6-bit digits from the top: "Man" is 4D616E, giving
    // 19, 22, 5, 46 and so "TWFu".
    const std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    out += kB64[(v >> 18) & 63];
    out += kB64[(v >> 12) & 63];
    out += kB64[(v >> 6) & 63];
    out += kB64[v & 63];
  }
  const std::size_t rest = bytes.size() - i;
  // A single leftover byte fills two digits, the low four bits of the second being zero: "M"
  // becomes "TQ==".
  if (rest == 1) {
    const std::uint32_t v = bytes[i] << 16;
    out += kB64[(v >> 18) & 63];
    out += kB64[(v >> 12) & 63];
    out += "==";
  } else if (rest == 2) {
    const std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8);
    out += kB64[(v >> 18) & 63];
    out += kB64[(v >> 12) & 63];
    out += kB64[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

std::string base64_encode(std::string_view bytes) {
  return base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// Strict decoding: padding is required, and white space or any other foreign character makes the
// whole result none. Empty text decodes to an empty vector, not to none.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = text[i + k];
      // Padding counts only in the last two places of the final group; an '=' elsewhere reaches
      // b64_value and is refused.
      if (c == '=' && last && k >= 2) {
        v[k] = 0;
        ++pad;
        continue;
      }
      if (pad > 0) return std::nullopt;  // data after padding
      v[k] = b64_value(c);
      if (v[k] < 0) return std::nullopt;
    }
    const std::uint32_t n = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
    out.push_back(static_cast<std::uint8_t>(n >> 16));
    if (pad == 2) {
      // Keeps one accepted spelling for each byte sequence: "TQ==" gives 4D0000 and passes, while
      // "TR==" gives 4D1000 and is refused, though both would yield the byte 4D.
      if ((n & 0xFFFF) != 0) return std::nullopt;  // non-zero unused bits
    } else {
      out.push_back(static_cast<std::uint8_t>(n >> 8));
      if (pad == 1) {
        if ((n & 0xFF) != 0) return std::nullopt;
      } else {
        out.push_back(static_cast<std::uint8_t>(n));
      }
    }
  }
  return out;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
  return out;
}

}  // namespace tessary::encoding
