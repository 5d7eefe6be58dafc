/*
 * Checks the bridge that turns a JSON request about a workspace into a JSON status response. A
 * request value goes through StatusInputsDto::from_json to compute_status_dto and its to_json; the
 * flattening of local nodes, the rendering of a status and the lookup of display names are also
 * tested on their own. compute_status_text must give the same answer straight from text, so its
 * tests compare it with that longer path, for refusals as well as results. Responses are compared
 * as whole strings, which makes member order and path order part of the contract.
 */
#include <string>

#include <gtest/gtest.h>

#include "status/status_bridge.hpp"
#include "status/status_bridge_text.hpp"
#include "status/status_render.hpp"

namespace tessary::status_bridge {
namespace {

json::Value with_users(const char* list) { return json::Value{{"users", json::Value::parse(list)}}; }

TEST(RenderStatus, LabelKeyAndDetailOfEveryVariant) {
  using namespace status;
  const json::Value users = with_users(R"([{"username": "bob", "displayName": "Bob Stone"}])");
  const struct {
    FileStatus status;
    const char* label;
    const char* key;
    // Compact JSON, null for the statuses that carry no data. Members come out in alphabetical
    // order, so headRevision precedes withChanges although Outdated takes them the other way
    // round.
    const char* detail;
  } cases[] = {
      {Modified{}, "Modified", "modified", "null"},
      {Outdated{true, 12}, "Outdated", "outdated", R"({"headRevision":12,"withChanges":true})"},
      {Outdated{false, std::nullopt}, "Outdated", "outdated", R"({"headRevision":null,"withChanges":false})"},
      {CheckedOutByMe{true}, "Checked out, Modified", "checkedOutByMe", R"({"modified":true})"},
      {CheckedOutByMe{false}, "Checked out", "checkedOutByMe", R"({"modified":false})"},
      {LockedByOther{"BOB"}, "Checked out by Bob Stone", "lockedByOther",
       R"({"holder":"BOB","holderDisplayName":"Bob Stone"})"},
      {LockedByMeElsewhere{"Studio Mac"}, "Checked out by you on Studio Mac", "lockedByMeElsewhere",
       R"({"deviceName":"Studio Mac"})"},
      {MarkedForAdd{}, "Marked for add", "markedForAdd", "null"},
      {MarkedForDelete{}, "Marked for delete", "markedForDelete", "null"},
      {NotAdded{}, "Not added", "notAdded", "null"},
      {NamingIssue{"has an empty folder or file name"}, "Naming issue", "namingIssue",
       R"({"reason":"has an empty folder or file name"})"},
  };
  for (const auto& c : cases) {
    // For LockedByOther the holder is looked up among the users without regard to ASCII case: BOB
    // finds bob, the label shows Bob Stone, and the detail still keeps BOB as given.
    const auto r = executor::render_status(c.status, users);
    EXPECT_EQ(r.label, c.label);
    EXPECT_EQ(r.key, c.key);
    EXPECT_EQ(json::compact(r.detail), c.detail) << c.label;
  }
}

TEST(HolderDisplayName, FirstAsciiCaseInsensitiveMatch) {
  const struct {
    const char* users;
    const char* holder;
    // The first match decides even when it has no display name to offer: the bob without
    // displayName gives bob, not Late from the entry after it. The fallback is the holder text as
    // passed in. Entries that are not objects, such as 3, are passed over, and bobby does not
    // match bob.
    const char* display;
  } cases[] = {
      {R"([{"username": "bob", "displayName": "Bob Stone"}])", "BoB", "Bob Stone"},
      {R"([{"username": "\u00e9lo", "displayName": "Elo"}])", "\u00c9lo", "\u00c9lo"},  // non-ASCII case differs
      {R"([{"username": "\u00e9lo", "displayName": "Elo"}])", "\u00e9lo", "Elo"},
      {R"([{"username": "bob", "displayName": ""}, {"username": "bob", "displayName": "Late"}])", "bob", "bob"},
      {R"([{"username": "bob"}, {"username": "bob", "displayName": "Late"}])", "bob", "bob"},
      {R"([{"username": "bobby", "displayName": "B"}, 3, {"username": "bob", "displayName": "Bob"}])", "bob", "Bob"},
      {R"(null)", "bob", "bob"},
      {R"({"bob": "x"})", "bob", "bob"},
      {R"([])", "bob", "bob"},
  };
  for (const auto& c : cases) EXPECT_EQ(executor::holder_display_name(with_users(c.users), c.holder), c.display) << c.users;
  EXPECT_EQ(executor::holder_display_name(json::Value(nullptr), "bob"), "bob");
}

// Request shared by the tests below, its files set up for different outcomes. a.txt has base and
// local hash ha but server hash hb; dir/new.txt is listed for adding twice; gone.txt has a base
// entry and no local file; locked.psd is locked by another user on another device; x.log matches
// the ignore text; dir/b.bin has neither a local file nor a base entry. Absent and null fields
// exercise the defaults, and the link node and the extra member must leave no trace in the
// response.
const char* kFixture = R"({
  "depotTree": {"children": [
    {"name": "a.txt", "type": "file", "hash": "hb", "sizeBytes": 3, "headRevision": 2},
    {"name": "dir", "type": "folder", "children": [{"name": "b.bin", "type": "file", "sizeBytes": 10}]},
    {"name": "gone.txt", "type": "file", "hash": "ha", "headRevision": 1},
    {"name": "locked.psd", "type": "file", "hash": "ha", "headRevision": 4}
  ]},
  "localChildren": [
    {"name": "a.txt", "type": "file", "hash": "ha", "sizeBytes": 3, "modifiedMs": 17},
    {"name": "dir", "type": "folder", "children": [{"name": "new.txt", "type": "file"}, {"name": "l", "type": "link"}]},
    {"name": "locked.psd", "type": "file", "hash": "ha", "writable": null},
    {"name": "x.log", "type": "file", "hash": "hc", "sizeBytes": null}
  ],
  "locks": {"locked.psd": {"username": "BOB", "deviceId": "d9", "deviceName": "Bob's PC"}},
  "changelist": {"add": ["dir/new.txt", "dir/new.txt"], "del": [], "delFolders": []},
  "baseHashes": {"a.txt": "ha", "gone.txt": null},
  "me": {"username": "ann", "deviceId": "dev-1"},
  "ignoreText": "*.log\n",
  "users": [{"username": "bob", "displayName": "Bob Stone"}],
  "extra": true
})";

