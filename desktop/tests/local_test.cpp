// The local commands: workspace registry, tree, file operations, status, client state, device.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <thread>

#include "fake_shell.hpp"
#include "shims/tree_text.hpp"
#include "state/config.hpp"
#include "state/crypto.hpp"
#include "state/device_name.hpp"
#include "state/state_store.hpp"
#include "test_support.hpp"
#include "workspace/workspace.hpp"
#include "workspace/workspace_scan.hpp"

namespace tessary::desktop::test {
namespace {

using tessary::test::list_dir;
using tessary::test::read_raw;
using tessary::test::ScopedConfigDir;
using tessary::test::TempDir;
using tessary::test::write_raw;

// Puts the text inside a JSON string, so dump escapes its quotes. Even "not json" gives
// well-formed arguments, and the refusal then concerns the value itself.
std::string ws_args(const std::string& value) { return json::Value{{"value", value}}.dump(); }

TEST(Registry, LoadWithoutAFileCreatesNone) {
  // The directory is declared before the shell here and in the tests below, so the shell goes
  // first and its pool closes while the directory still exists.
  ScopedConfigDir config;
  FakeShell shell;
  EXPECT_EQ(text_of(shell.call("workspaces_load")), R"({"formatVersion":1,"activeProject":null,"workspaces":{}})");
  // Loading answers an empty registry without leaving a file behind.
  EXPECT_FALSE(std::filesystem::exists(config / "workspaces.json"));
}

TEST(Registry, SaveChecksTheTextAndNeverReplacesANewerFile) {
  ScopedConfigDir config;
  FakeShell shell;
  const std::string text =
      R"({"formatVersion":1,"extra":1,"workspaces":{"p2":{"name":"","folder":"/b","x":2},"p1":{"name":"One","folder":"/a"}}})";
  EXPECT_EQ(shell.call("workspaces_save", ws_args(text)).json, "null");
  // The registry comes back normalised: the unknown fields "extra" and "x" are gone, the missing
  // activeProject is null, and p1 precedes p2 although it was sent second. An empty name is kept;
  // only a missing one is refused below.
  EXPECT_EQ(text_of(shell.call("workspaces_load")),
            R"({"formatVersion":1,"activeProject":null,"workspaces":{"p1":{"name":"One","folder":"/a"},"p2":{"name":"","folder":"/b"}}})");
  // These bytes are the baseline: after the refused saves the file must still match them exactly.
  const std::string saved = read_raw(config / "workspaces.json");

  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      {R"({"formatVersion":2,"workspaces":{}})",
       "workspaces.json was written by a newer Tessary (format 2); update this program."},
      {R"({"workspaces":{}})", "missing field `formatVersion`"},
      {R"({"formatVersion":1})", "missing field `workspaces`"},
      {R"({"formatVersion":1,"workspaces":{"p":{"folder":"/a"}}})", "missing field `name`"},
  };
  for (const auto& c : cases) EXPECT_EQ(text_of(shell.call("workspaces_save", ws_args(c.text))), c.error) << c.text;
  EXPECT_FALSE(shell.call("workspaces_save", ws_args("not json")).ok);
  EXPECT_EQ(read_raw(config / "workspaces.json"), saved);

  // A registry a newer program wrote is kept, whatever this one sends.
  const std::string newer = R"({"formatVersion":3,"workspaces":{}})";
  write_raw(config / "workspaces.json", newer);
  // The text sent is valid format 1, so the refusal comes from the file on disk. The message names
  // format 3, the file's, where the first case above names the format of the text.
  EXPECT_EQ(text_of(shell.call("workspaces_save", ws_args(R"({"formatVersion":1,"workspaces":{}})"))),
            "workspaces.json was written by a newer Tessary (format 3); update this program.");
  EXPECT_EQ(read_raw(config / "workspaces.json"), newer);
}

// Fixture for the tree listings. The shell is the last member and so is destroyed first: its pool
// finishes before the workspace and cache folders go. The cache folder is set in the constructor,
// ahead of any call.
struct Tree : ::testing::Test {
  TempDir ws;
  TempDir cache;
  FakeShell shell;
  Tree() { shell.set_cache_dir(cache.path()); }

