/*
 * Tests the way from raw inputs to file statuses. The server's tree arrives as JSON and becomes a
 * table from path to file, through flatten_depot_tree from a parsed value or read_depot_tree
 * straight from the text; an encode and decode pair keeps that table as bytes. compute_statuses
 * joins it with local files, locks, pending changes, the last-synced manifest and ignore rules,
 * and returns statuses by path plus the list of vanished paths. keep_unseen_files adds local
 * entries for paths under unlisted folders.
 */
#include <algorithm>
#include <cctype>
#include <functional>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "status/ignore.hpp"
#include "status/status.hpp"

namespace tessary::status {
namespace {

// Three distinct contents, so that a case can tell server, disk and manifest apart; 64 characters
// is the length of a SHA-256 digest in hex.
const std::string A(64, 'a');
const std::string B(64, 'b');
const std::string C(64, 'c');

// Holds one set of inputs for compute_statuses. Cases fill it through the helpers or by writing
// the fields directly; run does not change it and compiles the ignore text afresh.
struct World {
  ServerFiles server;
  LocalFiles local;
  Locks locks;
  config::Changelist changelist;
  // Maps a path to its hash at the last sync. An entry holding nullopt still counts as known from
  // before, which decides whether a missing file has vanished.
  config::SyncedManifest base;
  std::string user = "ann";
  std::string device = "dev-1";
  std::string ignore_text;