TEST(ComputeStatusDto, ExactResponseForASmallWorkspace) {
  auto inputs = StatusInputsDto::from_json(json::Value::parse(kFixture));
  ASSERT_TRUE(inputs) << inputs.error();
  // a.txt is outdated without changes because the local hash still equals the base while the
  // server's differs. gone.txt is both marked for delete and vanished: having a base entry is
  // enough, even with a null hash. dir/b.bin has none, so it shows up only under serverFiles. An
  // absent size becomes 0, whereas an absent hash or revision becomes null. Statuses write their
  // members alphabetically, but serverFiles entries use the order hash, sizeBytes, headRevision.
  const std::string expected =
      R"({"statuses":[)"
      R"({"detail":{"headRevision":2,"withChanges":false},"path":"a.txt","status":"outdated"},)"
      R"({"detail":null,"path":"dir/new.txt","status":"markedForAdd"},)"
      R"({"detail":null,"path":"gone.txt","status":"markedForDelete"},)"
      R"({"detail":{"holder":"BOB","holderDisplayName":"Bob Stone"},"path":"locked.psd","status":"lockedByOther"}],)"
      R"("serverFiles":{)"
      R"("a.txt":{"hash":"hb","sizeBytes":3,"headRevision":2},)"
      R"("dir/b.bin":{"hash":null,"sizeBytes":10,"headRevision":null},)"
      R"("gone.txt":{"hash":"ha","sizeBytes":0,"headRevision":1},)"
      R"("locked.psd":{"hash":"ha","sizeBytes":0,"headRevision":4}},)"
      R"("vanished":["gone.txt"]})";
  EXPECT_EQ(json::compact(compute_status_dto(std::move(*inputs)).to_json()), expected);

  // Reading from a value the caller gives away moves the depot tree and the users out of it.
  auto moved = StatusInputsDto::from_json(json::Value::parse(kFixture));
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_EQ(json::compact(compute_status_dto(std::move(*moved)).to_json()), expected);
  auto as_array = json::Value::array();
  const auto doc = json::Value::parse(kFixture);
  // In array form the members are taken by position, so this order is itself part of the contract
  // and must change together with the reader. extra has no position and is left out.
  for (const char* key : {"depotTree", "localChildren", "locks", "changelist", "baseHashes", "me", "ignoreText", "users"}) {
    as_array.push_back(doc[key]);
  }
  auto from_array = StatusInputsDto::from_json(std::move(as_array));
  ASSERT_TRUE(from_array) << from_array.error();
  EXPECT_EQ(json::compact(compute_status_dto(std::move(*from_array)).to_json()), expected);
}