  Outgoing tree(std::string_view folder, std::optional<std::string> options_json = std::nullopt) {
    std::string args = json::Value{{"folderPath", folder}}.dump();
    // Options are spliced in as raw text so that a test can send any JSON, even of the wrong type.
    // The closing brace is cut off and put back: {"folderPath":"/w"} with {} becomes
    // {"folderPath":"/w","options":{}}. Without a value the key is absent, which is a different
    // input from an explicit null.
    if (options_json) args = args.substr(0, args.size() - 1) + ",\"options\":" + *options_json + "}";
    return shell.call("read_workspace_tree", args);
  }
  std::filesystem::path cache_file() const { return cache / "workspace-hash-cache-v1.json"; }
};

TEST_F(Tree, FolderChecksAnswerInTheFailureForm) {
  write_raw(ws / "f.txt", "x");
  // A path of blanks counts as none, but other paths are not trimmed: " /w" is looked up as it
  // stands and keeps its space in the message.
  EXPECT_EQ(tree("   ").json, R"({"ok":false,"error":"No folder path provided."})");
  EXPECT_EQ(tree(" /w").json, R"({"ok":false,"error":"Folder not found:  /w"})");
  EXPECT_EQ(parsed(tree((ws / "f.txt").string()))["error"], "Not a folder: " + (ws / "f.txt").string());
  // A wrongly typed option is an argument error, so the answer is a bare text and not an object
  // with ok and error. The number 1 is not accepted as true.
  EXPECT_EQ(text_of(tree(ws.path().string(), R"({"hashes":1})")),
            "invalid argument `options` for command `read_workspace_tree`: invalid type: integer `1`, expected a boolean");
}

TEST_F(Tree, OptionsWithoutHashesAgreeAndWriteNoCache) {
  write_raw(ws / "a/b.txt", "bee");
  std::vector<std::string> answers;
  // Four ways to ask for no hashes: no options, null, an empty object and an explicit false. Their
  // answers must be equal byte for byte.
  for (std::optional<std::string> o : {std::optional<std::string>(), std::optional<std::string>("null"),
                                       std::optional<std::string>("{}"), std::optional<std::string>(R"({"hashes":false})")}) {
    answers.push_back(tree(ws.path().string(), o).json);
  }
  for (const auto& a : answers) EXPECT_EQ(a, answers[0]);
  EXPECT_EQ(answers[0].find("\"hash\""), std::string::npos);
  // Work may still be in the pool after the answer, so the file's absence is checked only once the
  // pool is idle.
  shell.pool().wait_idle();
  EXPECT_FALSE(std::filesystem::exists(cache_file()));
  const auto top = parsed(tree(ws.path().string()));
  EXPECT_TRUE(top["ok"].get<bool>());
  EXPECT_TRUE(top["modifiedMs"].is_number());
}

TEST_F(Tree, HashesComeFromThePullsCacheAndAnUnchangedFolderWritesNothing) {
  write_raw(ws / "a/b.txt", "bee");
  write_raw(ws / "c.txt", "sea");
  // A pull recorded c.txt's hash in memory before the first listing of the run.
  struct stat st {};
  ASSERT_EQ(::stat((ws / "c.txt").c_str(), &st), 0);
  // The key is made from the path and the file's stat, so the stat has to follow the write. The
  // stored text is no real digest of "sea"; seeing it in the listing proves that the cache was
  // used and the file was not hashed.
  shell.hash_cache().insert(workspace::cache_key((ws / "c.txt").string(), st), "pulled-hash");

  const auto first = parsed(tree(ws.path().string(), R"({"hashes":true})"));
  shell.pool().wait_idle();
  ASSERT_TRUE(first["ok"].get<bool>());
  std::map<std::string, std::string> hashes;
  for (const auto& n : first["children"]) {
    // Only top-level files are gathered, so the map holds c.txt; b.txt sits inside folder a and is
    // checked through the cache file instead.
    if (n["type"] == "file") hashes[n["name"]] = n["hash"];
    EXPECT_TRUE(n["type"] != "file" || n.contains("writable"));
  }
  EXPECT_EQ(hashes["c.txt"], "pulled-hash");
  ASSERT_TRUE(std::filesystem::exists(cache_file()));
  EXPECT_NE(read_raw(cache_file()).find("pulled-hash"), std::string::npos);
  // Nothing was recorded for b.txt, so its hash had to be computed from its content, and it is
  // saved beside the pulled one.
  EXPECT_NE(read_raw(cache_file()).find(crypto::sha256_hex("bee")), std::string::npos);

  // With the file removed, any later write would show. The second listing finds both hashes in
  // memory, has nothing new to save and must not bring the file back.
  std::filesystem::remove(cache_file());
  tree(ws.path().string(), R"({"hashes":true})");
  shell.pool().wait_idle();
  EXPECT_FALSE(std::filesystem::exists(cache_file()));
}

TEST_F(Tree, UnreadableFoldersAreNeverEmpty) {
  write_raw(ws / "open/x.txt", "x");
  write_raw(ws / "shut/y.txt", "y");
  const std::string root = ws.path().string();
  // Listed by an unprivileged user, so the permission bits apply.
  auto listing = [&] {
    // The callback's number carries the outcome: 0 when the listing is as expected, 2 when the
    // root itself is reported as unreadable, and 1 for anything else. Root would pass the
    // permission checks and see every folder as readable.
    return tessary::test::run_unprivileged([&] {
      FakeShell inner;
      const auto out = inner.call("read_workspace_tree", json::Value{{"folderPath", root}}.dump());
      const auto listed = parsed(out);
      if (!listed["ok"].get<bool>()) return out.json == R"({"ok":false,"error":"Folder could not be read: )" + root + "\"}" ? 2 : 1;
      bool ok = true;
      for (const auto& n : listed["children"]) {
        if (n["name"] == "shut") ok = ok && n["unreadable"] == true && !n.contains("children");
        if (n["name"] == "open") ok = ok && !n.contains("unreadable") && n["children"].size() == 1;
      }
      return ok ? 0 : 1;
    });
  };
  ::chmod(ws.path().c_str(), 0755);
  ::chmod((ws / "open").c_str(), 0755);
  ::chmod((ws / "shut").c_str(), 0);
  // Mode 0 on "shut" must show as an unreadable flag with no children key. An empty children list
  // would look like a folder whose files are gone.
  EXPECT_EQ(listing(), 0);
  ::chmod(ws.path().c_str(), 0111);
  // Mode 0111 allows passing through the root but not listing it, so the folder exists and the
  // whole call fails. The modes are put back afterwards so that the folders can be listed and
  // emptied again.
  EXPECT_EQ(listing(), 2);
  ::chmod(ws.path().c_str(), 0755);
  ::chmod((ws / "shut").c_str(), 0755);
}

