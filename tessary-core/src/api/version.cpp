/*
 * Turns version texts into release lines and decides from those alone whether a client and a
 * server may work together. Both public checks parse through line_of, so a text it cannot read is
 * refused by is_compatible and called unrecognized by incompatibility_message. No state is kept
 * between calls.
 */
#include "api/version.hpp"

#include <charconv>
#include <limits>

#include <fmt/format.h>

#include "base/encoding.hpp"

namespace tessary::version {
namespace {

std::optional<std::uint64_t> number(std::string_view piece) {
  // from_chars does not accept a leading '+', so one is dropped here; a second sign fails the
  // digit loop.
  if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
  if (piece.empty()) return std::nullopt;
  for (char c : piece) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint64_t n = 0;
  const auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), n);
  // A number beyond 64 bits sets ec, so it counts as unreadable instead of wrapping.
  if (ec != std::errc{} || end != piece.data() + piece.size()) return std::nullopt;
  return n;
}

bool compatible(std::optional<Line> client, std::optional<Line> server) {
  if (!client || !server || client->major != server->major) return false;
  if (client->major == 0 || server->major == 0) return client->minor == server->minor;
  return true;
}

}  // namespace

std::optional<Line> line_of(std::string_view text) {
  text = encoding::trim_space(text);
  const auto dot = text.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const std::string_view rest = text.substr(dot + 1);
  const auto major = number(text.substr(0, dot));
  // Without a second dot, find gives npos and substr keeps the whole rest. "0.3.0-rc1" gives 0 and
  // 3, but "0.3-rc1" gives none because its minor piece is "3-rc1".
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
  // Lines compare by major first, so 1.0 is newer than 0.9. An equal line falls through to the
  // last message, so call this only after is_compatible has refused the server.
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
  return fmt::format("This server reported an unrecognized version ({}); this client is {}.", server_version,
                     CLIENT_VERSION);
}

}  // namespace tessary::version
