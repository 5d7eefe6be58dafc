/*
 * Pins down how ignore rules are read and applied. Rule text goes through IgnoreMatcher::compile,
 * which splits it into lines, trims them and keeps those that form a usable rule; is_ignored then
 * judges one path against the kept rules, and rule_count tells how many there are. One test looks
 * at the expression behind a single pattern, while the others judge by the outcome on paths. The
 * last one feeds in long, repetitive patterns under a time limit.
 */
#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "status/ignore.hpp"

namespace tessary::ignore {
namespace {

TEST(IgnoreTranslate, GivesTheDocumentedExpressions) {
  const struct {
    const char* pattern;
    const char* expression;
  } cases[] = {
      {"*.log", R"((?:^|/)[^/]*\.log(?:/|$))"},
      {"/build", R"(^build(?:/|$))"},
      {"docs/*.tmp", R"(^docs/[^/]*\.tmp(?:/|$))"},
      {"**/cache/", R"(^(?:.*/)?cache/)"},
      {"keep.log", R"((?:^|/)keep\.log(?:/|$))"},
      {"[!a-c]x", R"((?:^|/)[^a-c]x(?:/|$))"},
      {"a**b", R"((?:^|/)a.*b(?:/|$))"},
      {"a?c", R"((?:^|/)a[^/]c(?:/|$))"},
      {"[abc", R"((?:^|/)[abc](?:/|$))"},
      {"[a\\^]", R"((?:^|/)[a\\\^](?:/|$))"},
      {"$(x)+{y}|\\", R"((?:^|/)\$\(x\)\+\{y\}\|\\(?:/|$))"},
      {"/", R"((?:^|/)/)"},
      {"[]x", R"((?:^|/)[]x(?:/|$))"},
  };
  for (const auto& c : cases) EXPECT_EQ(IgnoreMatcher::translate(c.pattern), c.expression) << c.pattern;
}

struct MatchCase {
  // A # opens a comment at the start of the trimmed line; after a ! it belongs to the pattern, so
  // * followed by !#x lets #x through.
  const char* rules;
  const char* path;
  // A later ! rule turns true back into false: with *.log then !keep.log the file is kept, with
  // the lines swapped it is ignored.
  bool ignored;
};

TEST(IgnoreMatcher, LastMatchingRuleDecides) {
  const MatchCase cases[] = {
      {"# note\n  # note\n", "# note", false},
      {"!#x", "#x", false},
      {"#x\n!#x", "#x", false},
      {"*\n!#x", "#x", false},
      {"*.log\n!keep.log", "a/keep.log", false},
      {"*.log\n!keep.log", "a/x.log", true},
      {"!keep.log\n*.log", "keep.log", true},
      {"build", "build", true},
      {"build", "build/x", true},
      {"build", "src/build/y", true},
      {"build", "rebuild", false},
      {"/build", "build/x", true},
      {"/build", "src/build/y", false},
      {"out/", "out/a.txt", true},
      {"out/", "a/out/x", true},
      {"out/", "out", false},
      {"doc/*.md", "doc/a.md", true},
      {"doc/*.md", "doc/sub/a.md", false},
      {"doc/*.md", "x/doc/a.md", false},
      {"**/tmp", "tmp", true},
      {"**/tmp", "a/tmp", true},
      {"**/tmp", "a/b/tmp/c", true},
      {"a?c", "abc", true},
      {"a?c", "a/c", false},
      {"[abc", "b", true},
      {"[abc", "d", false},
      {"[!a-c]x", "dx", true},
      {"[!a-c]x", "bx", false},
      {"!", "!", false},
      {"*.LOG", "a.log", false},
      {"é*", "été.txt", true},
      {"?.txt", "é.txt", true},  // one character, two bytes
      {"*.log", "a\nb.log", true},
      {"", "anything", false},
      {"\n\n", "anything", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IgnoreMatcher::compile(c.rules).is_ignored(c.path), c.ignored) << c.rules << " / " << c.path;
  }
}

TEST(IgnoreMatcher, LinesAreTrimmedOfUnicodeWhiteSpace) {
  // U+00A0 and U+3000 are white space; U+200B (zero width space) is not.
  EXPECT_TRUE(IgnoreMatcher::compile("\xC2\xA0*.log\xE3\x80\x80").is_ignored("a.log"));
  EXPECT_TRUE(IgnoreMatcher::compile("\t*.log  \r\n").is_ignored("a.log"));
  // The zero width space stays in the pattern, so the plain name lacks the ending that the rule
  // asks for.
  EXPECT_FALSE(IgnoreMatcher::compile("*.log\xE2\x80\x8B").is_ignored("a.log"));
  EXPECT_TRUE(IgnoreMatcher::compile("*.log\xE2\x80\x8B").is_ignored("a.log\xE2\x80\x8B"));
  // Nothing is trimmed after the `!`.
  EXPECT_FALSE(IgnoreMatcher::compile("*\n! a").is_ignored(" a"));
  // The second rule is for a name with a leading space, so the plain a is left to the * rule.
  EXPECT_TRUE(IgnoreMatcher::compile("*\n! a").is_ignored("a"));
}

TEST(IgnoreMatcher, CrLfAndLfGiveTheSameRules) {
  const auto lf = IgnoreMatcher::compile("*.log\n!keep.log\nbuild/\n");
  const auto crlf = IgnoreMatcher::compile("*.log\r\n!keep.log\r\nbuild/\r\n");
  // The answers alone could hide a stray carriage return that became a rule of its own, hence the
  // counts.
  EXPECT_EQ(lf.rule_count(), 3u);
  EXPECT_EQ(crlf.rule_count(), 3u);
  for (const char* p : {"a.log", "keep.log", "build/x", "build", "x"}) {
    EXPECT_EQ(lf.is_ignored(p), crlf.is_ignored(p)) << p;
  }
  // The last line needs no line break.
  EXPECT_TRUE(IgnoreMatcher::compile("a\nb").is_ignored("b"));
}

TEST(IgnoreMatcher, InvalidOrAmbiguousRulesAreDroppedAndTheOthersStay) {
  const struct {
    const char* rule;
    const char* would_match;  // what the rule would match if RE2 read it its own way
  } dropped[] = {
      {"[]x", "]x"},
      {"[z-a]", "b"},
      {"[a[b]x", "[x"},          // nested class: RE2 would take `[` as a member
      {"[a[b]c]", "ac]"},
      {"[a-z&&[^aeiou]]", "b"},  // set operators
      {"[a-z--b]x", "ax"},
      {"[a-c~~b]", "~"},
      {"[[:nope:]]", "n]"},
  };
  for (const auto& d : dropped) {
    const auto m = IgnoreMatcher::compile(std::string(d.rule) + "\n*.tmp");
    // One rule left means that the bad line went and *.tmp on the line after it survived.
    EXPECT_EQ(m.rule_count(), 1u) << d.rule;
    EXPECT_FALSE(m.is_ignored(d.would_match)) << d.rule;
    EXPECT_TRUE(m.is_ignored("a.tmp")) << d.rule;
  }
  // POSIX items mean the same in both readings and stay.
  const auto posix = IgnoreMatcher::compile("[[:digit:]]x");
  EXPECT_EQ(posix.rule_count(), 1u);
  EXPECT_TRUE(posix.is_ignored("1x"));
  EXPECT_FALSE(posix.is_ignored("ax"));
}

TEST(IgnoreMatcher, HostilePatternsNeitherCrashNorHang) {
  std::string text;
  for (int i = 0; i < 2000; ++i) text += "**/";
  text += "x\n";
  text += std::string(200000, '*') + "\n";
  text += std::string(50000, '[') + "\n";
  // On a long run of a, a backtracking matcher would try a huge number of ways to share the
  // letters among the nine stars.
  for (int i = 0; i < 300; ++i) text += "*a*a*a*a*a*a*a*a*b" + std::to_string(i) + "\n";
  text += "*.tmp\n";
  const auto start = std::chrono::steady_clock::now();
  const auto m = IgnoreMatcher::compile(text);
  const std::string deep = std::string(20000, 'a') + "/" + std::string(20000, 'a');
  (void)m.is_ignored(deep);
  (void)m.is_ignored(deep + "b7");
  EXPECT_TRUE(m.is_ignored("x.tmp"));
  // The limit covers compiling as well as matching, since the clock was read before both.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

}  // namespace
}  // namespace tessary::ignore
