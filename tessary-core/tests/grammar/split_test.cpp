/*
 * Runs split_words over a table of command lines and compares the words it returns, or its error,
 * with the expected ones. The rows fix a shell-like grammar: space, tab and newline separate
 * words, # at the start of a word begins a comment up to the line's end, and quotes and
 * backslashes join text into a word. One loop checks the whole table, so a new rule needs only a
 * new row.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "grammar/commands.hpp"

namespace tessary::commands {
namespace {

using Words = std::vector<std::string>;

struct SplitCase {
  std::string line;
  // An empty list is a success with no words, which is not the same as nullopt.
  std::optional<Words> words;  // nullopt: "unbalanced quotes"
};

// Adjacent pieces join, so ab"c d"e is the one word abc de, while an empty pair of quotes standing
// alone still makes an empty word. Inside double quotes a backslash stays before a letter such as
// q, but is dropped before $, a backquote, a double quote or another backslash, and vanishes
// together with a newline.
TEST(SplitWords, Table) {
  const std::vector<SplitCase> cases = {
      // separators
      {"", Words{}},
      {" \t\n  ", Words{}},
      {"a b  c", Words{"a", "b", "c"}},
      {"  a\tb\nc  ", Words{"a", "b", "c"}},
      {"a\rb \r", Words{"a\rb", "\r"}},
      {"h\xc3\xa9llo w\xc3\xb6rld", Words{"h\xc3\xa9llo", "w\xc3\xb6rld"}},
      // comments
      {"# note", Words{}},
      {"status # the rest\nlocks", Words{"status", "locks"}},
      {"a#b c", Words{"a#b", "c"}},
      {"-m #x", Words{"-m"}},
      {"\"#x\" \\#y", Words{"#x", "#y"}},
      // single quotes
      {"submit 'it''s'", Words{"submit", "its"}},
      {"'a \"b\\ c'", Words{"a \"b\\ c"}},
      {"'a\\'", Words{"a\\"}},
      // double quotes
      {"\"a\\\"b\"", Words{"a\"b"}},
      {"\"a\\qb\"", Words{"a\\qb"}},
      {"\"\\$\\`\\\\\"", Words{"$`\\"}},
      {"\"a\\\nb\"", Words{"ab"}},
      {"\"it's $HOME\"", Words{"it's $HOME"}},
      {"\"a\nb\"", Words{"a\nb"}},
      // backslash outside quotes
      {"a\\ b", Words{"a b"}},
      {"\\'x \\\"y", Words{"'x", "\"y"}},
      {"a\\\nb", Words{"ab"}},
      {"x \\\n y", Words{"x", "y"}},
      // adjacency and empty words
      {"ab\"c d\"e", Words{"abc de"}},
      {"a'b'\"c\"d", Words{"abcd"}},
      {"\"\"", Words{""}},
      {"''", Words{""}},
      {"a \"\" b ''", Words{"a", "", "b", ""}},
      {"-m \"\"", Words{"-m", ""}},
      // unbalanced
      {"\"abc", std::nullopt},
      {"'abc", std::nullopt},
      {"abc\\", std::nullopt},
      {"\"abc\\\"", std::nullopt},
      {"\"abc\\", std::nullopt},
      {"a 'b\"", std::nullopt},
      {"ok \"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("line: " + c.line);
    const auto words = split_words(c.line);
    if (c.words) {
      // This has to stop the test on failure, as the next line dereferences the result.
      ASSERT_TRUE(words) << words.error();
      EXPECT_EQ(*words, *c.words);
    } else {
      ASSERT_FALSE(words);
      EXPECT_EQ(words.error(), "unbalanced quotes");
    }
  }
}

}  // namespace
}  // namespace tessary::commands