  StatusResult run() const {
    const auto rules = ignore::IgnoreMatcher::compile(ignore_text);
    return compute_statuses({server, local, locks, changelist, base, user, device, rules});
  }
  // A nullopt hash or revision stands for a server entry that lacks it. A second call for the same
  // path replaces the first.
  void on_server(const std::string& p, std::optional<std::string> hash, std::optional<std::uint64_t> rev = 7) {
    server.insert_or_assign(p, ServerFile{rev, content_hash(hash), 1});
  }
  void on_disk(const std::string& p, std::optional<std::string> hash) { local.insert_or_assign(p, LocalFile{content_hash(hash), 1, false}); }
  void locked(const std::string& p, std::string user_name, std::string device_id) {
    locks[p] = api::LockInfo{std::move(user_name), std::move(device_id), "Ann's laptop"};
  }
};

struct Case {
  const char* name;
  std::function<void(World&)> setup;
  // nullopt means that the result has no entry for the path.
  std::optional<FileStatus> expected;  // for the path "f"
};

// Delete marks and vanished files are judged first, then locks, then files found on disk alone,
// then the hashes. User names match without regard to case, É included, but device ids match byte
// for byte, so DEV-1 counts as another device of the same user. Ignore rules hide files that the
// server does not know; a server file that matches one is still reported as modified.
TEST(ComputeStatuses, FirstMatchingRuleWins) {
  // When disk and server hashes differ, the manifest decides. With disk A and server B, base A
  // means that the server alone moved, so Outdated{false}; base C differs from both, so
  // Outdated{true}; base B equals the server, so the change is local and the file is Modified, as
  // it is without a base hash. CheckedOutByMe{true} needs a known local hash and a server hash
  // that differs or is missing.
  const Case cases[] = {
      {"unchanged", [](World& w) { w.on_server("f", A); w.on_disk("f", A); }, std::nullopt},
      {"delete beats another user's lock",
       [](World& w) { w.on_server("f", A); w.on_disk("f", A); w.locked("f", "bob", "d"); w.changelist.del.insert("f"); },
       MarkedForDelete{}},
      {"delete of a path nobody else knows", [](World& w) { w.changelist.del.insert("f"); }, MarkedForDelete{}},
      {"another user's lock", [](World& w) { w.on_server("f", A); w.locked("f", "Bob", "d"); }, LockedByOther{"Bob"}},
      {"own lock in other letter case, other device",
       [](World& w) { w.on_server("f", A); w.user = "\xC3\x89lodie"; w.locked("f", "\xC3\xA9LODIE", "dev-2"); },
       LockedByMeElsewhere{"Ann's laptop"}},
      {"own lock needs the device id byte for byte",
       [](World& w) { w.on_server("f", A); w.locked("f", "ANN", "DEV-1"); }, LockedByMeElsewhere{"Ann's laptop"}},
      {"checked out, server only", [](World& w) { w.on_server("f", A); w.locked("f", "Ann", "dev-1"); },
       CheckedOutByMe{false}},
      {"checked out, local only with a hash", [](World& w) { w.on_disk("f", A); w.locked("f", "ann", "dev-1"); },
       CheckedOutByMe{true}},
      {"checked out, local only without a hash",
       [](World& w) { w.on_disk("f", std::nullopt); w.locked("f", "ann", "dev-1"); }, CheckedOutByMe{false}},
      {"checked out, server without a hash",
       [](World& w) { w.on_server("f", std::nullopt); w.on_disk("f", A); w.locked("f", "ann", "dev-1"); },
       CheckedOutByMe{true}},
      {"checked out, same hash",
       [](World& w) { w.on_server("f", A); w.on_disk("f", A); w.locked("f", "ann", "dev-1"); }, CheckedOutByMe{false}},
      {"checked out, changed",
       [](World& w) { w.on_server("f", A); w.on_disk("f", B); w.locked("f", "ann", "dev-1"); }, CheckedOutByMe{true}},
      {"local only", [](World& w) { w.on_disk("f", A); }, NotAdded{}},
      {"local only without a hash", [](World& w) { w.on_disk("f", std::nullopt); }, NotAdded{}},
      {"local only, marked for add", [](World& w) { w.on_disk("f", A); w.changelist.add.insert("f"); }, MarkedForAdd{}},
      {"marked for add but gone locally", [](World& w) { w.changelist.add.insert("f"); }, std::nullopt},
      {"local only, ignored", [](World& w) { w.on_disk("f", A); w.ignore_text = "f"; }, std::nullopt},
      {"server file matched by the ignore rules is judged as usual",
       [](World& w) { w.on_server("f", A); w.on_disk("f", B); w.ignore_text = "f"; }, Modified{}},
      {"case clash with a server path",
       [](World& w) { w.on_server("F", A); w.on_disk("f", A); w.changelist.add.insert("f"); },
       NamingIssue{"clashes with “F” when case or accents are ignored"}},
      {"changed locally, no manifest entry", [](World& w) { w.on_server("f", A); w.on_disk("f", B); }, Modified{}},
      {"changed locally, null manifest entry",
       [](World& w) { w.on_server("f", A); w.on_disk("f", B); w.base["f"] = std::nullopt; }, Modified{}},
      {"server moved on", [](World& w) { w.on_server("f", B, 9); w.on_disk("f", A); w.base["f"] = A; },
       Outdated{false, 9}},
      {"both moved on", [](World& w) { w.on_server("f", B, 9); w.on_disk("f", A); w.base["f"] = C; },
       Outdated{true, 9}},
      {"outdated without a head revision",
       [](World& w) { w.on_server("f", B, std::nullopt); w.on_disk("f", A); w.base["f"] = A; },
       Outdated{false, std::nullopt}},
      {"only the local side moved", [](World& w) { w.on_server("f", B); w.on_disk("f", A); w.base["f"] = B; },
       Modified{}},
      {"hashes compare byte for byte",
       [](World& w) { w.on_server("f", std::string(64, 'A')); w.on_disk("f", A); }, Modified{}},
      {"no local hash", [](World& w) { w.on_server("f", A); w.on_disk("f", std::nullopt); }, std::nullopt},
      {"no server hash", [](World& w) { w.on_server("f", std::nullopt); w.on_disk("f", A); }, std::nullopt},
      {"server only", [](World& w) { w.on_server("f", A); }, std::nullopt},
      {"vanished beats a lock",
       [](World& w) { w.on_server("f", A); w.locked("f", "bob", "d"); w.base["f"] = std::nullopt; }, MarkedForDelete{}},
  };
  for (const auto& c : cases) {
    World w;
    c.setup(w);
    const auto result = w.run();
    const auto it = result.statuses.find("f");
    // An absent path turns into nullopt, so that it compares directly with the expected value.
    const std::optional<FileStatus> got = it == result.statuses.end() ? std::nullopt : std::optional(it->second);
    EXPECT_EQ(got, c.expected) << c.name;
  }
}

// An ignore rule wins over the naming rules: bad?.log contains a ? too, but *.log hides it. The
// two café spellings, one with a composed é and one with a combining accent, are both missing from
// the server, so local files take part in the clash search as well.
TEST(ComputeStatuses, NamingRulesComeBeforeIgnoreOnlyForUnignoredFiles) {
  World w;
  w.on_disk("bad?.log", A);
  w.on_disk("bad?.txt", A);
  w.on_disk("caf\xC3\xA9", A);
  w.on_disk("cafe\xCC\x81", A);
  w.ignore_text = "*.log";
  const auto r = w.run();
  EXPECT_FALSE(r.statuses.contains("bad?.log"));
  EXPECT_EQ(r.statuses.at("bad?.txt"), FileStatus(NamingIssue{"“bad?.txt” uses ? — not allowed on Windows"}));
  // Both local spellings clash; each names the other.
  EXPECT_EQ(r.statuses.at("caf\xC3\xA9"),
            FileStatus(NamingIssue{"clashes with “cafe\xCC\x81” when case or accents are ignored"}));
  EXPECT_EQ(r.statuses.at("cafe\xCC\x81"),
            FileStatus(NamingIssue{"clashes with “caf\xC3\xA9” when case or accents are ignored"}));
}

// Vanished means known to the manifest and the server but missing on disk. A nullopt manifest
// value is enough. A file already marked for deletion has its status but is not listed as
// vanished, and one that the server no longer has gets neither.
TEST(ComputeStatuses, VanishedFiles) {
  World w;
  w.on_server("gone", A);
  w.base["gone"] = A;
  w.on_server("gone-null", A);
  w.base["gone-null"] = std::nullopt;
  w.on_server("gone-marked", A);
  w.base["gone-marked"] = A;
  w.changelist.del.insert("gone-marked");
  w.base["gone-everywhere"] = A;
  w.on_server("kept", A);
  w.on_disk("kept", A);
  w.base["kept"] = A;
  const auto r = w.run();
  EXPECT_EQ(r.vanished, (std::vector<std::string>{"gone", "gone-null"}));
  EXPECT_EQ(r.statuses.at("gone"), FileStatus(MarkedForDelete{}));
  EXPECT_EQ(r.statuses.at("gone-marked"), FileStatus(MarkedForDelete{}));
  EXPECT_FALSE(r.statuses.contains("gone-everywhere"));
  EXPECT_FALSE(r.statuses.contains("kept"));
  EXPECT_EQ(r.statuses.size(), 3u);
}

// A path is considered when it is on the server, on disk, locked or marked for deletion; a comes
// from two of these sources and appears once. B is byte 0x42 and sorts ahead of a, 0x61.
TEST(ComputeStatuses, CandidatesFromEverySourceInByteOrder) {
  World w;
  w.on_disk("b", A);
  w.on_server("a", A);
  w.on_disk("a", B);
  w.locked("c", "bob", "d");
  w.changelist.del.insert("B");
  w.changelist.add.insert("z");          // not a candidate of its own
  w.changelist.del_folders.insert("y");  // nor this
  const auto r = w.run();
  std::vector<std::string> keys;
  for (const auto& [k, _] : r.statuses) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"B", "a", "b", "c"}));
}

