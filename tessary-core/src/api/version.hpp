#pragma once
// The client's version and the release-line rule by which it accepts a server.
//
// A release line is (major, minor). A server is compatible when both lines can be read, the majors
// are equal and, while either major is 0, the minors are equal too: a 0.x line promises nothing
// across minors.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tessary::version {

// Sent as X-Tessary-Client with every request.
inline constexpr std::string_view CLIENT_VERSION = "0.3.0";

struct Line {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  bool operator==(const Line&) const = default;
  auto operator<=>(const Line&) const = default;
};

// The first two dot-separated pieces of a version text (trimmed of white space) as unsigned
// decimal numbers, each with an optional leading '+'. None when either is missing or not a number.
std::optional<Line> line_of(std::string_view text);

// Whether a server reporting `server_version` may be used by a client at `client_version`.
bool is_compatible(std::string_view client_version, std::string_view server_version);

// Why a server of `server_version` is refused by this client.
std::string incompatibility_message(std::string_view server_version);

}  // namespace tessary::version
