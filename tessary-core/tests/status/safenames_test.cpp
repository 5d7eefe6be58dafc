/*
 * Checks which relative paths are refused as unfit for Windows, and which ones clash once case and
 * accent composition are ignored. unsafe_reason returns a message for a bad path and nullopt for a
 * usable one. For clashes, build_folded_index records the spellings of path prefixes under their
 * folded form, and collision_in_index looks up the prefixes of one path there, so the index has to
 * be built before a lookup.
 */
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "status/safenames.hpp"

namespace tessary::safenames {
namespace {

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(UnsafeReason, RulesInOrder) {
  // Path length is counted in UTF-16 units, where a four-byte character counts as two: 50*2 + 1 +
  // 49*2 + 1 is exactly 200 and passes. The limit for a segment is counted in bytes instead.
  const std::string long_path = repeat("abcdefghi/", 20);  // 200 units with its final slash
  const struct {
    std::string path;
    std::optional<std::string> reason;
  } cases[] = {
      {"docs/readme.txt", std::nullopt},
      {long_path.substr(0, 199) + "x", std::nullopt},
      {long_path + "x", "the whole path is longer than 200 characters (Windows path-length budget)"},
      {repeat("\xF0\x9F\x98\x80", 50) + "/" + repeat("\xF0\x9F\x98\x80", 49) + "x", std::nullopt},  // 200 units
      {repeat("\xF0\x9F\x98\x80", 101), "the whole path is longer than 200 characters (Windows path-length budget)"},
      {"", "has an empty folder or file name"},
      {"a//b", "has an empty folder or file name"},
      {"/a", "has an empty folder or file name"},
      {"a/", "has an empty folder or file name"},
      {"a/./b", "contains a \".\" path segment"},
      {"../b", "contains a \"..\" path segment"},
      {"a/...", "“...” ends with a dot or space"},
      {"a\t?b", "“a\t?b” contains a control character"},
      {"x\x1F", "“x\x1F” contains a control character"},
      {"x\x7F", std::nullopt},
      {"a?b*c?", "“a?b*c?” uses ? * ? — not allowed on Windows"},
      {"q\"<>:|\\", "“q\"<>:|\\” uses \" < > : | \\ — not allowed on Windows"},
      {"name.", "“name.” ends with a dot or space"},
      {"name ", "“name ” ends with a dot or space"},
      {" name", "“ name” starts with a space"},
      {"CON ", "“CON ” ends with a dot or space"},
      {"nul", "“nul” is a reserved device name on Windows"},
      {"dir/Nul.txt", "“Nul.txt” is a reserved device name on Windows"},
      {"aux.tar.gz", "“aux.tar.gz” is a reserved device name on Windows"},
      {"lpt9.log", "“lpt9.log” is a reserved device name on Windows"},
      {"com1", "“com1” is a reserved device name on Windows"},
      {"console.txt", std::nullopt},
      {"COM10", std::nullopt},
      {"COM0", std::nullopt},
      {".con", std::nullopt},
      {"\xC3\xA9t\xC3\xA9", std::nullopt},
      {repeat("\xC3\xA9", 127) + "a", std::nullopt},                                      // 255 bytes
      {"x/" + repeat("\xC3\xA9", 128), "a folder or file name is too long"},               // 256 bytes
      // The first segment that breaks a rule decides.
      {"a?/", "“a?” uses ? — not allowed on Windows"},
      {"ok/con/x?", "“con” is a reserved device name on Windows"},
  };
  for (const auto& c : cases) EXPECT_EQ(unsafe_reason(c.path), c.reason) << c.path;
}

// Sigma depends on what surrounds it, so folding a whole name can differ from joining its folded
// pieces: ΣΑΣ alone ends in ς, but the same letters in ΣΑΣ.txt end in σ.
TEST(Fold, NormalisesCompositionAndCase) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"Docs", "docs"},
      {"e\xCC\x81t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},                    // NFD é -> NFC é
      {"\xC3\x89T\xC3\x89", "\xC3\xA9t\xC3\xA9"},                     // ÉTÉ
      {"\xCE\xA3\xCE\x91\xCE\xA3", "\xCF\x83\xCE\xB1\xCF\x82"},      // ΣΑΣ -> σας (final sigma)
      {"\xCE\xA3\xCE\x91\xCE\xA3.txt", "\xCF\x83\xCE\xB1\xCF\x83.txt"},  // a cased letter follows the dot
      {"Stra\xC3\x9F" "e", "stra\xC3\x9F" "e"},                         // ß stays ß
      {"\xC4\xB0", "i\xCC\x87"},                                      // İ -> i + combining dot
  };
  for (const auto& c : cases) EXPECT_EQ(fold(c.in), c.out) << c.in;
  EXPECT_NE(fold("STRASSE"), fold("Stra\xC3\x9F" "e"));
  // Upper case does turn ß into SS, so a fold built on it would treat the two spellings above as
  // equal.
  EXPECT_EQ(unicode_upper("stra\xC3\x9F" "e"), "STRASSE");
  EXPECT_EQ(unicode_lower("\xC3\x89T\xC3\x89"), "\xC3\xA9t\xC3\xA9");
}

