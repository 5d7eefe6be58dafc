// The page's transfers: trust before any connection, one pull per folder, progress on the page's
// channel before the answer, and the pull's hashes in the run's cache.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <thread>

#include "fake_shell.hpp"
#include "files.hpp"
#include "state/crypto.hpp"
#include "test_server_trust.hpp"
#include "test_support.hpp"
#include "workspace/workspace_scan.hpp"

namespace tessary::desktop::test {
namespace {

using tessary::test::read_raw;
using tessary::test::ScopedConfigDir;
using tessary::test::TempDir;

// Members are destroyed in reverse order, so the shell goes first, while the folders, the store
// and the server that its calls use still exist. Keep it declared after them.
struct Transfers : ::testing::Test {
  ScopedConfigDir config;
  testserver::Server server;
  std::shared_ptr<testserver::FileStore> store = std::make_shared<testserver::FileStore>();
  TempDir ws;
  TempDir cache;
  FakeShell shell;
  std::string pin = tessary::test::fingerprint_of(testserver::Pki::get().leaf);

  Transfers() {
    testserver::register_file_routes(server, store);
    shell.set_cache_dir(cache.path());
  }

  // Puts the bytes on the server and returns the matching entry for a pull, so hash and size agree
  // with what will be served. The path goes into the URL unescaped, so use names that need no
  // escaping.
  json::Value file(const std::string& path, const std::string& bytes) {
    store->put(path, bytes);
    return {{"path", path},
            {"url", server.url("/api/files/content?path=" + path)},
            {"hash", crypto::sha256_hex(bytes)},
            {"sizeBytes", bytes.size()}};
  }

