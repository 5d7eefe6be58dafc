/*
 * Turns URL text into a normalised Url value and back into text. After stripping stray characters
 * and finding the scheme, parse sends the rest to parse_with_authority when a host should follow,
 * to parse_relative when a base applies, or handles file and opaque forms itself. parse_host then
 * picks one of IPv6, opaque host, domain or IPv4, so different spellings of one host end in the
 * same text. Errors travel up as std::expected and the partly filled Url is dropped with them. The
 * lasting state shared between calls is the ICU handle, which is created on first use.
 */
#include "transport/url.hpp"

#include <unicode/uidna.h>

#include <algorithm>
#include <array>
#include <vector>

#include "base/encoding.hpp"

namespace tessary::url {
namespace {

// The header lists these texts as the parser's error results, so a changed word here is visible to
// callers.
constexpr std::string_view kRelativeWithoutBase = "relative URL without a base";
constexpr std::string_view kEmptyHost = "empty host";
constexpr std::string_view kInvalidPort = "invalid port number";
constexpr std::string_view kInvalidIdn = "invalid international domain name";
constexpr std::string_view kInvalidIpv4 = "invalid IPv4 address";
constexpr std::string_view kInvalidIpv6 = "invalid IPv6 address";
constexpr std::string_view kInvalidDomainChar = "invalid domain character";

using Fail = std::unexpected<std::string>;

// Being special changes several later steps: '\' counts as '/', the path is at least "/", and
// hosts go through domain and IPv4 processing. The file scheme is in the set although default_port
// has no value for it.
bool is_special(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Expects a character that is_hex accepts. Setting bit 0x20 folds upper case to lower, so 'F'
// becomes 'f' and yields 15.
int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  return (c | 0x20) - 'a' + 10;
}

// Percent-encode sets of the standard.
enum class EncodeSet { C0, Fragment, Query, SpecialQuery, Path, Userinfo };

// '%' is in none of the sets, so escapes already present survive: "%20" stays "%20" instead of
// becoming "%2520". Bytes above 0x7E are encoded under every set, which gives each byte of a
// multi-byte UTF-8 character its own escape.
bool in_set(unsigned char c, EncodeSet set) {
  if (c < 0x20 || c > 0x7E) return true;
  switch (set) {
    case EncodeSet::C0:
      return false;
    case EncodeSet::Fragment:
      return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case EncodeSet::Query:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case EncodeSet::SpecialQuery:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '\'';
    case EncodeSet::Path:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '?' || c == '`' || c == '{' ||
             c == '}';
    case EncodeSet::Userinfo:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '?' || c == '`' || c == '{' ||
             c == '}' || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || c == '[' || c == '\\' ||
             c == ']' || c == '^' || c == '|';
  }
  return false;
}

std::string percent_encode(std::string_view s, EncodeSet set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    if (in_set(c, set)) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Decodes one level only: "%2541" becomes "%41". A '%' without two hexadecimal digits after it is
// kept as it is, so malformed escapes are not an error here.
std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && is_hex(s[i + 1]) && is_hex(s[i + 2])) {
      out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// ---- IPv4 -----------------------------------------------------------------------------------

// One part of an IPv4 address: decimal, octal (leading 0) or hexadecimal (0x).
std::optional<std::uint64_t> parse_ipv4_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  int radix = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    radix = 16;
    s.remove_prefix(2);
  } else if (s.size() >= 2 && s[0] == '0') {
    radix = 8;
    s.remove_prefix(1);
  }
  // Only a bare "0x" arrives here with nothing left, and it counts as zero. A single "0" keeps
  // radix 10 and goes through the loop.
  if (s.empty()) return 0;
  std::uint64_t v = 0;
  for (char c : s) {
    int d;
    if (radix == 16 && is_hex(c)) d = hex_value(c);
    else if (radix == 10 && is_digit(c)) d = c - '0';
    else if (radix == 8 && c >= '0' && c <= '7') d = c - '0';
    else return std::nullopt;
    v = v * radix + d;
    if (v > 0xFFFFFFFFFFull) v = 0xFFFFFFFFFFull;  // saturate: far beyond any valid part
  }
  return v;
}

// The result has at least one element, even for empty input, so callers may use back() without a
// check. Empty parts are kept: "a..b" gives "a", "" and "b". The views point into `s` and are
// valid only as long as its buffer.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    auto pos = s.find(sep, start);
    if (pos == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, pos - start));
    start = pos + 1;
  }
}

