// The two console commands: parsing, the execution context built from the page's facts, and the
// executor's result passed on.
#include <gtest/gtest.h>

#include "executor_env.hpp"
#include "fake_shell.hpp"
#include "test_support.hpp"

namespace tessary::desktop::test {
namespace {

using tessary::test::ScopedConfigDir;

// Two config directories are in play: ann signs in with her own, and only her token is carried
// over into the context the page sends. The shell's directory starts without a session, so a
// session.json found there was written by the command under test.
struct Console : ::testing::Test {
  ScopedConfigDir config;
  tessary::test::World world;
  tessary::test::Actor ann = world.actor("ann");
  FakeShell shell;
  std::string token;

  Console() {
    ann.sign_in();
    token = config::SessionCache::load(ann.dirs()).value()->token;
  }

  // Stores the pin through the page's own command; tests that skip this step run against a server
  // with nothing on record.
  void trust_world() {
    shell.call("pins_set", json::Value{{"host", world.host()}, {"fingerprint", world.fingerprint()}}.dump());
  }

  // The five fields the page sends with a command; tests copy the record and spoil or extend one
  // field.
  json::Value ctx() const {
    return {{"server", "https://" + world.host()}, {"token", token},   {"username", "ann"},
            {"deviceId", "dev-1"},                  {"deviceName", "Mac"}};
  }

  Outgoing console(std::string_view line, const json::Value& context) {
    return shell.call("run_console_command", json::Value{{"line", line}, {"ctx", context}}.dump());
  }
  Outgoing structured(std::string_view line, const json::Value& context, std::uint64_t channel = 7) {
    return shell.call("run_command_structured",
                      json::Value{{"line", line}, {"ctx", context}, {"onProgress", {{"channel", channel}}}}.dump());
  }
};

TEST_F(Console, ALineThatDoesNotParseAnswersWithoutAContext) {
  json::Value unusable = ctx();
  // A server that cannot be used: if the context were acted on before the line was parsed, the
  // answer would be another error than the unbalanced quotes.
  unusable["server"] = "::bad";
  const auto before = world.requests().size();
  EXPECT_EQ(console("status \"a", unusable).json, R"({"ok":false,"output":"unbalanced quotes","changed":[]})");
  EXPECT_EQ(structured("status \"a", unusable).json,
            R"({"ok":false,"code":2,"human":"unbalanced quotes","data":null,"changed":[]})");
  EXPECT_FALSE(std::filesystem::exists(config / "session.json"));
  EXPECT_EQ(world.requests().size(), before);
}

// trust_world is not called, so the command must fail for want of a pin. The session is expected
// on disk all the same, which fixes the order: save the session first, ask for trust second.
TEST_F(Console, NothingOnRecordRejectsAfterTheSessionIsSaved) {
  const auto out = console("projects", ctx());
  EXPECT_FALSE(out.ok);
  EXPECT_EQ(text_of(out), "NO_PIN");
  const auto session = config::SessionCache::load(config.dirs()).value();
  ASSERT_TRUE(session);
  EXPECT_EQ(session->host, "https://" + world.host());
  EXPECT_EQ(session->username, "ann");
  EXPECT_EQ(session->token, token);
}

TEST_F(Console, UnreadableContextsAreRefusedBeforeParsing) {
  json::Value no_name = ctx();
  no_name.erase("deviceName");
  // The line is broken as well, yet the missing field is what must be reported: arguments are read
  // before the line is parsed.
  EXPECT_EQ(text_of(console("status \"a", no_name)),
            "invalid argument `ctx` for command `run_console_command`: missing field `deviceName`");
  json::Value null_token = ctx();
  // A null in a required field counts as unreadable, and no session may be saved from such a
  // context.
  null_token["token"] = nullptr;
  EXPECT_FALSE(console("whoami", null_token).ok);
  EXPECT_FALSE(std::filesystem::exists(config / "session.json"));
}

TEST_F(Console, RunsAsThePagesUserWithItsProjectHeader) {
  trust_world();
  world.clear_requests();
  const auto out = console("whoami", ctx());
  ASSERT_TRUE(out.ok) << out.json;
  EXPECT_TRUE(parsed(out)["ok"].get<bool>()) << out.json;
  EXPECT_NE(parsed(out)["output"].get<std::string>().find("ann"), std::string::npos) << out.json;
  // The token from the context has to be enough; a login request would mean it was not used.
  EXPECT_EQ(world.count("POST", "/api/login"), 0u);

  // A project name alone names no project; an id goes out as X-Project.
  json::Value named = ctx();
  named["projectName"] = "Apollo";
  world.clear_requests();
  console("projects", named);
  for (const auto& r : world.requests()) EXPECT_FALSE(r.header("x-project")) << r.target;

  // The same record as an array, its fields given by position: the five required ones in this
  // order, then the project id in sixth place.
  json::Value array_form = json::Value::array();
  for (const char* key : {"server", "token", "username", "deviceId", "deviceName"}) array_form.push_back(ctx()[key]);
  array_form.push_back("p1");
  world.clear_requests();
  const auto structured_out = structured("projects", array_form);
  ASSERT_TRUE(structured_out.ok) << structured_out.json;
  const auto result = parsed(structured_out);
  EXPECT_EQ(result["code"], 0);
  // Without this check the loop below would pass when no request was made at all.
  ASSERT_FALSE(world.requests().empty());
  for (const auto& r : world.requests()) EXPECT_EQ(r.header("x-project"), "p1") << r.target;
}

}  // namespace
}  // namespace tessary::desktop::test