TEST(Collisions, ShortestClashingPrefixNamesTheFirstOtherSpelling) {
  const struct {
    std::vector<std::string> indexed;
    std::string path;
    std::optional<std::string> clash;
  } cases[] = {
      {{"Docs/a.txt"}, "docs/b.txt", "clashes with “Docs” when case or accents are ignored"},
      {{"docs/a.txt", "Docs/a.txt"}, "docs/a.txt", "clashes with “Docs” when case or accents are ignored"},
      {{"docs/a.txt", "Docs/a.txt"}, "Docs/a.txt", "clashes with “docs” when case or accents are ignored"},
      {{"docs/A.txt"}, "docs/a.txt", "clashes with “docs/A.txt” when case or accents are ignored"},
      {{"caf\xC3\xA9.txt"}, "cafe\xCC\x81.txt", "clashes with “caf\xC3\xA9.txt” when case or accents are ignored"},
      {{"caf\xC3\xA9.txt", "caf\xC3\xA9.txt"}, "caf\xC3\xA9.txt", std::nullopt},
      {{"docs/a.txt"}, "docs/a.txt", std::nullopt},
      {{"docs/a.txt"}, "other/a.txt", std::nullopt},
      {{}, "a", std::nullopt},
      {{"stra\xC3\x9F" "e"}, "strasse", std::nullopt},
      {{"\xCE\xA3\xCE\x91\xCE\xA3"}, "\xCF\x83\xCE\xB1\xCF\x82", "clashes with “\xCE\xA3\xCE\x91\xCE\xA3” when case or accents are ignored"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(collision_in_index(c.path, build_folded_index(c.indexed)), c.clash) << c.path;
  }
}

TEST(Collisions, IndexKeepsEverySpellingOfEveryPrefixInOrder) {
  // Sorted runs share prefixes; the builder must still record each new spelling.
  const std::vector<std::string> paths = {"A/x", "A/y", "a/x", "a/x", "b", "B/c/", "a", ""};
  const FoldedIndex index = build_folded_index(paths);
  EXPECT_EQ(index.at("a"), (std::vector<std::string>{"A", "a"}));
  EXPECT_EQ(index.at("a/x"), (std::vector<std::string>{"A/x", "a/x"}));
  EXPECT_EQ(index.at("a/y"), (std::vector<std::string>{"A/y"}));
  // Spellings stand in order of first appearance, not in byte order, where B would come first.
  EXPECT_EQ(index.at("b"), (std::vector<std::string>{"b", "B"}));
  EXPECT_EQ(index.at("b/c"), (std::vector<std::string>{"B/c"}));
  EXPECT_EQ(index.at("b/c/"), (std::vector<std::string>{"B/c/"}));
  EXPECT_EQ(index.at(""), (std::vector<std::string>{""}));
  // The second a/x and the bare a add no key, as their prefixes are already there.
  EXPECT_EQ(index.size(), 7u);

  // The same index built one path at a time without the shared-prefix shortcut.
  FoldedIndex slow;
  for (const auto& p : paths) {
    // A new builder has no previous path to share prefixes with, so nothing can be skipped.
    FoldedIndexBuilder one;
    one.add(p);
    for (auto& [key, spellings] : std::move(one).take()) {
      auto& list = slow[key];
      for (auto& s : spellings) {
        // Adding just the unseen spellings, in path order, gives lists in the order that the
        // single builder must produce too.
        if (std::find(list.begin(), list.end(), s) == list.end()) list.push_back(s);
      }
    }
  }
  EXPECT_EQ(slow, index);
}

}  // namespace
}  // namespace tessary::safenames