// An unusable number or hash costs the field, not the file: size 1.5 becomes 0, while revision -1
// and hash 5 become nullopt. An entry of unknown or missing type is skipped, a file without a name
// is kept, and of two files with the same path the later one wins.
TEST(FlattenDepotTree, ReadsFilesAndSkipsWhatItCannotUse) {
  const auto tree = json::Value::parse(R"({"children": [
    {"name": "docs", "type": "folder", "children": [
      {"name": "a.txt", "type": "file", "hash": "h1", "sizeBytes": 12, "headRevision": 3},
      {"name": "frac", "type": "file", "sizeBytes": 1.5, "headRevision": -1},
      {"name": "exp", "type": "file", "sizeBytes": 1e3, "hash": 5},
      {"name": "notype", "hash": "x"},
      {"name": "link", "type": "symlink"},
      {"name": "empty", "type": "folder"},
      {"name": "nulls", "type": "folder", "children": null},
      7
    ]},
    {"type": "file", "hash": "noname"},
    {"name": "top", "type": "file", "hash": "old"},
    {"name": "top", "type": "file", "hash": "new"}
  ]})");
  const ServerFiles expected = {
      {"", ServerFile{std::nullopt, "noname", 0}},
      {"docs/a.txt", ServerFile{3, "h1", 12}},
      {"docs/exp", ServerFile{std::nullopt, std::nullopt, 0}},
      {"docs/frac", ServerFile{std::nullopt, std::nullopt, 0}},
      {"top", ServerFile{std::nullopt, "new", 0}},
  };
  EXPECT_EQ(flatten_depot_tree(tree), expected);
  EXPECT_TRUE(flatten_depot_tree(nullptr).empty());
  EXPECT_TRUE(flatten_depot_tree(json::Value::parse(R"({"children": {}})")).empty());
}