TEST(Files, DeleteWritableCreateAndImport) {
  TempDir ws, outside;
  FakeShell shell;
  const std::string root = ws.path().string();
  write_raw(ws / "ro.txt", "r");
  ::chmod((ws / "ro.txt").c_str(), 0444);
  write_raw(ws / "d/inner.txt", "i");
  write_raw(outside / "keep.txt", "k");

  auto del = [&](json::Value payload) { return shell.call("delete_workspace_files", json::Value{{"payload", payload}}.dump()).json; };
  // With a blank folder nothing is deleted, and the failed list names the paths only: "d" was
  // asked for too but is not in it.
  EXPECT_EQ(del({{"folderPath", " "}, {"paths", {"ro.txt"}}, {"folders", {"d"}}}), R"({"ok":false,"failed":["ro.txt"]})");
  EXPECT_TRUE(std::filesystem::exists(ws / "ro.txt"));
  // A read-only file is deleted, and names that are already gone ("gone.txt", "nope") count as
  // done. Paths that leave the workspace fail, and so does ".", the workspace itself. Failures
  // keep the order of the request, paths before folders, and do not stop the rest: "d" goes
  // although "." failed before it.
  EXPECT_EQ(del({{"folderPath", root}, {"paths", {"ro.txt", "gone.txt", "../x"}}, {"folders", {".", "../" + outside.path().filename().string(), "d", "nope"}}}),
            R"({"ok":false,"failed":["../x",".","../)" + outside.path().filename().string() + R"("]})");
  EXPECT_FALSE(std::filesystem::exists(ws / "ro.txt"));
  EXPECT_FALSE(std::filesystem::exists(ws / "d"));
  EXPECT_TRUE(std::filesystem::exists(outside / "keep.txt"));

  write_raw(ws / "w.txt", "w");
  auto writable = [&](json::Value payload) { return shell.call("set_workspace_writable", json::Value{{"payload", payload}}.dump()).json; };
  // Without a "writable" key the files become read-only, hence 0444. Unlike in a delete, a missing
  // file is a failure here, yet w.txt is still changed.
  EXPECT_EQ(writable({{"folderPath", root}, {"paths", {"w.txt", "missing.txt"}}}), R"({"ok":false,"failed":["missing.txt"]})");
  EXPECT_EQ(tessary::test::mode_of(ws / "w.txt"), 0444u);
  EXPECT_EQ(writable({{"folderPath", root}, {"paths", {"w.txt"}}, {"writable", true}}), R"({"ok":true,"failed":[]})");
  EXPECT_EQ(tessary::test::mode_of(ws / "w.txt"), 0644u);

  auto create = [&](std::string rel) {
    return parsed(shell.call("create_workspace_folder", json::Value{{"payload", {{"folderPath", root}, {"relPath", rel}}}}.dump()));
  };
  // Only the last part of the path is created: "a" does not exist, so "a/b" is refused and "a" is
  // not made on the way.
  EXPECT_EQ(create("a/b")["error"], "The containing folder no longer exists.");
  EXPECT_EQ(create("../up")["error"], "Invalid folder name.");
  EXPECT_EQ(create("w.txt")["error"], "An item named \"w.txt\" already exists here.");
  EXPECT_EQ(create("new").dump(), R"({"ok":true})");

  auto import = [&](bool probe) {
    return parsed(shell.call("import_workspace_paths",
                             json::Value{{"payload", {{"folderPath", root}, {"destRel", "new"}, {"sources", {(outside / "keep.txt").string(), (ws / "w.txt").string()}}, {"probe", probe}}}}.dump()));
  };
  // A probe reports without copying. w.txt already lies in the workspace and is skipped; keep.txt
  // has no namesake in "new" yet, so there is no collision. The real import then copies it, and
  // the same probe afterwards reports it as a collision.
  EXPECT_EQ(import(true).dump(), R"({"collisions":[],"copied":[],"errors":[],"ok":true,"skipped":["w.txt"]})");
  EXPECT_EQ(import(false)["copied"], json::Value({"new/keep.txt"}));
  EXPECT_EQ(import(true)["collisions"], json::Value({"keep.txt"}));
}

