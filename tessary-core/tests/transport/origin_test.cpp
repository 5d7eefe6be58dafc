/*
 * Pins down how server addresses become text, from loose user input to the strings that trust
 * decisions compare. Two levels are covered: canonical_origin and the URL parser normalise case,
 * ports, escapes and address forms, while authority_of and pin_host_key merely trim and cut text
 * and keep its case. The tests are tables of input and exact output and need no network. A changed
 * output can make stored pins or enrolments unreachable, or make two origins compare as equal.
 */
#include <gtest/gtest.h>

#include "transport/pinned_http.hpp"
#include "transport/url.hpp"

namespace tessary {
namespace {

using pinned_http::authority_of;
using pinned_http::canonical_origin;

TEST(CanonicalOrigin, Table) {
  struct Case {
    const char* input;
    const char* expected;  // origin, or the error text
    bool ok;
  };
  // A missing scheme means https, and the port is written out even when it is the default; ssh has
  // no default here and gets 0. Trailing dots and user details are dropped. In 0x7f.1 the first
  // number is byte 127 and the last fills the remaining three bytes, giving 127.0.0.1. %4d decodes
  // to "M" and is then lowered. Port 99999 exceeds 65535. The xn-- rows show that a label's
  // encoding is checked whatever its case or position.
  const Case cases[] = {
      {"Example.COM.:8443", "https://example.com:8443", true},
      {"example.com", "https://example.com:443", true},
      {"  https://example.com:443/x?y#z  ", "https://example.com:443", true},
      {"HTTPS://EXAMPLE.com../", "https://example.com:443", true},
      {"http://example.com", "http://example.com:80", true},
      {"[::1]:8443", "https://[::1]:8443", true},
      {"https://[0:0:0:0:0:0:0:1]/", "https://[::1]:443", true},
      {"ssh://host.example/repo", "ssh://host.example:0", true},
      {"user:pw@example.com", "https://example.com:443", true},
      {"https://0x7f.1/", "https://127.0.0.1:443", true},
      {"https://bücher.example/", "https://xn--bcher-kva.example:443", true},
      {"https://EXA%4dPLE.com/", "https://example.com:443", true},
      {"", "bad host: empty host", false},
      {"https://", "bad host: empty host", false},
      {"example.com:99999", "bad host: invalid port number", false},
      {"example.com:8x", "bad host: invalid port number", false},
      {"https://1.2.3.256/", "bad host: invalid IPv4 address", false},
      {"https://[::1/", "bad host: invalid IPv6 address", false},
      {"https://[1:2:3]/", "bad host: invalid IPv6 address", false},
      {"https://a<b/", "bad host: invalid domain character", false},
      {"https://xn--a.example/", "bad host: invalid international domain name", false},
      {"https://Xn--a.example/", "bad host: invalid international domain name", false},
      {"https://sub.xN--a.example/", "bad host: invalid international domain name", false},
      {"https://Xn--bcher-kva.example/", "https://xn--bcher-kva.example:443", true},
      {"file:///etc/passwd", "bad host: no host", false},
  };
  for (const auto& c : cases) {
    auto r = canonical_origin(c.input);
    if (c.ok) {
      ASSERT_TRUE(r) << c.input << ": " << r.error();
      EXPECT_EQ(*r, c.expected) << c.input;
    } else {
      ASSERT_FALSE(r) << c.input << " gave " << *r;
      EXPECT_EQ(r.error(), c.expected) << c.input;
    }
  }
}

TEST(AuthorityOf, CutsSchemeAndAuthorityOnly) {
  EXPECT_EQ(authority_of(" https://Host.example:8443/api/x?q=1 "), "https://Host.example:8443");
  EXPECT_EQ(authority_of("http://h"), "http://h");
  EXPECT_EQ(authority_of("host:1/a/b"), "host:1");
  EXPECT_EQ(authority_of("https://h?q=/x"), "https://h?q=");
  EXPECT_EQ(authority_of("HTTPS://h/x"), "HTTPS:");
}

TEST(PinHostKey, DropsOneSchemeOnly) {
  // The key keeps the case of the host and any upper-case scheme, so two spellings of one server
  // can have different pin keys even though their canonical origin is the same.
  EXPECT_EQ(pinned_http::pin_host_key("  https://Host:8443 "), "Host:8443");
  EXPECT_EQ(pinned_http::pin_host_key("http://h"), "h");
  EXPECT_EQ(pinned_http::pin_host_key("HTTPS://h"), "HTTPS://h");
}

TEST(Fingerprint, Is32UpperCasePairs) {
  // The input needn't be a certificate, as the bytes are hashed without being parsed. 32 bytes
  // give 64 digits plus 31 colons, 95 characters, with the colons at indexes 2, 5, 8 and so on.
  auto f = pinned_http::fingerprint_der("any bytes");
  ASSERT_EQ(f.size(), 95u);
  for (std::size_t i = 0; i < f.size(); ++i) {
    if (i % 3 == 2) EXPECT_EQ(f[i], ':');
    else EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(f[i])) || (f[i] >= 'A' && f[i] <= 'F')) << f;
  }
}