// A walk that called itself for each folder would need 100000 nested calls here. Destroying the
// parsed tree at the end of the test meets the same depth.
TEST(FlattenDepotTree, DeepTreesDoNotExhaustTheStack) {
  std::string text;
  constexpr int kDepth = 100000;
  for (int i = 0; i < kDepth; ++i) text += R"({"name":"d","type":"folder","children":[)";
  text += R"({"name":"f","type":"file","hash":"h"})";
  for (int i = 0; i < kDepth; ++i) text += "]}";
  const auto tree = json::Value::parse(R"({"children":[)" + text + "]}");
  const auto files = flatten_depot_tree(tree);
  ASSERT_EQ(files.size(), 1u);
  // A folder adds d and a slash, and the file adds f: 2 * 100000 + 1 = 200001 characters.
  EXPECT_EQ(files.begin()->first.size(), 2u * kDepth + 1);
}

// Covers values that a plain line format would spoil: paths with a space or a line feed, a hash
// that is not 64 digits, missing fields and the largest 64-bit size.
TEST(KeptServerFiles, ReadBackAsWritten) {
  const ServerFiles files{{"a/b c", ServerFile{7, ContentHash(std::string(64, 'e')), 12}},
                          {"a\nz", ServerFile{std::nullopt, ContentHash("odd"), 0}},
                          {"\xC3\xA9", ServerFile{1, std::nullopt, 18446744073709551615ULL}}};
  const std::string bytes = encode_server_files(files);
  EXPECT_EQ(decode_server_files(bytes), files);
  EXPECT_EQ(decode_server_files(encode_server_files({})), ServerFiles{});
  // Cut short, one byte too many, or out of order: no table.
  EXPECT_FALSE(decode_server_files(std::string_view(bytes).substr(0, bytes.size() - 1)));
  EXPECT_FALSE(decode_server_files(bytes + "x"));
  EXPECT_FALSE(decode_server_files(""));
  std::string swapped = bytes;
  // The change keeps the length, so the order of the records is all that is wrong. The search
  // works because the path is stored as it stands.
  swapped[swapped.find("a\nz")] = 'c';  // "c\nz" first, before "a/b c"
  EXPECT_FALSE(decode_server_files(swapped));

  // A table larger than a read block: records cross the blocks' edges.
  ServerFiles large;
  for (int i = 0; i < 3000; ++i) {
    large.insert_or_assign(fmt::format("folder{:02}/file{:05}.txt", i / 100, i),
                           ServerFile{static_cast<std::uint64_t>(i), ContentHash(fmt::format("{:064x}", i)), 96});
  }
  const std::string large_bytes = encode_server_files(large);
  // Guards the case itself: 3000 records must average more than 65 bytes to pass 196608, so a more
  // compact encoding would call for more records here.
  ASSERT_GT(large_bytes.size(), 4u * 48 * 1024);
  EXPECT_EQ(decode_server_files(large_bytes), large);
  EXPECT_FALSE(decode_server_files(std::string_view(large_bytes).substr(0, large_bytes.size() - 1)));
  EXPECT_FALSE(decode_server_files(large_bytes + "x"));
}