  // With nullopt the "pin" key is left out altogether, which makes the command look for trust on
  // record instead.
  std::string pull_args(const std::filesystem::path& folder, json::Value files, std::uint64_t channel,
                        std::optional<std::string> with_pin) {
    json::Value args{{"payload", {{"folderPath", folder.string()}, {"files", std::move(files)}}},
                     {"onProgress", {{"channel", channel}}}};
    if (with_pin) args["pin"] = *with_pin;
    return args.dump();
  }
};

TEST_F(Transfers, AnUntrustedPullMakesTheFolderAndNothingElse) {
  const auto target = ws / "new/deep";
  // The fixture records no trust and no pin is passed, so the pull has to stop before it connects;
  // the connection count below proves that it did.
  const auto out = shell.call("pull_workspace_files", pull_args(target, {file("a.txt", "a")}, 1, std::nullopt));
  EXPECT_EQ(out.json,
            R"({"ok":false,"changed":[],"created":[],"dirsCreated":[],"errors":[{"path":"","error":"server not trusted"}]})");
  EXPECT_TRUE(std::filesystem::is_directory(target));
  EXPECT_TRUE(tessary::test::list_dir(target).empty());
  EXPECT_EQ(server.accepted_connections(), 0u);
  // Nothing to resolve trust from.
  EXPECT_EQ(parsed(shell.call("pull_workspace_files", pull_args(ws.path(), json::Value::array(), 1, pin)))["errors"][0]["error"],
            "server not trusted");
  // A folder of blanks also fails, but with an empty error list, unlike the untrusted case above.
  EXPECT_EQ(shell.call("pull_workspace_files", pull_args("  ", {file("a.txt", "a")}, 1, pin)).json,
            R"({"ok":false,"changed":[],"created":[],"dirsCreated":[],"errors":[]})");
  json::Value upload{{"payload", {{"folderPath", ws.path().string()}, {"files", json::Value::array()}}},
                     {"onProgress", {{"channel", 2}}}};
  EXPECT_EQ(shell.call("upload_workspace_files", upload.dump()).json, R"({"ok":false,"results":[]})");
  EXPECT_EQ(text_of(shell.call("pull_workspace_files",
                               json::Value{{"payload", {{"folderPath", "/x"}, {"files", json::Value::array()}}},
                                           {"onProgress", 3}}.dump())),
            "invalid argument `onProgress` for command `pull_workspace_files`: invalid type: integer `3`, expected a channel");
}

TEST_F(Transfers, ProgressPrecedesTheAnswerAndThePullsHashesWinTheFirstLoad) {
  const std::string bytes = "pulled bytes";
  const auto id = shell.start("pull_workspace_files", pull_args(ws.path(), {file("d/a.txt", bytes), file("b.txt", "b")}, 9, pin));
  const auto out = shell.wait(*id);
  EXPECT_EQ(parsed(out)["changed"], json::Value({"d/a.txt", "b.txt"})) << out.json;
  EXPECT_EQ(read_raw(ws / "d/a.txt"), bytes);

  const auto outbox = shell.outbox();
  bool answered = false;
  std::size_t messages = 0;
  // The outbox keeps answers and messages in one sequence. The id of an answer is the call's and
  // the id of a message is the channel's, so is_answer must be tested along with the number.
  for (const auto& item : outbox) {
    if (item.is_answer && item.id == *id) answered = true;
    if (!item.is_answer && item.id == 9) {
      ++messages;
      EXPECT_FALSE(answered) << "progress after the answer";
      const auto& i_json = item.json;
      std::vector<std::string> keys;
      // json::Value would sort the keys; the ordered type keeps them as sent, which lets the next
      // check cover their order too.
      const auto message = json::Ordered::parse(i_json);
      for (const auto& [k, v] : message.items()) keys.push_back(k);
      EXPECT_EQ(keys, (std::vector<std::string>{"kind", "path", "done", "total", "bytesDone", "bytesTotal"}));
      EXPECT_EQ(message["kind"], "pull");
    }
  }
  EXPECT_GE(messages, 2u);

  // A cache file from an earlier run holds another hash for the same key: what the pull recorded
  // in memory is newer and wins on the first load.
  struct stat st {};
  // The cache key is built from the path and the file's stat data, so it can be computed only once
  // the pull has written the file.
  ASSERT_EQ(::stat((ws / "d/a.txt").c_str(), &st), 0);
  const std::string key = workspace::cache_key((ws / "d/a.txt").string(), st);
  // The stale file must be in place before read_workspace_tree, the call that triggers the first
  // load. If the file won, the hash below would be "stale".
  tessary::test::write_raw(cache / "workspace-hash-cache-v1.json", json::Value{{key, "stale"}}.dump());
  const auto tree = parsed(shell.call("read_workspace_tree",
                                      json::Value{{"folderPath", ws.path().string()}, {"options", {{"hashes", true}}}}.dump()));
  for (const auto& n : tree["children"]) {
    if (n["name"] == "d") EXPECT_EQ(n["children"][0]["hash"], crypto::sha256_hex(bytes));
  }
}

TEST_F(Transfers, ASecondPullWaitsForNothingAndAStatusCallOvertakesAStalledPull) {
  // The fault keeps this download open long enough for the two calls below to run while the first
  // pull is still going.
  store->inject("slow.txt", testserver::Fault::Stall, "1500");
  const auto slow = shell.start("pull_workspace_files", pull_args(ws.path(), {file("slow.txt", "s")}, 1, pin));
  // The first pull holds the folder once it has connected.
  for (int i = 0; i < 500 && server.accepted_connections() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const auto second = shell.call("pull_workspace_files", pull_args(ws.path(), {file("b.txt", "b")}, 2, pin));
  EXPECT_EQ(parsed(second)["errors"], json::Value::parse(R"([{"path":"","error":"A pull is already running for this workspace."}])"));

  const auto status = shell.start(
      "compute_status",
      R"({"inputs":{"depotTree":{},"localChildren":[],"locks":{},"changelist":{"add":[],"del":[],"delFolders":[]},"baseHashes":{},"me":{"username":"","deviceId":""},"ignoreText":"","users":[]}})");
  shell.wait(*status);
  // The status call was started later and has finished, yet the pull is still unanswered, so the
  // one did not queue behind the other.
  EXPECT_FALSE(shell.answered(*slow));
  // The stalled pull must still succeed: the refused second one has not disturbed it.
  EXPECT_TRUE(parsed(shell.wait(*slow))["ok"].get<bool>());
}

TEST_F(Transfers, APullWhoseChannelClosedStillAnswers) {
  // Closed before the pull starts, so each progress message meets a closed channel; the call must
  // still succeed, with nothing recorded for channel 4.
  shell.close_channel(4);
  const auto out = shell.call("pull_workspace_files", pull_args(ws.path(), {file("a.txt", "a")}, 4, pin));
  EXPECT_TRUE(parsed(out)["ok"].get<bool>()) << out.json;
  EXPECT_TRUE(shell.messages(4).empty());
}

TEST_F(Transfers, UploadsAnswerOneOutcomePerFile) {
  tessary::test::write_raw(ws / "up.txt", "up");
  // The second file does not exist on disk and its entry gives no size, so one upload works and
  // one fails in the same call.
  json::Value files = {{{"path", "up.txt"}, {"url", server.url("/api/files/upload")}, {"sizeBytes", 2}},
                       {{"path", "missing.txt"}, {"url", server.url("/api/files/upload")}}};
  json::Value args{{"payload", {{"folderPath", ws.path().string()}, {"files", files}}},
                   {"onProgress", {{"channel", 5}}},
                   {"pin", pin}};
  const auto out = parsed(shell.call("upload_workspace_files", args.dump()));
  // One failed file makes the whole answer not ok, although the first file's result still carries
  // its hash and size.
  EXPECT_FALSE(out["ok"].get<bool>());
  // A fatal check, because the lines below index both results. They come in the order of the
  // request.
  ASSERT_EQ(out["results"].size(), 2u);
  EXPECT_EQ(out["results"][0]["hash"], crypto::sha256_hex("up"));
  EXPECT_EQ(out["results"][0]["sizeBytes"], 2);
  EXPECT_FALSE(out["results"][1].contains("hash"));
  EXPECT_TRUE(out["results"][1].contains("error"));
  ASSERT_FALSE(shell.messages(5).empty());
  EXPECT_EQ(json::Value::parse(shell.messages(5)[0])["kind"], "upload");
}

}  // namespace
}  // namespace tessary::desktop::test