TEST(Status, InputsAreReadAsTextAndAnswersAreStable) {
  FakeShell shell;
  // Kept as raw text, so that it can be spliced into the arguments and cut below. The depot holds
  // only a.txt and the local side only b.txt.
  const std::string inputs =
      R"({"depotTree":{"children":[{"name":"a.txt","type":"file","hash":"h1","sizeBytes":1,"headRevision":2}]},)"
      R"("localChildren":[{"name":"b.txt","type":"file","sizeBytes":1,"hash":"h2"}],"locks":{},)"
      R"("changelist":{"add":[],"del":[],"delFolders":[]},"baseHashes":{},"me":{"username":"ann","deviceId":"d"},)"
      R"("ignoreText":"","users":[]})";
  const auto first = shell.call("compute_status", R"({"inputs":)" + inputs + "}");
  ASSERT_TRUE(first.ok) << first.json;
  // The same inputs must give the same bytes, not merely equal JSON.
  EXPECT_EQ(first.json, shell.call("compute_status", R"({"inputs":)" + inputs + "}").json);
  const auto out = parsed(first);
  // Only the local b.txt gets a status; a.txt, known to the depot alone, appears in serverFiles.
  ASSERT_EQ(out["statuses"].size(), 1u);
  EXPECT_EQ(out["statuses"][0]["path"], "b.txt");
  EXPECT_TRUE(out["serverFiles"].contains("a.txt"));

  std::string without_users = inputs;
  // The cut text ,"users":[] is 11 characters long and is the last field, so removing it with its
  // comma leaves valid JSON.
  without_users.replace(without_users.find(R"(,"users":[])"), 11, "");
  const auto refused = shell.call("compute_status", R"({"inputs":)" + without_users + "}");
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(text_of(refused), "invalid argument `inputs` for command `compute_status`: missing field `users`");
  EXPECT_FALSE(shell.call("compute_status", R"({"inputs":null})").ok);
  // A null "users" is accepted where a missing one is refused, and a depot tree without children
  // counts as empty.
  EXPECT_EQ(shell.call("compute_status",
                       R"({"inputs":{"depotTree":{},"localChildren":[],"locks":{},"changelist":{"add":[],"del":[],"delFolders":[]},"baseHashes":{},"me":{"username":"","deviceId":""},"ignoreText":"","users":null}})")
                .json,
            R"({"statuses":[],"serverFiles":{},"vanished":[]})");
}