TEST(ReadDepotTree, SameTableAsTheGenericReader) {
  // The forward reader takes the common shapes itself and leaves the rest to the generic one; the
  // table must come out the same either way, names in byte order whatever order the server sent.
  const std::string h = std::string(64, 'e');
  const char* const cases[] = {
      R"({"children": [{"name": "b", "type": "file", "hash": "HASH"}, {"name": "a", "type": "folder", "children": [
          {"name": "z", "type": "file", "headRevision": 2}, {"name": "a-b", "type": "file"}]},
          {"name": "a.txt", "type": "file", "sizeBytes": 18446744073709551615}, {"name": "a-c", "type": "file"}]})",
      R"({"children": [{"name": "q\"uo\\te\u00e9", "type": "file", "hash": "h\u0000x"}, {"type": "file", "name": "n\/m"}]})",
      R"({"children": [{"name": "f", "type": "file", "hash": "old"}, {"name": "f", "type": "file", "hash": "new"}]})",
      R"({"children": [{"name": "f", "name": "g", "type": "file", "hash": "a", "hash": "b", "sizeBytes": 1.0}]})",
      R"({"children": [{"children": [{"name": "x", "type": "file"}], "name": "d", "type": "folder"}]})",
      R"({"children": [{"name": "d", "children": [{"name": "x", "type": "file"}], "type": "folder"}]})",
      // Keys in alphabetical order, "children" first, at every level; a folder without a name.
      R"({"children": [{"children": [{"children": [{"hash": "h", "name": "y", "type": "file"}], "name": "e",
          "type": "folder"}, {"children": [{"name": "no", "type": "file"}], "name": "f", "type": "file"}], "name": "d",
          "type": "folder"}, {"children": [{"name": "z", "type": "file"}], "type": "folder"},
          {"children": [{"name": "s", "type": "file"}], "name": "l", "type": "symlink"}]})",
      R"({"children": [{"name": "f", "type": "file", "sizeBytes": -1, "headRevision": 1e3, "hash": 5}, 7, null]})",
      R"({"children": [{"type": "file", "hash": "noname"}, {"name": 7, "type": "folder", "children": [
          {"name": "x", "type": "file"}]}, {"name": "l", "type": "symlink"}, {"name": "e", "type": "folder"}]})",
      R"({"children": [], "children": [{"name": "late", "type": "file"}]})",
      R"({"children": {"name": "x"}})",
      R"({"modifiedMs": 5, "headRevision": 3})",
      R"([{"name": "x", "type": "file"}])",
      "null",
  };
  for (const char* raw : cases) {
    SCOPED_TRACE(raw);
    std::string text = raw;
    // Puts the 64-digit hash in place of the marker. The loop ends because the replacement does
    // not contain HASH itself.
    for (std::size_t at; (at = text.find("HASH")) != std::string::npos;) text.replace(at, 4, h);
    const ServerFiles generic = flatten_depot_tree(json::Value::parse(text));
    const auto forward = read_depot_tree(text);
    // Ends the test here when there is no table, since the lines below dereference it.
    ASSERT_TRUE(forward) << raw << ": " << forward.error();
    EXPECT_EQ(*forward, generic) << raw;
    std::vector<std::string> names;
    for (const auto& [path, _] : *forward) names.push_back(path);
    EXPECT_TRUE(std::ranges::is_sorted(names)) << raw;
  }

  std::string text = R"({"children": [{"name": "b", "type": "file", "hash": ")" + h + R"("}, {"name": "a", "type": "folder",
      "children": [{"name": "z", "type": "file"}, {"name": "a-b", "type": "file"}]}, {"name": "a.txt", "type": "file"}]})";
  const auto sorted = read_depot_tree(text);
  ASSERT_TRUE(sorted);
  std::vector<std::string> names;
  for (const auto& [path, _] : *sorted) names.push_back(path);
  // The dot, 0x2E, sorts before the slash, 0x2F, so a.txt comes ahead of the contents of folder a.
  // Sorting siblings by bare name would put the folder first, since a is a prefix of a.txt.
  EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "a/a-b", "a/z", "b"}));

  std::string broken = R"({"children": [)";
  EXPECT_FALSE(read_depot_tree(broken));

  // Too deep for the generic reader is too deep for the forward one: the same refusal.
  std::string deep = R"({"children":[)";
  // Each folder opens an object and an array, so 600 of them give 1200 levels of JSON nesting.
  for (int i = 0; i < 600; ++i) deep += R"({"name":"d","type":"folder","children":[)";
  for (int i = 0; i < 600; ++i) deep += "]}";
  deep += "]}";
  const auto refused = read_depot_tree(deep);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), json::parse(deep).error());
}

