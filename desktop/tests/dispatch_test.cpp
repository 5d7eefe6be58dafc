// Dispatch by exact name, argument refusals, the synchronous commands and exactly one answer.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <vector>

#include "args.hpp"
#include "fake_shell.hpp"
#include "state/device_name.hpp"
#include "test_support.hpp"

namespace tessary::desktop::test {
namespace {

using tessary::test::ScopedConfigDir;
using tessary::test::TempDir;

// Near misses in case, spacing and length must not start anything. The digit strings are 9, 10, 18
// and 21 characters long, lengths that no command name listed in the last test of this file has,
// so they cover a lookup that branches on length.
TEST(Dispatch, OnlyExactNamesAreCommands) {
  FakeShell shell;
  for (const char* name : {"Save_secret", "save_secret ", " save_secret", "save_secre", "123456789", "1234567890",
                           "123456789012345678", "123456789012345678901", "pins", "", "get_device_name_"}) {
    EXPECT_FALSE(shell.start(name, "{}")) << name;
  }
  // An unknown name leaves no answer behind; the refusal shows only in what start returns.
  EXPECT_TRUE(shell.outbox().empty());
  EXPECT_TRUE(is_command("get_device_name"));
  EXPECT_TRUE(is_synchronous("save_secret"));
  EXPECT_FALSE(is_synchronous("pins_all"));
  EXPECT_EQ(not_found_text("Save_secret"), "command Save_secret not found");
}

// Checks answered() before wait(), because waiting would hide an answer that came late. The
// surplus keys in both calls show that unknown arguments are ignored.
TEST(Dispatch, SynchronousCommandsAnswerBeforeReturning) {
  ScopedConfigDir config;
  FakeShell shell;
  auto id = shell.start("get_device_name", R"({"ignored":1})");
  ASSERT_TRUE(id);
  ASSERT_TRUE(shell.answered(*id));
  EXPECT_EQ(text_of(shell.wait(*id)), config::get_device_name());

  auto saved = shell.start("save_secret", R"({"account":"h|@ann","value":"first","extra":[1]})");
  ASSERT_TRUE(saved && shell.answered(*saved));
  EXPECT_EQ(shell.wait(*saved).json, "null");
}

TEST(Dispatch, UnreadableArgumentsRunNothingAndNameTheKey) {
  ScopedConfigDir config;
  FakeShell shell;
  // A known value to start from, so that the last check can tell whether a refused call overwrote
  // it.
  ASSERT_EQ(shell.call("save_secret", R"({"account":"a","value":"old"})").json, "null");

  struct Case {
    // Each case pairs the arguments with the key the refusal must name; a missing key, a null and
    // a wrong type are all refused.
    const char* args;
    const char* key;
  } cases[] = {{R"({"account":"a","value":5})", "value"},
               {R"({"account":"a"})", "value"},
               {R"({"account":"a","value":null})", "value"},
               {R"({"value":"new"})", "account"},
               {R"({"account":7,"value":"new"})", "account"}};
  for (const auto& c : cases) {
    const auto out = shell.call("save_secret", c.args);
    EXPECT_FALSE(out.ok) << c.args;
    EXPECT_TRUE(text_of(out).starts_with(std::string("invalid argument `") + c.key + "` for command `save_secret`: "))
        << text_of(out);
  }
  EXPECT_EQ(text_of(shell.call("save_secret", R"({"account":"a","value":5})")),
            "invalid argument `value` for command `save_secret`: invalid type: integer `5`, expected a string");
  // None of the refused calls may have reached the store.
  EXPECT_EQ(text_of(shell.call("load_secret", R"({"account":"a"})")), "old");
}

// Null stands for "nothing stored" and for a finished save or delete, so a secret that is there
// but cannot be opened has to reject.
TEST(Dispatch, SecretsRoundTripAndFailuresAreNeverNull) {
  ScopedConfigDir config;
  FakeShell shell;
  EXPECT_EQ(shell.call("load_secret", R"({"account":"never"})").json, "null");
  EXPECT_EQ(shell.call("delete_secret", R"({"account":"never"})").json, "null");
  shell.call("save_secret", R"({"account":"a","value":"one"})");
  shell.call("save_secret", R"({"account":"a","value":"two"})");
  EXPECT_EQ(text_of(shell.call("load_secret", R"({"account":"a"})")), "two");

  // A sealed value altered on disk no longer opens: a rejection, not null.
  auto file = json::Value::parse(tessary::test::read_raw(config / "credentials.json"));
  std::string sealed = file["credentials"]["a"];
  // The swap changes the character whatever it was: 'A' becomes 'B' and anything else becomes 'A'.
  sealed[20] = sealed[20] == 'A' ? 'B' : 'A';
  file["credentials"]["a"] = sealed;
  tessary::test::write_raw(config / "credentials.json", file.dump());
  const auto out = shell.call("load_secret", R"({"account":"a"})");
  EXPECT_FALSE(out.ok);
  EXPECT_EQ(text_of(out), "stored credential could not be decrypted");

  // Deleting needs no opening of the value, so the damaged entry can still be removed, and a
  // second delete is harmless.
  EXPECT_EQ(shell.call("delete_secret", R"({"account":"a"})").json, "null");
  EXPECT_EQ(shell.call("delete_secret", R"({"account":"a"})").json, "null");
  EXPECT_EQ(shell.call("load_secret", R"({"account":"a"})").json, "null");
}

// The payload is an array in place of an object, its values taken by position: the workspace
// folder, then the path to make inside it.
TEST(Dispatch, RecordArgumentsAlsoReadAsArrays) {
  TempDir ws;
  FakeShell shell;
  const auto out =
      shell.call("create_workspace_folder", json::Value{{"payload", {ws.path().string(), "made"}}}.dump());
  EXPECT_EQ(out.json, R"({"ok":true})");
  EXPECT_TRUE(std::filesystem::is_directory(ws / "made"));
}

// A forward reader may read a raw value in place when the text's buffer has room behind it: the
// room counts the rest of the text and the buffer's spare capacity, nothing more.
TEST(Dispatch, ARawValueKnowsTheRoomBehindIt) {
  for (const std::size_t spare : {std::size_t{0}, json::kReadAhead}) {
    std::string text = R"({"a":"x","payload":{"files":[]}})";
    // shrink_to_fit is only a request, so the room that is left is measured below and not taken to
    // be zero.
    if (spare == 0) text.shrink_to_fit();
    text.reserve(text.size() + spare);
    // Measured before the move empties text. At 32 characters the string is too long for the
    // in-object buffer of the common standard libraries, so moving it hands over the same heap
    // buffer and the figure stays true.
    const std::size_t capacity_left = text.capacity() - text.size();
    const auto args = ArgMap::parse(std::move(text));
    const auto raw = args.raw("payload");
    ASSERT_TRUE(raw);
    EXPECT_EQ(*raw, R"({"files":[]})");
    EXPECT_EQ(args.room_after(*raw), 1 + capacity_left);  // the closing brace, then the spare room
    if (spare != 0) EXPECT_GE(args.room_after(*raw), json::kReadAhead);
  }
}

// Covers both ends of a Reply's life: destroyed without a send it answers with a rejection itself,
// and after a first send neither another send nor its destruction adds an answer.
TEST(Dispatch, AReplyDroppedUnansweredRejects) {
  FakeShell shell;
  {
    Request request{"x", "{}", nullptr};
    // The Reply owns its responder, so the answers go to a vector outside that outlives it.
    struct Sink : Responder {
      std::vector<Answer>* seen;
      explicit Sink(std::vector<Answer>* s) : seen(s) {}
      void answer(Answer a) noexcept override { seen->push_back(std::move(a)); }
    };
    std::vector<Answer> seen;
    {
      Reply reply(std::make_unique<Sink>(&seen));
    }
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_FALSE(seen[0].ok);
    EXPECT_EQ(seen[0].json, R"("background task failed")");
    {
      Reply reply(std::make_unique<Sink>(&seen));
      reply.send(Answer::null());
      reply.send(Answer::reject("again"));
    }
    // One answer from the dropped reply and one from the reply that was sent twice.
    EXPECT_EQ(seen.size(), 2u);
  }
}

TEST(Dispatch, RejectionsAndAnswersAreValidUtf8) {
  // The lone byte 0xff is not valid UTF-8 and comes out as U+FFFD, whose bytes are EF BF BD.
  EXPECT_EQ(Answer::reject("bad \xff byte").json, "\"bad \xEF\xBF\xBD byte\"");
}

// The process's resident bytes.
std::size_t resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  // The first two fields of statm are the total and the resident size, both in pages, hence the
  // multiplication by the page size.
  std::size_t size = 0, pages = 0;
  statm >> size >> pages;
  return pages * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// Blocks a command thread allocated and kept, one in sixteen, so that the freed ones are holes an
// arena cannot give back by shrinking from its end.
std::vector<std::unique_ptr<char[]>> g_kept_blocks;

// A pull leaves much freed memory in its thread's arena; once it has answered, the memory goes back
// to the system instead of staying with that thread.
TEST(Dispatch, MemoryAPullFreedGoesBack) {
  // 192 MiB in blocks of 16 KiB makes 12288 blocks. One in sixteen is kept, 768 blocks or 12 MiB,
  // which fits well under the 64 MiB allowed at the end, while keeping all the freed memory would
  // not.
  constexpr std::size_t kBlock = 16 << 10, kBlocks = (std::size_t{192} << 20) / kBlock;
  ScopedConfigDir config;
  TempDir ws;
  FakeShell shell;
  const json::Value args{{"payload", {{"folderPath", ws.path().string()}, {"files", json::Value::array()}}}};
  const std::size_t before = resident_bytes();
  // The hook runs within the command, so the blocks are allocated and freed on the thread that
  // serves the pull.
  testing::set_fault_hook([](std::string_view) {
    std::vector<std::unique_ptr<char[]>> blocks;
    blocks.reserve(kBlocks);
    for (std::size_t i = 0; i < kBlocks; ++i) {
      blocks.emplace_back(new char[kBlock]);
      // Writing to each block makes its pages resident; untouched memory would not show in the
      // measurement.
      std::memset(blocks.back().get(), 1, kBlock);
    }
    // The kept blocks move to the global list; the other fifteen in each sixteen are freed when
    // the local vector goes out of scope.
    for (std::size_t i = 0; i < kBlocks; i += 16) g_kept_blocks.push_back(std::move(blocks[i]));
  });
  const auto id = shell.start("pull_workspace_files", args.dump());
  const bool answered = id && shell.wait(*id).is_answer;
  // The answer can arrive before the job has ended, so the measurement waits for the pool to be
  // idle.
  shell.pool().wait_idle();
  // Cleared before the first assertion, since a failed ASSERT returns at once and would leave the
  // hook set for later tests.
  testing::set_fault_hook(nullptr);
  ASSERT_TRUE(answered);
  EXPECT_LT(resident_bytes(), before + (std::size_t{64} << 20));
  g_kept_blocks.clear();
}

// Makes every command throw for as long as the fixture lives. The destructor clears the
// process-wide hook even when an assertion ends the test early.
struct ThrowingHandlers : ::testing::Test {
  ThrowingHandlers() {
    testing::set_fault_hook([](std::string_view) { throw std::runtime_error("lost"); });
  }
  ~ThrowingHandlers() override { testing::set_fault_hook(nullptr); }
};

// A handler that throws must still give one answer, in one of two forms. Commands that answer with
// a record resolve with ok false and, where they list items, name those they were given; the
// others reject with the plain text.
TEST_F(ThrowingHandlers, EveryCommandAnswersOnceInItsFailureForm) {
  ScopedConfigDir config;
  TempDir ws;
  FakeShell shell;
  const std::string folder = ws.path().string();
  const json::Value pull_payload{{"folderPath", folder}, {"files", json::Value::array()}};
  const json::Value upload_payload{{"folderPath", folder},
                                   {"files", {{{"path", "a.txt"}, {"url", "https://127.0.0.1:1/up"}}}}};
  const std::map<std::string, std::string> record_forms{
      {"read_workspace_tree", R"({"ok":false,"error":"Folder could not be read: )" + folder + "\"}"},
      {"import_workspace_paths",
       R"x({"ok":false,"copied":[],"collisions":[],"skipped":[],"errors":[{"path":"(import)","error":"background task failed"}]})x"},
      {"delete_workspace_files", R"({"ok":false,"failed":["a","d"]})"},
      {"set_workspace_writable", R"({"ok":false,"failed":["a"]})"},
      {"create_workspace_folder", R"({"ok":false,"error":"The folder could not be created (background task failed)."})"},
      {"pull_workspace_files",
       R"({"ok":false,"changed":[],"created":[],"dirsCreated":[],"errors":[{"path":"","error":"background task failed"}]})"},
      {"upload_workspace_files", R"({"ok":false,"results":[{"path":"a.txt","error":"background task failed"}]})"},
  };
  // One argument object serves every command, since unknown keys are ignored. The failure records
  // above echo it: the deletion reports path "a" and folder "d", the upload reports "a.txt".
  const json::Value args{{"folderPath", folder},
                         {"payload",
                          {{"folderPath", folder},
                           {"paths", {"a"}},
                           {"folders", {"d"}},
                           {"relPath", "n"},
                           {"sources", json::Value::array()},
                           {"files", upload_payload["files"]}}},
                         {"onProgress", {{"channel", 1}}}};
  const char* names[] = {"save_secret", "load_secret", "delete_secret", "get_device_name", "run_console_command",
                         "run_command_structured", "pinned_fetch", "fetch_server_certificate", "trust_probe_ca",
                         "pins_all", "pins_set", "pins_remove", "trust_policy_get", "trust_policy_set",
                         "workspaces_load", "workspaces_save", "read_workspace_tree", "import_workspace_paths",
                         "delete_workspace_files", "set_workspace_writable", "create_workspace_folder",
                         "compute_status", "pull_workspace_files", "upload_workspace_files", "load_client_state",
                         "save_client_state", "get_device_identity"};
  // Several of these commands lack arguments they need, save_secret its account for one. They are
  // still expected to report the failed task and not a bad argument, so the hook has to throw
  // before arguments are read.
  for (const char* name : names) {
    const auto out = shell.call(name, args.dump());
    if (auto it = record_forms.find(name); it != record_forms.end()) {
      EXPECT_TRUE(out.ok) << name;
      EXPECT_EQ(out.json, it->second) << name;
    } else {
      EXPECT_FALSE(out.ok) << name;
      EXPECT_EQ(out.json, R"("background task failed")") << name;
    }
  }
  // The failure must come before any effect: the workspace stays empty and no credential file
  // appears.
  EXPECT_TRUE(tessary::test::list_dir(ws.path()).empty());
  EXPECT_FALSE(std::filesystem::exists(config / "credentials.json"));
}

}  // namespace
}  // namespace tessary::desktop::test