TEST(ComputeStatusDto, NullDepotTreeMakesEveryLocalFileLocalOnly) {
  auto doc = json::Value::parse(kFixture);
  doc["depotTree"] = nullptr;
  // With the base hashes emptied as well, gone.txt is named by no input and leaves the response
  // altogether.
  doc["baseHashes"] = json::Value::object();
  auto inputs = StatusInputsDto::from_json(doc);
  ASSERT_TRUE(inputs) << inputs.error();
  // A lock counts even without a server file, so locked.psd stays locked by the other user while
  // a.txt becomes not added. The ignore text still keeps x.log out.
  EXPECT_EQ(json::compact(compute_status_dto(std::move(*inputs)).to_json()),
            R"({"statuses":[)"
            R"({"detail":null,"path":"a.txt","status":"notAdded"},)"
            R"({"detail":null,"path":"dir/new.txt","status":"markedForAdd"},)"
            R"({"detail":{"holder":"BOB","holderDisplayName":"Bob Stone"},"path":"locked.psd","status":"lockedByOther"}],)"
            R"("serverFiles":{},"vanished":[]})");
}

TEST(ComputeStatusDto, FilesUnderAnUnreadableFolderAreUnknownNotGone) {
  // The tree command sends a folder it could not list as "unreadable", without children: the files
  // below it may hold work nobody can see, so they are neither marked for delete nor vanished. A
  // sibling whose name merely begins with the folder's name is judged as usual.
  auto doc = json::Value::parse(kFixture);
  doc["depotTree"]["children"].push_back(json::Value::parse(R"({"name": "locked", "type": "folder", "children": [
      {"name": "a.txt", "type": "file", "hash": "h1", "headRevision": 3},
      {"name": "deep", "type": "folder", "children": [{"name": "b.txt", "type": "file", "hash": "h2"}]}]})"));
  doc["depotTree"]["children"].push_back(json::Value::parse(
      R"({"name": "lockedX", "type": "folder", "children": [{"name": "c.txt", "type": "file", "hash": "h3"}]})"));
  doc["localChildren"].push_back(json::Value::parse(R"({"name": "locked", "type": "folder", "unreadable": true})"));
  // h1 equals the server hash, while h0 below differs from the server's h2. In either case the
  // missing file must stay unjudged, because its folder could not be listed.
  doc["baseHashes"]["locked/a.txt"] = "h1";
  doc["baseHashes"]["locked/deep/b.txt"] = "h0";
  // Base and server agree here as for locked/a.txt, so only the folder differs. A plain prefix
  // test on "locked" would cover this file too; the match has to end at a path separator.
  doc["baseHashes"]["lockedX/c.txt"] = "h3";
  // The two files under locked/ are missing from statuses and vanished but remain in serverFiles,
  // as the depot tree still lists them. Paths sort by byte: '.' is 0x2E, '/' is 0x2F and 'X' is
  // 0x58, hence locked.psd, locked/a.txt, lockedX/c.txt.
  const std::string expected =
      R"({"statuses":[)"
      R"({"detail":{"headRevision":2,"withChanges":false},"path":"a.txt","status":"outdated"},)"
      R"({"detail":null,"path":"dir/new.txt","status":"markedForAdd"},)"
      R"({"detail":null,"path":"gone.txt","status":"markedForDelete"},)"
      R"({"detail":{"holder":"BOB","holderDisplayName":"Bob Stone"},"path":"locked.psd","status":"lockedByOther"},)"
      R"({"detail":null,"path":"lockedX/c.txt","status":"markedForDelete"}],)"
      R"("serverFiles":{)"
      R"("a.txt":{"hash":"hb","sizeBytes":3,"headRevision":2},)"
      R"("dir/b.bin":{"hash":null,"sizeBytes":10,"headRevision":null},)"
      R"("gone.txt":{"hash":"ha","sizeBytes":0,"headRevision":1},)"
      R"("locked.psd":{"hash":"ha","sizeBytes":0,"headRevision":4},)"
      R"("locked/a.txt":{"hash":"h1","sizeBytes":0,"headRevision":3},)"
      R"("locked/deep/b.txt":{"hash":"h2","sizeBytes":0,"headRevision":null},)"
      R"("lockedX/c.txt":{"hash":"h3","sizeBytes":0,"headRevision":null}},)"
      R"("vanished":["gone.txt","lockedX/c.txt"]})";
  auto inputs = StatusInputsDto::from_json(doc);
  ASSERT_TRUE(inputs) << inputs.error();
  EXPECT_EQ(json::compact(compute_status_dto(std::move(*inputs)).to_json()), expected);
  EXPECT_EQ(compute_status_text(doc.dump()), expected);
}