TEST(ClientState, RecordsRoundTripExactly) {
  ScopedConfigDir config;
  FakeShell shell;
  // An unknown key answers JSON null, which differs from the empty string that a saved empty
  // record gives back in the loop.
  EXPECT_EQ(shell.call("load_client_state", R"({"key":"changelist::p::ann::/w"})").json, "null");
  // Values are opaque text: they need not be JSON, and the trailing newline has to survive. Each
  // save replaces the one before under the same key, so the last value is the one found on disk
  // below.
  for (std::string value : {"", "not json", "{\"add\":[]}\n"}) {
    EXPECT_EQ(shell.call("save_client_state", json::Value{{"key", "k"}, {"value", value}}.dump()).json, "null");
    EXPECT_EQ(text_of(shell.call("load_client_state", R"({"key":"k"})")), value);
  }
  // Keys differ by case: "K" must not find the record of "k".
  EXPECT_EQ(shell.call("load_client_state", R"({"key":"K"})").json, "null");
  EXPECT_EQ(read_raw(state_store::state_file_path(config.dirs(), "k")), "{\"add\":[]}\n");
  // Three saves under one key leave one file, and the failed loads have created none.
  EXPECT_EQ(list_dir(config / "client-state").size(), 1u);

  // The bytes are written directly, since they are not valid UTF-8. Loading must fail rather than
  // return altered text.
  write_raw(state_store::state_file_path(config.dirs(), "bad"), "\xff\xfe");
  const auto bad = shell.call("load_client_state", R"({"key":"bad"})");
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(text_of(bad), "stream did not contain valid UTF-8");
}

