/*
 * Decides whether a client and a server version can work together and words the message for when
 * they cannot. line_of reduces a version text to its major and minor numbers, and both the check
 * and the message work on that pair. Text that cannot be parsed becomes nullopt, which counts as
 * incompatible.
 */
#include "version.hpp"

#include <charconv>
#include <limits>

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace tessary::version {
namespace {

// `at` must be inside `s`. U8_NEXT moves `i` past one code point and sets `c` negative for
// malformed UTF-8, which therefore never counts as white space.
bool is_space_at(std::string_view s, std::size_t at, std::size_t& length) {
  UChar32 c = 0;
  std::int32_t i = static_cast<std::int32_t>(at);
  U8_NEXT(reinterpret_cast<const std::uint8_t*>(s.data()), i, static_cast<std::int32_t>(s.size()), c);
  length = static_cast<std::size_t>(i) - at;
  return c >= 0 && u_isUWhiteSpace(c);
}

// Trims Unicode white space at both ends.
std::string_view trim(std::string_view s) {
  std::size_t len = 0;
  while (!s.empty() && is_space_at(s, 0, len)) s.remove_prefix(len);
  while (!s.empty()) {
    // Walk back to the start of the last code point.
    std::size_t start = s.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    // The decoded character must reach exactly to the end. Otherwise stray continuation bytes
    // follow it, and trimming stops there.
    if (!is_space_at(s, start, len) || start + len != s.size()) break;
    s.remove_suffix(s.size() - start);
  }
  return s;
}

std::optional<std::uint64_t> number(std::string_view piece) {
  // std::from_chars does not accept a leading '+', so one is removed first.
  if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
  if (piece.empty()) return std::nullopt;
  for (char c : piece) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint64_t n = 0;
  const auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), n);
  // Values beyond 64 bits end here as nullopt instead of wrapping.
  if (ec != std::errc{} || end != piece.data() + piece.size()) return std::nullopt;
  return n;
}

bool compatible(std::optional<Line> client, std::optional<Line> server) {
  if (!client || !server || client->major != server->major) return false;
  // Under major 0 the minor numbers must match too: 0.3 and 0.4 are incompatible, while 1.2 and
  // 1.9 are compatible.
  if (client->major == 0 || server->major == 0) return client->minor == server->minor;
  return true;
}

}  // namespace

std::optional<Line> line_of(std::string_view text) {
  text = trim(text);
  const auto dot = text.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const std::string_view rest = text.substr(dot + 1);
  const auto major = number(text.substr(0, dot));
  // Anything after a second dot is ignored, so "1.2.3-x" gives 1 and 2, but "1.2-x" fails because
  // "2-x" is not a number.
  const auto minor = number(rest.substr(0, rest.find('.')));
  if (!major || !minor) return std::nullopt;
  return Line{*major, *minor};
}

bool is_compatible(std::string_view client_version, std::string_view server_version) {
  return compatible(line_of(client_version), line_of(server_version));
}

std::string incompatibility_message(std::string_view server_version) {
  const auto client = line_of(CLIENT_VERSION);
  const auto server = line_of(server_version);
  if (server && client && *server > *client) {
    return fmt::format("This server runs Tessary {}, which is newer than this client ({}). Update the client to connect.",
                       server_version, CLIENT_VERSION);
  }
  if (server && client && *server < *client) {
    return fmt::format(
        "This server runs Tessary {}, which is older than this client ({}). The server needs to be updated to accept "
        "this client.",
        server_version, CLIENT_VERSION);
  }
  // An unparseable server version cannot be ordered against the client, so its text is quoted as
  // received.
  return fmt::format("This server reported an unrecognized version ({}); this client is {}.", server_version,
                     CLIENT_VERSION);
}

}  // namespace tessary::version