TEST(FlattenLocal, FilesWithDefaultsAndLaterNodesWin) {
  auto nodes = LocalNodeList::from_json(json::Value::parse(R"([
    {"name": "a", "type": "file", "hash": "h", "sizeBytes": 5, "writable": true},
    {"name": "d", "type": "folder", "children": [{"name": "b", "type": "file", "writable": false}]},
    {"name": "e", "type": "folder"},
    {"name": "a", "type": "file", "hash": "h2"}
  ])"));
  ASSERT_TRUE(nodes) << nodes.error();
  status::LocalFiles out;
  // An empty prefix gives paths without a leading slash. A later node with the same path replaces
  // the earlier one whole: a ends as h2 with size 0 and not writable, and the 5 and true of the
  // first node are not carried over. Folder e has no children and adds nothing.
  flatten_local(nodes->nodes, "", out);
  const status::LocalFiles expected = {
      {"a", status::LocalFile{"h2", 0, false}},
      {"d/b", status::LocalFile{std::nullopt, 0, false}},
  };
  EXPECT_EQ(out, expected);
  out.clear();
  flatten_local(nodes->nodes, "root", out);
  EXPECT_EQ(out.at("root/a"), (status::LocalFile{"h2", 0, false}));
  EXPECT_TRUE(out.contains("root/d/b"));
}

TEST(StatusInputsDto, RefusedWithTheReaderMessage) {
  const struct {
    const char* key;   // member replaced (or removed when value is null)
    // JSON text, so the string null is not the null pointer: it puts a JSON null in the member's
    // place, which gives a type error and not a missing field.
    const char* value;
    const char* error;
  } cases[] = {
      {"me", nullptr, "missing field `me`"},
      {"users", nullptr, "missing field `users`"},
      {"me", R"("ann")", "invalid type: string \"ann\", expected struct MeDto"},
      {"me", R"({"username": "ann"})", "missing field `deviceId`"},
      {"changelist", R"({"add": [], "del": []})", "missing field `delFolders`"},
      {"changelist", R"({"add": "x", "del": [], "delFolders": []})", "invalid type: string \"x\", expected a sequence"},
      {"localChildren", R"([{"type": "file"}])", "missing field `name`"},
      {"localChildren", R"([5])", "invalid type: integer `5`, expected struct LocalNodeDto"},
      {"localChildren", R"([{"name": "a", "type": "file", "sizeBytes": -1}])",
       "invalid value: integer `-1`, expected u64"},
      {"locks", R"({"p": {"username": "a", "deviceId": "b"}})", "missing field `deviceName`"},
      {"baseHashes", R"({"p": 5})", "invalid type: integer `5`, expected a string"},
      {"ignoreText", "null", "invalid type: null, expected a string"},
  };
  for (const auto& c : cases) {
    // Parsed afresh for each row, so that a member replaced in one row cannot cause the error seen
    // in the next.
    auto doc = json::Value::parse(kFixture);
    if (c.value) {
      doc[c.key] = json::Value::parse(c.value);
    } else {
      doc.erase(c.key);
    }
    const auto r = StatusInputsDto::from_json(doc);
    ASSERT_FALSE(r) << c.key;
    EXPECT_EQ(r.error(), c.error) << c.key;
  }
  EXPECT_EQ(StatusInputsDto::from_json(json::Value(nullptr)).error(),
            "invalid type: null, expected struct StatusInputsDto");
  auto missing_users = json::Value::parse(kFixture);
  missing_users.erase("users");
  // Giving the value away must report the missing member in the same words as reading from one the
  // caller keeps.
  EXPECT_EQ(StatusInputsDto::from_json(std::move(missing_users)).error(), "missing field `users`");
}