// Decides whether a domain must be read as IPv4. One trailing dot is ignored, so "1.2.3.4." still
// counts.
bool ends_in_a_number(std::string_view host) {
  auto parts = split(host, '.');
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  auto last = parts.back();
  // The all-digits test is needed besides the number parser: "08" is not valid octal, yet it must
  // count as a number so that parse_ipv4 rejects the host instead of letting it pass as a domain.
  if (!last.empty() && std::all_of(last.begin(), last.end(), is_digit)) return true;
  return parse_ipv4_number(last).has_value();
}

std::expected<std::string, std::string> parse_ipv4(std::string_view host) {
  auto parts = split(host, '.');
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return Fail(std::string(kInvalidIpv4));
  std::vector<std::uint64_t> numbers;
  for (auto p : parts) {
    auto n = parse_ipv4_number(p);
    if (!n) return Fail(std::string(kInvalidIpv4));
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return Fail(std::string(kInvalidIpv4));
  // The last part fills all the bytes that the earlier parts leave over. For "1.2.3" there are
  // three numbers, so the limit is 1 << 16 = 65536, and the sum 3 + (1 << 24) + (2 << 16) prints
  // as 1.2.0.3. With four parts the limit is 256.
  std::uint64_t limit = 1ull << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return Fail(std::string(kInvalidIpv4));
  std::uint64_t ipv4 = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) ipv4 += numbers[i] << (8 * (3 - i));
  return std::to_string((ipv4 >> 24) & 255) + "." + std::to_string((ipv4 >> 16) & 255) + "." +
         std::to_string((ipv4 >> 8) & 255) + "." + std::to_string(ipv4 & 255);
}

// ---- IPv6 -----------------------------------------------------------------------------------