// The text comes back byte for byte and equality follows it: the same digest in upper case is a
// different hash, so compute_statuses would report such a file as modified.
TEST(ContentHash, EqualExactlyWhenTheTextsAre) {
  const std::string lower = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
  std::string upper = lower;
  // toupper is undefined for negative values other than EOF, hence the step through unsigned char;
  // decimal digits stay as they are.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(ContentHash(lower).text(), lower);
  EXPECT_EQ(ContentHash(upper).text(), upper);
  EXPECT_EQ(ContentHash("h\nx").text(), "h\nx");
  EXPECT_EQ(ContentHash("").text(), "");
  EXPECT_EQ(ContentHash(lower), ContentHash(std::string(lower)));
  EXPECT_NE(ContentHash(lower), ContentHash(upper));
  EXPECT_NE(ContentHash(lower), ContentHash(lower.substr(0, 63)));
  EXPECT_NE(ContentHash(std::string(64, '0')), ContentHash(""));
  EXPECT_EQ(ContentHash("abc"), ContentHash("abc"));
}

// Paths equal to or below d or z, taken from the server table and the manifest, get an entry in
// local. d/a is already there and keeps its hash, d/c is in both sources and is added once, and
// dx/a shares the first letter but is not below d. With an entry in local, such files do not count
// as vanished in compute_statuses.
TEST(KeepUnseenFiles, FilesBelowUnlistedFoldersOnceEachInOrder) {
  const ServerFiles server{{"d/a", {}}, {"d/c", {}}, {"dx/a", {}}, {"e/a", {}}};
  const config::SyncedManifest base{{"d/b", std::nullopt}, {"d/c", std::nullopt}, {"z", std::nullopt}};
  LocalFiles local{{"d/a", LocalFile{A, 1, true}}, {"y", LocalFile{}}};
  keep_unseen_files({"d", "z"}, server, base, local);
  EXPECT_EQ(local, (LocalFiles{{"d/a", LocalFile{A, 1, true}}, {"d/b", {}}, {"d/c", {}}, {"y", {}}, {"z", {}}}));
}

}  // namespace
}  // namespace tessary::status
