/*
 * Checks how version text is reduced to a major and minor pair and how two such pairs decide
 * whether a client and a server fit together. The first test runs a table of spellings through
 * line_of. The second puts same, newer, older and unreadable server versions through is_compatible
 * and incompatibility_message; its expected texts spell out 0.3.0, so they hold only while
 * CLIENT_VERSION is 0.3.0.
 */
#include <gtest/gtest.h>

#include "api/version.hpp"

namespace tessary::version {
namespace {

TEST(Version, LineOfReadsMajorAndMinor) {
  struct Case {
    std::string_view text;
    std::optional<Line> line;
  };
  // Outer white space is dropped, Unicode spaces included, and a plus sign may stand before
  // digits. A suffix is accepted in the third part but not in the minor. 18446744073709551615 is
  // the largest 64-bit unsigned value and still parses; one more gives nullopt instead of wrapping
  // to 0.
  const Case cases[] = {
      {" 0.3.1 ", Line{0, 3}},  {"0.3", Line{0, 3}},       {"+0.+3", Line{0, 3}},
      {"0", std::nullopt},      {"0..3", std::nullopt},    {"v0.3.0", std::nullopt},
      {"0.3-rc1", std::nullopt}, {"0.3.0-rc1", Line{0, 3}}, {"\u00a00.3\u2003", Line{0, 3}},
      {"-1.3", std::nullopt},   {"+.3", std::nullopt},     {"18446744073709551616.0", std::nullopt},
      {"18446744073709551615.7", Line{18446744073709551615ull, 7}},
  };
  for (const auto& c : cases) EXPECT_EQ(line_of(c.text), c.line) << c.text;
}

TEST(Version, CompatibilityAndMessages) {
  EXPECT_TRUE(is_compatible(CLIENT_VERSION, "0.3.12"));
  EXPECT_TRUE(is_compatible(CLIENT_VERSION, "0.3"));
  EXPECT_FALSE(is_compatible(CLIENT_VERSION, "0.4.0"));
  EXPECT_FALSE(is_compatible(CLIENT_VERSION, "beta"));
  EXPECT_TRUE(is_compatible("1.2.0", "1.7.3"));
  // Equal minors do not help when the majors differ.
  EXPECT_FALSE(is_compatible("1.2.0", "0.2.0"));

  const std::string newer = "This server runs Tessary {}, which is newer than this client (0.3.0). Update the client to connect.";
  const std::string older =
      "This server runs Tessary {}, which is older than this client (0.3.0). The server needs to be updated to accept "
      "this client.";
  // The template is taken by value, so replace edits a copy and the same template serves the next
  // call.
  auto with = [](std::string text, std::string_view v) { return text.replace(text.find("{}"), 2, v); };
  EXPECT_EQ(incompatibility_message("0.4.0"), with(newer, "0.4.0"));
  EXPECT_EQ(incompatibility_message("1.0.0"), with(newer, "1.0.0"));
  EXPECT_EQ(incompatibility_message("0.2.5"), with(older, "0.2.5"));
  EXPECT_EQ(incompatibility_message("0.1"), with(older, "0.1"));
  EXPECT_EQ(incompatibility_message("beta"), "This server reported an unrecognized version (beta); this client is 0.3.0.");
}

}  // namespace
}  // namespace tessary::version
