/*
 * Fixes how JSON text is read into records and written back, down to the exact words of the
 * errors. The read tests write bytes to pins.json and pass them through read_versioned, which
 * parses the text, checks the format version and then fills the record, so the first step that
 * fails decides the message. The other tests call json::parse for the nesting cap, and
 * json::pretty and json::compact for the layout.
 */
#include <gtest/gtest.h>

#include "base/jsonio.hpp"
#include "state/config.hpp"
#include "test_support.hpp"

namespace tessary {
namespace {

using namespace std::string_view_literals;

using config::PinsFile;

struct ReadCase {
  // The rows with a NUL byte need the sv suffix, since a view made from a plain literal ends at
  // the first NUL.
  std::string_view text;
  // When the text ends too early, the column is that of its last byte: {"formatVersion": 1, has 20
  // bytes and fails at column 20, and an empty text fails at column 0.
  const char* error;  // empty: reads
};

// The versioned read of pins.json: version check first, then the record rules.
TEST(VersionedRead, PinsFileCases) {
  // A whole number above 1 is refused as newer, even 4294967296, which does not fit in 32 bits.
  // 18446744073709551616 does not fit in 64 bits either, is read as floating point and so fails as
  // a wrong type. When a key appears twice the last value counts: 2 then 1 reads, 1 then 2 is
  // refused. A record may also be an array of its fields in order, which then needs the exact
  // number of elements.
  const ReadCase cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"{\"formatVersion\": 2}", "pins.json was written by a newer Tessary (format 2); update this program."},
      {"{\"formatVersion\": 99, \"pins\": {}}", "pins.json was written by a newer Tessary (format 99); update this program."},
      {"{\"formatVersion\": 0, \"pins\": {}}", ""},
      {"{\"formatVersion\": 1.5, \"pins\": {}}", "invalid type: floating point `1.5`, expected u32"},
      {"{\"formatVersion\": 2.0, \"pins\": {}}", "invalid type: floating point `2.0`, expected u32"},
      {"{\"formatVersion\": -1, \"pins\": {}}", "invalid value: integer `-1`, expected u32"},
      {"{\"formatVersion\": 4294967296, \"pins\": {}}",
       "pins.json was written by a newer Tessary (format 4294967296); update this program."},
      {"{\"formatVersion\": 18446744073709551616, \"pins\": {}}", "invalid type: floating point `1.8446744073709552e19`, expected u32"},
      {"{\"formatVersion\": \"1\", \"pins\": {}}", "invalid type: string \"1\", expected u32"},
      {"{\"formatVersion\": 1}", "missing field `pins`"},
      {"{\"pins\": {}}", "missing field `formatVersion`"},
      {"{\"formatVersion\": 1, \"pins\": {}, \"extra\": [1]}", ""},
      {"{\"formatVersion\": 2, \"pins\": {}, \"formatVersion\": 1}", ""},
      {"{\"formatVersion\": 1, \"pins\": {}, \"formatVersion\": 2}",
       "pins.json was written by a newer Tessary (format 2); update this program."},
      {"{\"formatVersion\": 1, \"pins\": {\"a\": 5}}", "invalid type: integer `5`, expected a string"},
      {"[1, {}]", ""},
      {"[1]", "invalid length 1, expected struct PinsFile with 2 elements"},
      {"[1, {}, 3]", "invalid length 3, expected fewer elements in array"},
      {"[9, {}]", ""},  // the array form is not version-checked
      {"true", "invalid type: boolean `true`, expected struct PinsFile"},
      {"null", "invalid type: null, expected struct PinsFile"},
      {"{\"formatVersion\": 1,", "EOF while parsing a value at line 1 column 20"},
      {"x", "expected value at line 1 column 1"},
      {"{}\n{}", "trailing characters at line 2 column 1"},
      {"{}x", "trailing characters at line 1 column 3"},
      {"{\"formatVersion\": 1e999, \"pins\": {}}", "number out of range at line 1 column 23"},
      {"{\"formatVersion\": 1, \"pins\": {\"a\": -1e400}}", "number out of range at line 1 column 41"},
      {"{\"formatVersion\": 1, \"pins\": {}}\0garbage"sv, "trailing characters at line 1 column 33"},
      {"{\"formatVersion\": 1, \"pins\": {}\0}"sv, "expected value at line 1 column 32"},
      {"{\"formatVersion\": 1, \"pins\": {\"a\0\": \"x\"}}"sv, "invalid string at line 1 column 33"},
  };
  test::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    test::write_raw(dir / "pins.json", c.text);
    auto r = config::read_versioned<PinsFile>(dir / "pins.json", "pins.json");
    if (*c.error == '\0') {
      ASSERT_TRUE(r) << r.error();
      // Success alone proves too little, since a missing file also succeeds, without a value.
      EXPECT_TRUE(r->has_value());
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.error);
    }
  }
}

