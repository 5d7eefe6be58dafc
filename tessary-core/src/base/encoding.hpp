#pragma once
// Byte and text encodings shared by the modules: UTF-8 checks, hexadecimal and strict Base64.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tessary::encoding {

bool is_utf8(std::string_view bytes);

// Each maximal invalid subpart becomes U+FFFD (the Unicode "substitution of maximal subparts").
std::string lossy_utf8(std::string_view bytes);

// The text less Unicode white space (the White_Space property) at both ends; invalid UTF-8 is not
// white space.
std::string_view trim_space(std::string_view text);

// True when the text is empty or holds only Unicode white space.
bool is_blank(std::string_view text);

std::string hex_lower(std::span<const std::uint8_t> bytes);
std::string hex_lower(std::string_view bytes);
// Letters A to Z lowered; every other byte unchanged.
std::string ascii_lower(std::string_view text);

// RFC 4648 standard alphabet with "=" padding.
std::string base64_encode(std::span<const std::uint8_t> bytes);
std::string base64_encode(std::string_view bytes);

// Strict: canonical padding, no whitespace, unused bits of the last character zero.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);

}  // namespace tessary::encoding
