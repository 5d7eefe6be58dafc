#pragma once
// A URL parser after the WHATWG URL Standard, for the schemes the client meets: the special
// schemes (http, https, ws, wss, ftp, file) in full (host parsing with IPv4/IPv6, percent-decoding,
// IDNA through ICU's UTS #46 mapping, default ports, dot segments) and other schemes with an
// opaque host or path.
//
// The trust decision, the client cache key and the address curl connects to are all taken from
// one `Url` value, so they can never disagree about the host:
//
//   auto u = url::parse("https://Example.COM./a/../b");
//   u->host        // "example.com."
//   u->serialize() // "https://example.com./b"
//
// Error texts: "relative URL without a base", "empty host", "invalid port number",
// "invalid international domain name", "invalid IPv4 address", "invalid IPv6 address",
// "invalid domain character".
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tessary::url {

struct Url {
  std::string scheme;                 // lower case, without ':'
  std::string username;               // percent-encoded
  std::string password;               // percent-encoded
  std::optional<std::string> host;    // serialised (IPv6 in brackets); absent for opaque paths
  std::optional<std::uint16_t> port;  // explicit port, absent when it is the scheme's default
  std::string path;                   // serialised path ("/" at least for special schemes)
  std::optional<std::string> query;   // without '?'
  std::optional<std::string> fragment;  // without '#'

  bool special() const;
  // The explicit port, else the scheme's default, else 0.
  std::uint16_t effective_port() const;
  // The whole URL; without the fragment when `with_fragment` is false (what goes on the wire).
  std::string serialize(bool with_fragment = true) const;
};

// Parses `input`, relative to `base` when given. The error is the parser's message.
[[nodiscard]] std::expected<Url, std::string> parse(std::string_view input, const Url* base = nullptr);

// 80 for http and ws, 443 for https and wss, 21 for ftp; none otherwise.
std::optional<std::uint16_t> default_port(std::string_view scheme);

}  // namespace tessary::url