TEST(DeviceIdentity, TheStoredIdentityWinsOverFallbacks) {
  ScopedConfigDir config;
  FakeShell shell;
  const auto made = parsed(shell.call("get_device_identity"));
  // 36 characters is the length of a UUID written with its hyphens.
  EXPECT_EQ(made["deviceId"].get<std::string>().size(), 36u);
  EXPECT_EQ(made["deviceName"], config::get_device_name());
  const auto again = shell.call("get_device_identity", R"({"fallbackId":"other","fallbackName":"Other"})");
  EXPECT_EQ(parsed(again), made);
  // Position 2 comes right after the opening brace and quote, so deviceId is the first key. This
  // is checked on the raw text because comparing parsed values would not show the order.
  EXPECT_EQ(again.json.find("deviceId"), 2u);

  // From here the same shell works against a directory without a device.json, so the identity
  // stored earlier no longer applies and the fallback id is taken. A null fallback name gives the
  // device's own name.
  ScopedConfigDir fresh;
  EXPECT_EQ(shell.call("get_device_identity", R"({"fallbackId":"seed","fallbackName":null})").json,
            R"({"deviceId":"seed","deviceName":")" + config::get_device_name() + "\"}");
  // A file of a newer format is an error, not a missing identity: no new one is made up in its
  // place.
  write_raw(fresh / "device.json", R"({"formatVersion":2,"deviceId":"x","deviceName":"y"})");
  EXPECT_EQ(text_of(shell.call("get_device_identity")),
            "device.json was written by a newer Tessary (format 2); update this program.");
}

// A NUL inside a path would end the name there for the system ("a\0/b" would make folder "a"):
// every command that takes paths refuses it as an unreadable argument and touches nothing.
TEST(PathArguments, ANulInAnyPathIsRefusedBeforeAnythingHappens) {
  ScopedConfigDir config;
  TempDir ws, outside;
  FakeShell shell;
  const std::string root = ws.path().string();
  // The length is given because a string built from the bare literal would end at the NUL and be
  // empty.
  const std::string nul("\0", 1);
  // The file is named "a" on purpose: cut at the NUL, "a\0b" would become "a", so a delete or mode
  // change that got through would hit this file.
  write_raw(ws / "a", "keep");
  write_raw(outside / "src.txt", "s");
  const auto mode = tessary::test::mode_of(ws / "a");
  const std::string url = "https://127.0.0.1:1/api/files/content?path=a";
  // Each case holds one path with a NUL, and key is the top-level argument the message has to
  // blame: "ctx" for the console command, "payload" for the others.
  const struct {
    const char* command;
    json::Value args;
    const char* key;
  } cases[] = {
      {"create_workspace_folder", {{"payload", {{"folderPath", root}, {"relPath", "a" + nul + "/b"}}}}, "payload"},
      {"create_workspace_folder", {{"payload", {{"folderPath", root + nul + "/x"}, {"relPath", "b"}}}}, "payload"},
      {"delete_workspace_files", {{"payload", {{"folderPath", root}, {"paths", {"a" + nul + "b"}}}}}, "payload"},
      {"delete_workspace_files", {{"payload", {{"folderPath", root}, {"paths", json::Value::array()}, {"folders", {"a" + nul + "/c"}}}}}, "payload"},
      {"set_workspace_writable", {{"payload", {{"folderPath", root}, {"paths", {"a" + nul + "x"}}, {"writable", true}}}}, "payload"},
      {"import_workspace_paths", {{"payload", {{"folderPath", root}, {"destRel", "d" + nul + "e"}, {"sources", {(outside / "src.txt").string()}}}}}, "payload"},
      {"import_workspace_paths", {{"payload", {{"folderPath", root}, {"sources", {(outside / "src.txt").string() + nul + "x"}}}}}, "payload"},
      {"pull_workspace_files", {{"payload", {{"folderPath", root + nul + "/x"}, {"files", json::Value::array({{{"path", "a"}, {"url", url}}})}}}, {"onProgress", {{"channel", 1}}}}, "payload"},
      {"pull_workspace_files", {{"payload", {{"folderPath", root}, {"files", json::Value::array({{{"path", "n" + nul + "/a"}, {"url", url}}})}}}, {"onProgress", {{"channel", 1}}}}, "payload"},
      {"upload_workspace_files", {{"payload", {{"folderPath", root}, {"files", json::Value::array({{{"path", "a" + nul + "b"}, {"url", url}}})}}}, {"onProgress", {{"channel", 1}}}}, "payload"},
      {"run_console_command", {{"line", "status"}, {"ctx", {{"server", "http://127.0.0.1:1"}, {"token", "t"}, {"username", "u"}, {"deviceId", "d"}, {"deviceName", "n"}, {"workspacePath", root + nul + "/x"}}}}, "ctx"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    const auto answer = shell.call(c.command, c.args.dump());
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(text_of(answer), std::string("invalid argument `") + c.key + "` for command `" + c.command +
                                   "`: a path may not hold a NUL character");
    // Checked after every case, so the case that did harm is the one reported: a created or
    // deleted entry changes the list, a write changes the content, and a permission change shows
    // in the mode.
    EXPECT_EQ(list_dir(ws.path()), std::vector<std::string>{"a"});
    EXPECT_EQ(read_raw(ws / "a"), "keep");
    EXPECT_EQ(tessary::test::mode_of(ws / "a"), mode);
  }
  // The console case carries a server and a token, and its refusal must come before any session is
  // stored.
  EXPECT_FALSE(std::filesystem::exists(config / "session.json"));
}

// The page may ask several times at once on a fresh installation: every answer is the one
// identity device.json keeps.
TEST(DeviceIdentity, TwelveFirstCallsAtOnceAnswerOneIdentity) {
  ScopedConfigDir config;
  FakeShell shell;
  std::vector<std::uint64_t> calls;
  // start does not wait for the answer, so the calls can overlap. All are started before the first
  // wait; waiting inside this loop would run them one after another.
  for (int i = 0; i < 12; ++i) calls.push_back(*shell.start("get_device_identity", "{}"));
  std::set<std::string> ids;
  // wait looks an answer up by its id, so the order in which the calls finish does not matter.
  for (auto id : calls) ids.insert(parsed(shell.wait(id))["deviceId"].get<std::string>());
  ASSERT_EQ(ids.size(), 1u);
  EXPECT_EQ(parsed(shell.call("get_device_identity"))["deviceId"], *ids.begin());
  // The directory holds device.json and nothing else, so no temporary file of a losing call stays
  // behind.
  EXPECT_EQ(list_dir(config.path()), std::vector<std::string>{"device.json"});
}

}  // namespace
}  // namespace tessary::desktop::test