std::expected<std::string, std::string> parse_ipv6(std::string_view in) {
  const auto fail = [] { return Fail(std::string(kInvalidIpv6)); };
  std::array<std::uint16_t, 8> a{};
  int piece = 0;
  int compress = -1;
  std::size_t p = 0;
  // Reading past the end yields '\0', which matches no digit, ':' or '.', so the lookahead below
  // needs no separate bounds checks.
  const auto at = [&](std::size_t i) -> char { return i < in.size() ? in[i] : '\0'; };
  if (at(p) == ':') {
    if (at(p + 1) != ':') return fail();
    p += 2;
    // `compress` holds the index just after the "::", and the piece skipped here stays zero. It
    // also marks that the one permitted "::" has been used.
    compress = ++piece;
  }
  while (p < in.size()) {
    if (piece == 8) return fail();
    if (at(p) == ':') {
      if (compress != -1) return fail();
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    while (length < 4 && is_hex(at(p))) {
      value = value * 16 + hex_value(at(p));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return fail();
      // The digits just read as hexadecimal were really the first decimal number of an embedded
      // IPv4 tail, so step back and read them again.
      p -= length;
      // The IPv4 tail fills two 16-bit pieces, so it can start at piece 6 at the latest.
      if (piece > 6) return fail();
      int seen = 0;
      while (p < in.size()) {
        int ipv4_piece = -1;
        if (seen > 0) {
          if (at(p) == '.' && seen < 4) ++p;
          else return fail();
        }
        if (!is_digit(at(p))) return fail();
        while (is_digit(at(p))) {
          int n = at(p) - '0';
          if (ipv4_piece == -1) ipv4_piece = n;
          else if (ipv4_piece == 0) return fail();
          else ipv4_piece = ipv4_piece * 10 + n;
          if (ipv4_piece > 255) return fail();
          ++p;
        }
        a[piece] = static_cast<std::uint16_t>(a[piece] * 0x100 + ipv4_piece);
        ++seen;
        if (seen == 2 || seen == 4) ++piece;
      }
      if (seen != 4) return fail();
      break;
    }
    if (at(p) == ':') {
      ++p;
      // A single ':' at the end is an error. In "1::" the first colon is consumed here, and the
      // second one starts the compression on the next round.
      if (p >= in.size()) return fail();
    } else if (p < in.size()) {
      return fail();
    }
    a[piece] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  if (compress != -1) {
    // Moves the pieces read after "::" to the end of the array, leaving zeros in the gap. For
    // "1::2", `compress` is 2 and `piece` is 3, so there is one swap, a[7] with a[2], giving 1,
    // six zeros and 2.
    int swaps = piece - compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(a[piece], a[compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return fail();
  }
  // Serialise: the first longest run of two or more zero pieces becomes "::".
  int best = -1, best_len = 1;
  for (int i = 0; i < 8;) {
    if (a[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && a[j] == 0) ++j;
    // Starting `best_len` at 1 keeps a lone zero piece from being shortened, and the strict
    // comparison lets the first of two equal runs win.
    if (j - i > best_len) {
      best = i;
      best_len = j - i;
    }
    i = j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "[";
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && a[i] == 0) continue;
    ignore0 = false;
    if (i == best) {
      // Past index 0 the previous piece has already written one ':', so one more completes the
      // "::".
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    std::string h;
    unsigned v = a[i];
    // The loop body runs at least once so that a zero piece prints as "0". Larger values come out
    // without leading zeros.
    do {
      h.insert(h.begin(), kHex[v & 15]);
      v >>= 4;
    } while (v);
    out += h;
    if (i != 7) out += ':';
  }
  return out + "]";
}

// ---- hosts ----------------------------------------------------------------------------------

bool forbidden_host_char(unsigned char c) {
  switch (c) {
    case 0: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':': case '<': case '>':
    case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

// Applied after percent-decoding and mapping. Rejecting '%' here means that a doubly encoded host
// such as "%2541" fails instead of keeping an escape in its name.
bool forbidden_domain_char(unsigned char c) {
  return forbidden_host_char(c) || c < 0x20 || c == '%' || c == 0x7F;
}

const UIDNA* uts46() {
  // Initialisation of a function-local static is thread-safe and runs once. The handle is kept for
  // the life of the process, and a failed open is remembered too, so every later domain needing
  // ICU then fails.
  static const UIDNA* idna = [] {
    UErrorCode err = U_ZERO_ERROR;
    // Non-transitional processing with the bidi and joiner checks; no STD3 rules, no hyphen and
    // length checks (the URL Standard's "beStrict = false").
    UIDNA* p = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                                   UIDNA_NONTRANSITIONAL_TO_UNICODE,
                               &err);
    return U_FAILURE(err) ? nullptr : p;
  }();
  return idna;
}

std::expected<std::string, std::string> domain_to_ascii(const std::string& domain) {
  const UIDNA* idna = uts46();
  if (!idna) return Fail(std::string(kInvalidIdn));
  std::string out(domain.size() * 4 + 64, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode err = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    int32_t n = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                                       static_cast<int32_t>(out.size()), &info, &err);
    if (err == U_BUFFER_OVERFLOW_ERROR) {
      // On overflow ICU returns the length it needs, so the second attempt uses exactly that size
      // plus room for a terminator. A second overflow ends in the error after the loop.
      out.assign(static_cast<std::size_t>(n) + 1, '\0');
      continue;
    }
    if (U_FAILURE(err)) return Fail(std::string(kInvalidIdn));
    // Matching the lenient options above, label length, empty label and hyphen errors are
    // tolerated. Any other error bit rejects the domain.
    constexpr uint32_t kIgnored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                  UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                  UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
    if (info.errors & ~kIgnored) return Fail(std::string(kInvalidIdn));
    out.resize(static_cast<std::size_t>(n));
    return out;
  }
  return Fail(std::string(kInvalidIdn));
}

// The order matters: brackets mean IPv6 whatever the scheme, other schemes keep their host opaque,
// and only special schemes get decoding, mapping and the IPv4 test.
std::expected<std::string, std::string> parse_host(std::string_view input, bool special) {
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']') return Fail(std::string(kInvalidIpv6));
    return parse_ipv6(input.substr(1, input.size() - 2));
  }
  if (!special) {
    for (unsigned char c : input)
      if (forbidden_host_char(c)) return Fail(std::string(kInvalidDomainChar));
    // An opaque host keeps its case and is not tested for IPv4, so "ABC" stays "ABC" under a
    // non-special scheme.
    return percent_encode(input, EncodeSet::C0);
  }
  // Decoding comes first, so an escaped letter and a plain one give the same host: "ex%41mple"
  // ends as "example". It also has to precede the ASCII test, because escapes can hide non-ASCII
  // bytes.
  std::string domain = encoding::lossy_utf8(percent_decode(input));
  const bool plain =
      std::all_of(domain.begin(), domain.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  std::string ascii = plain ? encoding::ascii_lower(domain) : std::string();
  // Plain ASCII labels without punycode need no mapping beyond lower-casing. The ACE prefix is
  // looked for in the lower-cased text, so "Xn--" labels are checked like "xn--" ones.
  if (!plain || ascii.find("xn--") != std::string::npos) {
    auto mapped = domain_to_ascii(domain);
    if (!mapped) return Fail(mapped.error());
    ascii = std::move(*mapped);
  }
  if (ascii.empty()) return Fail(std::string(kEmptyHost));
  for (unsigned char c : ascii)
    if (forbidden_domain_char(c)) return Fail(std::string(kInvalidDomainChar));
  // Runs last so that number forms revealed by decoding or mapping are normalised as well.
  if (ends_in_a_number(ascii)) return parse_ipv4(ascii);
  return ascii;
}

// ---- paths ----------------------------------------------------------------------------------

bool single_dot(std::string_view s) { return s == "." || s == "%2e" || s == "%2E"; }
bool double_dot(std::string_view s) {
  if (s == "..") return true;
  // The escaped spellings are 4 characters (".%2e") or 6 ("%2e%2e") long, so other lengths are
  // ruled out before the lower-case copy is made.
  if (s.size() < 4 || s.size() > 6) return false;
  const std::string l = encoding::ascii_lower(s);
  return l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

// Appends the segments of `input` (a path without query or fragment) to `segments`, resolving
// dot segments. `input` may start with a separator.
void parse_path(std::string_view input, bool special, std::vector<std::string>& segments) {
  const auto is_sep = [&](char c) { return c == '/' || (special && c == '\\'); };
  if (!input.empty() && is_sep(input.front())) input.remove_prefix(1);
  std::size_t start = 0;
  for (;;) {
    std::size_t end = start;
    while (end < input.size() && !is_sep(input[end])) ++end;
    auto seg = input.substr(start, end - start);
    bool last = end >= input.size();
    if (double_dot(seg)) {
      // ".." above the root is ignored, so "/../a" becomes "/a".
      if (!segments.empty()) segments.pop_back();
      // A dot segment at the end leaves an empty last segment, which keeps the trailing slash:
      // "/a/b/.." gives "a" and "", joined as "/a/".
      if (last) segments.emplace_back();
    } else if (single_dot(seg)) {
      if (last) segments.emplace_back();
    } else {
      // Empty segments reach this line too and are kept. Empty input therefore yields one empty
      // segment, which join_path writes as "/".
      segments.push_back(percent_encode(seg, EncodeSet::Path));
    }
    if (last) break;
    start = end + 1;
  }
}

std::string join_path(const std::vector<std::string>& segments) {
  std::string out;
  for (const auto& s : segments) out += '/' + s;
  return out;
}

// Undoes join_path for a path that begins with '/': "/a/b" gives "a" and "b", and "/" gives one
// empty segment.
std::vector<std::string> split_path(const std::string& path) {
  std::vector<std::string> segs;
  if (path.empty()) return segs;
  for (auto s : split(std::string_view(path).substr(1), '/')) segs.emplace_back(s);
  return segs;
}

// Splits off "?query" and "#fragment" from the remainder of an input.
struct Tail {
  std::string_view path;
  std::optional<std::string_view> query;
  std::optional<std::string_view> fragment;
};

// '#' is split off before '?' is looked for, so in "p#f?x" the fragment is "f?x" and there is no
// query. "p?" yields a query that is present but empty, which differs from none and keeps its '?'
// when serialised. The views borrow from the input buffer.
Tail split_tail(std::string_view rest) {
  Tail t;
  auto hash = rest.find('#');
  if (hash != std::string_view::npos) {
    t.fragment = rest.substr(hash + 1);
    rest = rest.substr(0, hash);
  }
  auto q = rest.find('?');
  if (q != std::string_view::npos) {
    t.query = rest.substr(q + 1);
    rest = rest.substr(0, q);
  }
  t.path = rest;
  return t;
}

// Absent parts leave the fields of `u` alone. parse_relative relies on this when it has already
// copied the query of the base.
void apply_query_fragment(Url& u, const Tail& t) {
  if (t.query) u.query = percent_encode(*t.query, u.special() ? EncodeSet::SpecialQuery : EncodeSet::Query);
  if (t.fragment) u.fragment = percent_encode(*t.fragment, EncodeSet::Fragment);
}

// Parses "userinfo@host:port" into `u`.
std::expected<void, std::string> parse_authority(std::string_view auth, Url& u) {
  // The last '@' ends the userinfo and the first ':' inside it ends the user name. "a@b:c:d@h"
  // gives user "a%40b", password "c%3Ad" and host "h".
  auto at = auth.rfind('@');
  if (at != std::string_view::npos) {
    auto info = auth.substr(0, at);
    auto colon = info.find(':');
    u.username = percent_encode(info.substr(0, colon), EncodeSet::Userinfo);
    if (colon != std::string_view::npos) u.password = percent_encode(info.substr(colon + 1), EncodeSet::Userinfo);
    auth = auth.substr(at + 1);
  }
  std::string_view host_text = auth;
  std::optional<std::string_view> port_text;
  // Brackets are handled first because the colons inside an IPv6 address would otherwise be taken
  // for the port separator.
  if (!auth.empty() && auth.front() == '[') {
    auto close = auth.find(']');
    if (close == std::string_view::npos) return Fail(std::string(kInvalidIpv6));
    host_text = auth.substr(0, close + 1);
    auto after = auth.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return Fail(std::string(kInvalidIpv6));
      port_text = after.substr(1);
    }
  } else {
    auto colon = auth.find(':');
    if (colon != std::string_view::npos) {
      host_text = auth.substr(0, colon);
      port_text = auth.substr(colon + 1);
    }
  }
  const bool special = u.special();
  if (host_text.empty()) {
    if (special && u.scheme != "file") return Fail(std::string(kEmptyHost));
    // file and non-special schemes may have an empty host, but not together with userinfo or a
    // port separator, even if no digits follow it.
    if (at != std::string_view::npos || port_text) return Fail(std::string(kEmptyHost));
    u.host = "";
  } else {
    auto host = parse_host(host_text, special);
    if (!host) return Fail(host.error());
    u.host = std::move(*host);
    // "localhost" and an empty host mean the same for file URLs, so both are stored as the empty
    // host.
    if (u.scheme == "file" && *u.host == "localhost") u.host = "";
  }
  // An empty port as in "h:" is accepted and treated as absent.
  if (port_text && !port_text->empty()) {
    std::uint32_t port = 0;
    for (char c : *port_text) {
      if (!is_digit(c)) return Fail(std::string(kInvalidPort));
      port = port * 10 + (c - '0');
      // Checking after each digit keeps `port` far from overflowing 32 bits however long the text
      // is. Leading zeros are allowed.
      if (port > 65535) return Fail(std::string(kInvalidPort));
    }
    // Dropping the default port makes "h:443" and "h" equal under https. For a scheme without a
    // default the comparison holds for any number, so the port is kept.
    if (default_port(u.scheme) != port) u.port = static_cast<std::uint16_t>(port);
  }
  return {};
}

// The part of `rest` that is the authority: up to the first '/', '?' or '#' (and '\' when special).
std::size_t authority_end(std::string_view rest, bool special) {
  // This cut has to come before the search for '@', so that an '@' in the path cannot move the
  // host: "a/@b" has host "a". For special schemes the same goes for "a\@b".
  for (std::size_t i = 0; i < rest.size(); ++i) {
    char c = rest[i];
    if (c == '/' || c == '?' || c == '#' || (special && c == '\\')) return i;
  }
  return rest.size();
}

// "//host/path..." style input (slashes already removed) for scheme `u.scheme`.
std::expected<Url, std::string> parse_with_authority(std::string_view rest, Url u) {
  const bool special = u.special();
  auto end = authority_end(rest, special);
  if (auto ok = parse_authority(rest.substr(0, end), u); !ok) return Fail(ok.error());
  auto tail = split_tail(rest.substr(end));
  std::vector<std::string> segs;
  if (special || !tail.path.empty()) parse_path(tail.path, special, segs);
  u.path = join_path(segs);
  apply_query_fragment(u, tail);
  return u;
}

std::string_view trim_c0_space(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= 0x20) s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= 0x20) s.remove_suffix(1);
  return s;
}

bool is_slash(char c, bool special) { return c == '/' || (special && c == '\\'); }

// Resolves a reference in three steps: two slashes replace the authority and keep only the scheme,
// an empty path keeps the path of the base, and anything else replaces or extends that path. The
// fragment of the base is not inherited in any of them.
std::expected<Url, std::string> parse_relative(std::string_view in, const Url& base) {
  const bool special = base.special();
  Url u;
  u.scheme = base.scheme;
  if (in.size() >= 2 && is_slash(in[0], special) && is_slash(in[1], special)) {
    // Special schemes skip any number of extra slashes before the host; others skip exactly two.
    std::size_t i = 0;
    while (special && i < in.size() && is_slash(in[i], true)) ++i;
    if (!special) i = 2;
    return parse_with_authority(in.substr(i), u);
  }
  u.username = base.username;
  u.password = base.password;
  u.host = base.host;
  u.port = base.port;
  auto tail = split_tail(in);
  if (tail.path.empty()) {
    u.path = base.path;
    if (tail.query) apply_query_fragment(u, tail);
    else {
      // The query of the base survives only when the reference has neither a path nor a query, as
      // with "" or "#f".
      u.query = base.query;
      apply_query_fragment(u, tail);
    }
    return u;
  }
  std::vector<std::string> segs;
  if (!is_slash(tail.path.front(), special)) {
    segs = split_path(base.path);
    // The last segment of the base is replaced, not extended: "c" against "/a/b" gives "/a/c", and
    // against "/a/" also "/a/c".
    if (!segs.empty()) segs.pop_back();
    std::string joined = "/" + std::string(tail.path);
    parse_path(joined, special, segs);
  } else {
    parse_path(tail.path, special, segs);
  }
  u.path = join_path(segs);
  apply_query_fragment(u, tail);
  return u;
}

}  // namespace

bool Url::special() const { return is_special(scheme); }

std::uint16_t Url::effective_port() const {
  if (port) return *port;
  return default_port(scheme).value_or(0);
}

std::string Url::serialize(bool with_fragment) const {
  std::string out = scheme + ":";
  // A host that is present but empty still writes "//", which is how a file URL gets its three
  // slashes. An absent host writes none.
  if (host) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) out += ":" + password;
      out += "@";
    }
    out += *host;
    if (port) out += ":" + std::to_string(*port);
  }
  out += path;
  if (query) out += "?" + *query;
  if (with_fragment && fragment) out += "#" + *fragment;
  return out;
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