// The bridge through the generic reader and writer, which the text form must match byte for byte.
std::expected<std::string, std::string> through_values(std::string_view text) {
  // Parse errors and refused shapes both end up in the error string, so a single comparison of
  // results covers accepted and refused texts alike. The value and the inputs are moved on because
  // neither is used again.
  auto value = json::parse(text);
  if (!value) return std::unexpected(value.error());
  auto inputs = StatusInputsDto::from_json(std::move(*value));
  if (!inputs) return std::unexpected(inputs.error());
  return json::compact(compute_status_dto(std::move(*inputs)).to_json());
}

TEST(ComputeStatusText, SameBytesAsTheGenericPath) {
  // Each member given again after the fixture's own (the later one wins), as raw text.
  const struct {
    const char* key;
    // Pasted in unparsed: going through a parsed value first would merge members given twice in
    // one object and could settle spellings such as -0, 1.0 and 1e3 before the text reader saw
    // them. 18446744073709551615 is 2^64 - 1, the largest u64.
    const char* raw;
  } cases[] = {
      {"extra", "1"},
      {"depotTree", R"({"children": [
         {"name": "q\"uo\\te\u0001\u007f/é\u00e9", "type": "file", "hash": "h\u0000x", "sizeBytes": 18446744073709551615},
         {"name": "f", "type": "file", "hash": 5, "sizeBytes": 1.0, "headRevision": -3},
         {"name": "f", "name": "g", "type": "file", "hash": "a", "hash": "b", "sizeBytes": 0},
         {"name": 7, "type": "folder", "children": [{"name": "x", "type": "file"}]},
         {"name": "", "type": "folder", "children": [{"name": "y", "type": "file", "headRevision": 1e3}]},
         {"name": "n", "type": "link"}, {"type": 1}, 3, null, ["name", "file"],
         {"name": "d", "type": "folder", "children": {"name": "z"}}
       ]})"},
      {"depotTree", R"({"children": [{"name": "f", "type": "file", "sizeBytes": -0}]})"},
      {"depotTree", "null"},
      {"depotTree", "[1, 2]"},
      {"depotTree", R"({"children": 5})"},
      {"localChildren", R"([
         {"name": "q\"uo\\te\u0001\u007f/é\u00e9", "type": "file", "hash": "h", "sizeBytes": 4, "writable": true},
         {"name": "bad.", "type": "file", "sizeBytes": null, "writable": null, "hash": null},
         {"name": "d", "type": "folder", "children": null},
         {"name": "e", "type": "folder", "children": [{"name": "CON", "type": "file"}, {"name": "con", "type": "file"}]},
         {"name": "f", "type": "file", "children": [{"name": "i", "type": "file"}]},
         {"name": "w", "name": "v", "type": "file", "hash": "x", "hash": "y"}
       ])"},
      {"localChildren", R"([["arr.txt", "file", 3, null, "h", false]])"},
      {"localChildren", R"([
         {"name": "dir", "type": "folder", "unreadable": true, "children": [{"name": "in.txt", "type": "file"}]},
         {"name": "gone.txt", "type": "file", "unreadable": true},
         {"name": "locked.psd", "type": "folder", "unreadable": 1},
         {"name": "a.txt", "type": "folder", "unreadable": true, "unreadable": null}
       ])"},
      {"localChildren", R"([{"name": "a", "type": "file", "sizeBytes": -0}])"},
      {"localChildren", R"([{"name": "a", "type": "file", "sizeBytes": 1.5}])"},
      {"localChildren", R"([{"name": "a", "type": "other", "children": [{"name": "b"}]}])"},
      {"localChildren", R"([{"name": "a", "type": "file", "children": 4}])"},
      {"localChildren", R"([{"name": "a", "type": "file", "writable": 1}])"},
      {"locks", R"({"a.txt": {"username": "ann", "deviceId": "x", "deviceName": "Ann's \"Mac\""},
                    "dir/b.bin": {"username": "ANN", "deviceId": "dev-1", "deviceName": ""},
                    "a.txt": {"username": "zed", "deviceId": "x", "deviceName": "Z"}})"},
      {"locks", R"({"a.txt": ["bob", "d", "PC"]})"},
      {"locks", R"({"a.txt": {"username": "bob", "deviceId": "d"}})"},
      {"changelist", R"({"add": ["b", "a", "b"], "del": ["a.txt"], "delFolders": ["x"], "add": ["dir/new.txt"]})"},
      {"changelist", R"({"add": [], "del": [1], "delFolders": []})"},
      {"changelist", R"([[], [], []])"},
      {"baseHashes", R"({"a.txt": null, "locked.psd": "hz", "a.txt": "hb"})"},
      {"baseHashes", R"({"a.txt": 1})"},
      {"me", R"({"username": "BOB", "deviceId": "d9", "extra": [1, {"a": -1.5}]})"},
      {"me", R"(["bob", "d9"])"},
      {"me", R"({"username": "bob"})"},
      {"ignoreText", R"("!x.log\n*.txt\n")"},
      {"ignoreText", "5"},
      {"users", R"([{"username": "Bob", "displayName": "B \"S\"\u0002", "n": -5, "m": 1.25, "k": 18446744073709551615}])"},
      {"users", "7"},
  };
  const std::string fixture = kFixture;
  const std::string anchor = R"("extra": true)";
  // The same text read where it lies inside the request, as the dispatcher hands it over, the
  // answer written into the request's own memory.
  const auto in_place = [](const std::string& text) {
    const std::string head = R"({"inputs":)";
    std::string request = head + text + "}";
    // Reserve first and take the view afterwards, since growing the string can move its buffer and
    // leave an earlier view dangling. The reserved room keeps kReadAhead bytes past the request
    // inside the allocation.
    request.reserve(request.size() + json::kReadAhead);
    // The inputs start after the 10 bytes of head and stop before the closing brace. The second
    // argument is the room from their end to the end of the allocation: 100 bytes of text make a
    // request of 111 and a capacity of at least 111 + kReadAhead, which leaves at least 1 +
    // kReadAhead. Building the request anew on each call matters, because the answer may overwrite
    // it.
    return compute_status_text(std::string_view(request).substr(head.size(), text.size()),
                               request.capacity() - head.size() - text.size(), &request);
  };
  for (const auto& c : cases) {
    std::string text = fixture;
    // The new member lands right behind the fixture's last one, as in "extra": true, "ignoreText":
    // 5. The anchor must stay in the fixture word for word: if it were not found, find would
    // return npos and replace would throw.
    text.replace(text.find(anchor), anchor.size(), std::string(anchor) + ", \"" + c.key + "\": " + c.raw);
    EXPECT_EQ(compute_status_text(text), through_values(text)) << c.key << ": " << c.raw;
    EXPECT_EQ(in_place(text), through_values(text)) << c.key << ": " << c.raw;
  }
  // Refusals and other whole texts: the reader's own words.
  for (const std::string& text : {std::string(), std::string("{"), std::string("[1,]"), std::string("null"),
                                 std::string(R"({"me": 1})"), fixture + "x", "\xEF\xBB\xBF" + fixture,
                                 std::string("[") + R"({"children": []}, [], {}, {"add": [], "del": [], "delFolders": []},)"
                                     R"( {}, {"username": "a", "deviceId": "b"}, "", []])"}) {
    EXPECT_EQ(compute_status_text(text), through_values(text)) << text;
    EXPECT_EQ(in_place(text), through_values(text)) << text;
  }
  // Numbers beyond a double's range and raw NULs are refused in the reader's words, never thrown.
  const std::pair<std::string, std::string> refused[] = {
      {R"({"extra": 1e999})", "number out of range at line 1 column 15"},
      {R"({"extra": [-1e400]})", "number out of range at line 1 column 17"},
      {fixture + std::string(1, '\0'), "trailing characters at line " + std::to_string(std::ranges::count(fixture, '\n') + 1)},
  };
  for (const auto& [text, error] : refused) {
    const auto r = compute_status_text(text);
    ASSERT_FALSE(r) << text;
    // Only the start is compared, because the NUL row gives the line, one more than the newlines
    // in the fixture, and leaves the column open. The comparison below then holds the full message
    // to the generic path.
    EXPECT_TRUE(r.error().starts_with(error)) << r.error();
    EXPECT_EQ(r, through_values(text));
  }
}

}  // namespace
}  // namespace tessary::status_bridge