namespace tessary::desktop::test {
namespace {

// The tree is written to text by two routes, directly and through a JSON value, and the bytes must
// agree. The nodes gather the inputs where two writers would most easily differ.
TEST(TreeText, WritesTheSameBytesAsTheJsonWriter) {
  using workspace::TreeNode;
  // The name mixes characters that JSON must escape (quote, backslash, newline, tab, a control
  // byte) with DEL and multi-byte letters; the time has a fraction.
  TreeNode file{"q\"uo\\te\n\x01\x7f tab\t Ωμέγα", false, 12, 1700000000123.4567, std::nullopt, "ab12", true};
  // The byte 0xff is not valid UTF-8, so both writers must treat bad input alike. The absent
  // optionals test which keys are left out.
  TreeNode bare{"bad \xff name", false, 0, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  // The size is the largest 64-bit unsigned value, which would turn into -1 if it passed through a
  // signed type. The time 1e21 tests how large doubles are written.
  TreeNode big{"big", false, 18446744073709551615ull, 1e21, std::nullopt, std::nullopt, false};
  TreeNode folder{"dir", true, std::nullopt, 0.5, std::vector<TreeNode>{file, bare}, std::nullopt, std::nullopt};
  // A child list that is present but empty is not the same as nullopt: the first belongs to an
  // empty folder, the second to a node without children.
  TreeNode empty{"empty", true, std::nullopt, 1.0, std::vector<TreeNode>{}, std::nullopt, std::nullopt};
  const std::vector<TreeNode> nodes{folder, file, big, empty};
  std::string text;
  shims::append_tree_json(text, nodes);
  EXPECT_EQ(text, json::compact(workspace::to_json(nodes)));
}

}  // namespace
}  // namespace tessary::desktop::test