// A caller has to test two levels: the outer one for failure, the inner one for absence. Invalid
// UTF-8 is a failure, with a message that carries no position.
TEST(VersionedRead, MissingFileIsAbsentAndInvalidUtf8IsRefused) {
  test::TempDir dir;
  auto missing = config::read_versioned<PinsFile>(dir / "pins.json", "pins.json");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->has_value());

  // The byte ff occurs nowhere in valid UTF-8; apart from it this text would read as a proper
  // record.
  test::write_raw(dir / "pins.json", "{\"formatVersion\": 1, \"pins\": {\"\xff\": \"x\"}}");
  auto bad = config::read_versioned<PinsFile>(dir / "pins.json", "pins.json");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "stream did not contain valid UTF-8");
}

// Nesting is capped where every text is read: copying, comparing or writing a value recurses once
// a level, so a hostile reply nested far deeper than any record must end as a parse error.
TEST(JsonParse, NestingDeeperThanTheCapIsAParseError) {
  // Repeats open, adds inner, then repeats close as often: two levels of [ and ] give [[]].
  const auto nested = [](std::size_t levels, std::string_view open, std::string_view close, std::string_view inner = "") {
    std::string text;
    for (std::size_t i = 0; i < levels; ++i) text += open;
    text += inner;
    for (std::size_t i = 0; i < levels; ++i) text += close;
    return text;
  };
  // Exactly kMaxNesting levels still parse. The rows below fail on level 513, which puts the cap
  // at 512.
  EXPECT_TRUE(json::parse(nested(json::kMaxNesting, "[", "]")));
  EXPECT_TRUE(json::parse(nested(json::kMaxNesting, "{\"a\":", "}", "1")));
  // Brackets inside strings are text, not nesting.
  EXPECT_TRUE(json::parse("[\"" + std::string(2000, '[') + "\"]"));
  const struct {
    std::string text;
    const char* error;
  } cases[] = {
      {nested(513, "[", "]"), "recursion limit exceeded at line 1 column 513"},
      {nested(513, "{\"a\":", "}", "1"), "recursion limit exceeded at line 1 column 2561"},
      {"[\"[\\\"\",\n" + nested(513, "[", "]") + "]", "recursion limit exceeded at line 2 column 512"},
      {nested(150'000, "[", "]"), "recursion limit exceeded at line 1 column 513"},
      {nested(150'000, "[{\"k\":", "}]", "0"), "recursion limit exceeded at line 1 column 1537"},
      {std::string(150'000, '['), "recursion limit exceeded at line 1 column 513"},
  };
  for (const auto& c : cases) {
    // The trace is cut to 40 characters because the longest rows run far past 100000 bytes.
    SCOPED_TRACE(c.text.substr(0, 40));
    auto v = json::parse(c.text);
    ASSERT_FALSE(v);
    EXPECT_EQ(v.error(), c.error);
  }
}

TEST(PrettyWrite, ExactLayoutInDeclaredOrder) {
  json::Ordered doc{{"formatVersion", 1},
                    {"pins", json::Ordered::object()},
                    {"list", json::Ordered::array({"a\n\"b\\", "\x01"})},
                    {"nested", json::Ordered{{"z", nullptr}, {"a", true}}},
                    {"empty", json::Ordered::array()}};
  EXPECT_EQ(json::pretty(doc),
            "{\n"
            "  \"formatVersion\": 1,\n"
            "  \"pins\": {},\n"
            "  \"list\": [\n"
            "    \"a\\n\\\"b\\\\\",\n"
            "    \"\\u0001\"\n"
            "  ],\n"
            "  \"nested\": {\n"
            "    \"z\": null,\n"
            "    \"a\": true\n"
            "  },\n"
            "  \"empty\": []\n"
            "}");
  // A plain Value sorts its keys instead, at the nested level too, so b before a comes out as a
  // before b.
  EXPECT_EQ(json::compact(json::Value::parse(R"({"b":1,"a":{"d":2,"c":3}})")), R"({"a":{"c":3,"d":2},"b":1})");
}

}  // namespace
}  // namespace tessary
