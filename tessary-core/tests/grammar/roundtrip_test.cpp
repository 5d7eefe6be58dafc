#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "grammar/commands.hpp"

namespace tessary::commands {
namespace {

// The web UI's white space (JavaScript's \s), as UTF-8.
const std::vector<std::string> kJsWhiteSpace = {
    " ",  "\t", "\n", "\v", "\f", "\r", "\u00a0", "\u1680", "\u2000", "\u2005", "\u200a", "\u2028",
    "\u2029", "\u202f", "\u205f", "\u3000", "\ufeff"};

// How the web UI quotes one argument: unchanged unless empty or holding white space, a quote or a
// backslash; else in double quotes with every backslash and double quote escaped.
std::string quote_argument(const std::string& word) {
  bool plain = !word.empty() && word.find_first_of("\"'\\") == std::string::npos;
  for (const auto& ws : kJsWhiteSpace) plain = plain && word.find(ws) == std::string::npos;
  if (plain) return word;
  std::string out = "\"";
  for (const char c : word) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out + "\"";
}

class WordMaker {
 public:
  explicit WordMaker(unsigned seed) : rng_(seed) {}

  // A word the web UI can send intact. An unquoted word that begins with '#' would start a comment,
  // so the UI's quoting cannot carry it; such words are drawn again.
  std::string word() {
    for (;;) {
      std::string w;
      const int pieces = pick(0, 8);
      for (int i = 0; i < pieces; ++i) w += kPieces[pick(0, static_cast<int>(kPieces.size()) - 1)];
      if (!(w.starts_with("#") && quote_argument(w) == w)) return w;
    }
  }
  int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }

 private:
  inline static const std::vector<std::string> kPieces = {
      "a", "Z", "0", "-", "/", "//", ".", "_", "$", "`", "#", "=", "*", "~", "!", ";", "&", "|", "(", "{",
      "\"", "'", "\\", "\\\\", "\\\"", "\\$", "\\\n", " ", "\t", "\n", "\r", "\v", "\f", "\u00a0", "\u2028",
      "\u3000", "\ufeff", "\xc3\xa9", "\xe6\x97\xa5\xe6\x9c\xac", "\xf0\x9f\x93\x81", "\x1b"};
  std::mt19937 rng_;
};

TEST(RoundTrip, SplittingTheWebUiQuotingGivesTheWordsBack) {
  WordMaker maker(20240611);
  for (int round = 0; round < 3000; ++round) {
    std::vector<std::string> words(maker.pick(0, 6));
    std::string line;
    for (auto& w : words) {
      w = maker.word();
      if (!line.empty()) line += ' ';
      line += quote_argument(w);
    }
    const auto split = split_words(line);
    ASSERT_TRUE(split) << "line: " << line;
    ASSERT_EQ(*split, words) << "line: " << line;
  }
}

// The line the repository view builds for a submit: "//" paths and a message after -m.
TEST(RoundTrip, SubmitLinesOfTheRepositoryViewParse) {
  WordMaker maker(7);
  for (int round = 0; round < 1000; ++round) {
    std::vector<std::string> paths(maker.pick(0, 4));
    std::string line = "submit";
    for (auto& p : paths) {
      p = "//" + maker.word();
      line += " " + quote_argument(p);
    }
    std::string message = maker.word();
    // A message beginning with '-' is read as an option; the UI never sends one by design.
    while (message.starts_with("-") || message.starts_with("#")) message = maker.word();
    line += " -m " + quote_argument(message);
    const auto cli = parse_line(line);
    ASSERT_TRUE(cli) << "line: " << line << "\n" << cli.error().text;
    EXPECT_EQ(cli->cmd, Cmd(Submit{paths, message})) << "line: " << line;
  }
}

}  // namespace
}  // namespace tessary::commands
