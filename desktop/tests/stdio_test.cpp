// tessary-dispatch-stdio through a pipe: one line per call, channel lines before their answer,
// nothing else on its output, exit 0 once every call has answered.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "base/jsonio.hpp"
#include "files.hpp"
#include "state/crypto.hpp"
#include "test_server_trust.hpp"
#include "test_support.hpp"

namespace tessary::desktop::test {
namespace {

using tessary::test::ScopedConfigDir;
using tessary::test::TempDir;

// Feeds the program through a shell redirection and returns its output split into lines, without
// the newlines. The status is the raw value from std::system, so a caller must decode it with
// WIFEXITED and WEXITSTATUS before comparing it with an exit code.
std::vector<std::string> run_program(const TempDir& dir, const std::vector<std::string>& lines, int& status) {
  {
    // The enclosing block closes the stream and so flushes it before the program starts; otherwise
    // the program could read a cut-off input and miss the last calls.
    std::ofstream in(dir / "in.jsonl");
    for (const auto& l : lines) in << l << "\n";
  }
  const std::string cmd = std::string(TESSARY_DISPATCH_STDIO) + " < " + (dir / "in.jsonl").string() + " > " +
                          (dir / "out.jsonl").string();
  status = std::system(cmd.c_str());
  std::ifstream out(dir / "out.jsonl");
  std::vector<std::string> got;
  for (std::string l; std::getline(out, l);) got.push_back(l);
  return got;
}

TEST(DispatchStdio, AnswersEveryLineAndStreamsProgressFirst) {
  ScopedConfigDir config;
  TempDir dir, ws;
  testserver::Server server;
  auto store = std::make_shared<testserver::FileStore>();
  testserver::register_file_routes(server, store);
  store->put("a.txt", "alpha");
  const json::Value pull{
      {"id", 5},
      {"cmd", "pull_workspace_files"},
      {"args",
       {{"payload",
         {{"folderPath", ws.path().string()},
          {"files", {{{"path", "a.txt"}, {"url", server.url("/api/files/content?path=a.txt")}, {"hash", crypto::sha256_hex("alpha")}}}}}},
        {"onProgress", {{"channel", 11}}},
        {"pin", tessary::test::fingerprint_of(testserver::Pki::get().leaf)}}}};

  int status = -1;
  // Call 3 differs from a real command only in the case of its first letter, and call 4 gives an
  // integer where a string is due, so both must come back as errors under their own ids.
  const auto out = run_program(dir, {R"({"id":1,"cmd":"save_secret","args":{"account":"acc","value":"s3cret"}})",
                                     R"({"id":2,"cmd":"load_secret","args":{"account":"acc"}})",
                                     R"({"id":3,"cmd":"Save_secret","args":{}})",
                                     R"({"id":4,"cmd":"save_secret","args":{"account":"acc","value":5}})", pull.dump(),
                                     // Its cache save is handed to the pool while the program closes it.
                                     json::Value{{"id", 6}, {"cmd", "read_workspace_tree"},
                                                 {"args", {{"folderPath", ws.path().string()}, {"options", {{"hashes", true}}}}}}.dump()},
                               status);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);

  std::map<int, std::string> answers;
  int channel_lines = 0;
  for (const auto& line : out) {
    const auto v = json::Value::parse(line);
    if (v.contains("channel")) {
      EXPECT_EQ(v["channel"], 11);
      // Lines are visited in output order, so finding answer 5 in the map here means that a
      // channel line was written after it.
      EXPECT_FALSE(answers.contains(5)) << "progress after its answer";
      ++channel_lines;
      continue;
    }
    answers[v["id"].get<int>()] = line;
  }
  EXPECT_EQ(answers[1], R"({"id":1,"ok":true,"value":null})");
  EXPECT_EQ(answers[2], R"({"id":2,"ok":true,"value":"s3cret"})");
  EXPECT_EQ(answers[3], R"({"id":3,"ok":false,"error":"command Save_secret not found"})");
  EXPECT_EQ(answers[4],
            R"({"id":4,"ok":false,"error":"invalid argument `value` for command `save_secret`: invalid type: integer `5`, expected a string"})");
  // The map's operator[] would insert an empty string for a missing id and the parse below would
  // throw, so presence is asserted first.
  ASSERT_TRUE(answers.contains(5));
  EXPECT_TRUE(json::Value::parse(answers[5])["value"]["ok"].get<bool>()) << answers[5];
  EXPECT_GE(channel_lines, 1);
  ASSERT_TRUE(answers.contains(6));
  EXPECT_TRUE(json::Value::parse(answers[6])["value"]["ok"].get<bool>()) << answers[6];
  // Six calls give six answers, so three progress lines, for example, make nine lines. A stray
  // line or a second answer to one id breaks the sum.
  EXPECT_EQ(out.size(), 6u + channel_lines);
  // The secret itself appears only in the answer that asked for it.
  int mentions = 0;
  // The comparison adds 0 or 1, so this counts lines holding the secret, not occurrences.
  for (const auto& line : out) mentions += line.find("s3cret") != std::string::npos;
  EXPECT_EQ(mentions, 1);
}

}  // namespace
}  // namespace tessary::desktop::test