TEST(UrlParser, SerialisesWhatItDecided) {
  struct Case {
    const char* input;
    const char* serialised;
  };
  // Serialising shows which host the parser settled on. %2e%2E counts as ".." and can't climb
  // above the root. In the mapped address 192.168 becomes c0a8 and 0.1 becomes 1. Of the two zero
  // runs in 1:0:0:2:0:0:0:3 the longer one, three groups, is shortened to "::". Extra slashes
  // before the host are skipped, but those in the path stay.
  const Case cases[] = {
      {"https://a\\@b/", "https://a/@b/"},  // the backslash ends the authority: host a
      {"https://u:p@b/", "https://u:p@b/"},
      {"HTTP://Example.com:80/a/./b/../c?x y#f", "http://example.com/a/c?x%20y#f"},
      {"https://h/%2e%2E/a b", "https://h/a%20b"},
      {"https://[::ffff:192.168.0.1]:8443/", "https://[::ffff:c0a8:1]:8443/"},
      {"https://[1:0:0:2:0:0:0:3]/", "https://[1:0:0:2::3]/"},
      {"https://127.1/", "https://127.0.0.1/"},
      {"https:////h//x", "https://h//x"},
  };
  for (const auto& c : cases) {
    auto u = url::parse(c.input);
    ASSERT_TRUE(u) << c.input << ": " << u.error();
    EXPECT_EQ(u->serialize(), c.serialised) << c.input;
  }
  auto rel = url::parse("x");
  ASSERT_FALSE(rel);
  EXPECT_EQ(rel.error(), "relative URL without a base");
}

TEST(UrlParser, ResolvesRedirectTargets) {
  auto base = url::parse("https://h:8443/a/b?q#f");
  ASSERT_TRUE(base);
  // "?z" keeps the path and drops the old fragment, and "//other/p" takes the scheme but not port
  // 8443. After the base's own scheme, one slash means a path on the same host, while two slashes
  // or backslashes in any mix start a new host. With a different scheme, even one slash leads to a
  // new host. Redirects depend on this to tell same-origin targets from foreign ones.
  const std::pair<const char*, const char*> cases[] = {
      {"/x", "https://h:8443/x"},
      {"c", "https://h:8443/a/c"},
      {"../c", "https://h:8443/c"},
      {"?z", "https://h:8443/a/b?z"},
      {"//other/p", "https://other/p"},
      {"http://h:8443/", "http://h:8443/"},
      {"https:/other/p", "https://h:8443/other/p"},
      {"https:\\other/p", "https://h:8443/other/p"},
      {"https://other/p", "https://other/p"},
      {"https:\\\\other/p", "https://other/p"},
      {"https:/\\other/p", "https://other/p"},
      {"https:p", "https://h:8443/a/p"},
      {"http:/other/p", "http://other/p"},
  };
  for (const auto& [input, expected] : cases) {
    auto u = url::parse(input, &*base);
    ASSERT_TRUE(u) << input;
    EXPECT_EQ(u->serialize(), expected) << input;
  }
}

}  // namespace
}  // namespace tessary