std::expected<Url, std::string> parse(std::string_view raw, const Url* base) {
  // Tabs and line breaks are removed everywhere, even inside the scheme or host, while other
  // controls and spaces are trimmed only at the ends. All views below point into this local
  // string; the returned Url owns copies.
  std::string cleaned;
  for (char c : trim_c0_space(raw))
    if (c != '\t' && c != '\n' && c != '\r') cleaned += c;
  std::string_view in = cleaned;

  // Scheme: a letter, then letters, digits, '+', '-', '.', then ':'.
  std::size_t i = 0;
  bool has_scheme = false;
  if (!in.empty() && is_alpha(in[0])) {
    i = 1;
    while (i < in.size() && (is_alpha(in[i]) || is_digit(in[i]) || in[i] == '+' || in[i] == '-' || in[i] == '.'))
      ++i;
    // Without the ':' the text is a relative reference, so "a.b/c" needs a base. "h:80" on the
    // other hand reads as scheme "h" with the opaque path "80".
    has_scheme = i < in.size() && in[i] == ':';
  }
  if (!has_scheme) {
    if (!base) return Fail(std::string(kRelativeWithoutBase));
    return parse_relative(in, *base);
  }
  Url u;
  u.scheme = encoding::ascii_lower(in.substr(0, i));
  std::string_view rest = in.substr(i + 1);
  const bool special = u.special();

  if (special && u.scheme != "file") {
    // Against a base of the same scheme the rest is relative to it ("http:foo", "http:/foo");
    // only two slashes start an authority there, as they do in any relative reference.
    if (base && base->scheme == u.scheme) return parse_relative(rest, *base);
    while (!rest.empty() && is_slash(rest[0], true)) rest.remove_prefix(1);
    // All leading slashes were skipped, so the host is found whether none, two or more of them
    // followed the scheme.
    return parse_with_authority(rest, std::move(u));
  }
  if (u.scheme == "file") {
    if (rest.size() >= 2 && is_slash(rest[0], true) && is_slash(rest[1], true))
      return parse_with_authority(rest.substr(2), std::move(u));
    // Fewer than two slashes means no authority: "file:/a" and "file:a" both get the empty host
    // and the path "/a".
    u.host = "";
    auto tail = split_tail(rest);
    std::vector<std::string> segs;
    parse_path(tail.path, true, segs);
    u.path = join_path(segs);
    apply_query_fragment(u, tail);
    return u;
  }
  if (rest.size() >= 2 && rest[0] == '/' && rest[1] == '/') return parse_with_authority(rest.substr(2), std::move(u));
  auto tail = split_tail(rest);
  if (!tail.path.empty() && tail.path.front() == '/') {
    std::vector<std::string> segs;
    parse_path(tail.path, false, segs);
    u.path = join_path(segs);
  } else {
    // An opaque path is not split into segments, so dots and slashes in it stay as written. `host`
    // stays absent, which makes serialize omit the "//".
    u.path = percent_encode(tail.path, EncodeSet::C0);  // opaque path
  }
  apply_query_fragment(u, tail);
  return u;
}

}  // namespace tessary::url
