// The executor's frame: results, the error mapping, the environment seam and the shared session
// and project steps.
#include <gtest/gtest.h>

#include "executor/session.hpp"
#include "executor_env.hpp"

namespace tessary::test {
namespace {

using executor::CommandOutput;
using executor::Exit;

// Connection, identity and version trouble share code 4, a refused sign-in is 3 and other server
// errors are 1. The incompatible case carries its text through without a prefix, while the others
// get one.
TEST(ExecutorFrame, ApiErrorsMapToOneCodeAndTheirOwnText) {
  using api::ApiError;
  const struct {
    ApiError error;
    int code;
    std::string text;
  } cases[] = {
      {ApiError::connection("refused"), 4, "connection failed: refused"},
      {ApiError::identity("PIN_MISMATCH"), 4, "server identity check failed: PIN_MISMATCH"},
      {ApiError::unauthorized("not signed in"), 3, "authentication failed: not signed in"},
      {ApiError::incompatible("This server runs Tessary 0.4.0"), 4, "This server runs Tessary 0.4.0"},
      {ApiError::server(0, "invalid response: missing field `id`"), 1,
       "server error (0): invalid response: missing field `id`"},
  };
  for (const auto& c : cases) {
    const CommandOutput out = executor::api_error_output(c.error);
    EXPECT_EQ(out.code, c.code) << c.text;
    EXPECT_EQ(out.human, c.text);
    EXPECT_FALSE(out.ok);
    EXPECT_TRUE(out.changed.empty());
    EXPECT_TRUE(out.data.is_null());
  }
}

TEST(ExecutorFrame, OutputsKeepOkWithTheCodeAndNameTheirDataSets) {
  auto ok = CommandOutput::success("done", json::Value{{"b", 1}, {"a", 2}},
                                   {executor::DataSet::Projects, executor::DataSet::Users});
  EXPECT_TRUE(ok.ok);
  EXPECT_EQ(ok.code, 0);
  // The names come in the order the data sets were given.
  EXPECT_EQ(ok.changed_names(), (std::vector<std::string>{"projects", "users"}));
  // Keys come out sorted: "b" was put in first, yet "a" is printed first.
  EXPECT_EQ(json::compact(ok.data), R"({"a":2,"b":1})");
  auto bad = CommandOutput::internal_error("broken");
  EXPECT_EQ(bad.human, "internal error: broken");
  EXPECT_EQ(bad.code, 1);
  EXPECT_FALSE(bad.ok);
}

// An empty value counts as set and reads back as "", whereas a value that is not valid UTF-8 reads
// as absent. The byte 0xff can never occur in UTF-8.
TEST(ExecutorFrame, TheEnvironmentSeamReadsOnlyItsOwnValues) {
  auto env = executor::ExecEnv::fixed({{"TESSARY_SERVER", ""}, {"TESSARY_USER", "bad\xff"}}, "/some/where");
  EXPECT_EQ(env.var("TESSARY_SERVER"), "");
  EXPECT_EQ(env.var("TESSARY_USER"), std::nullopt);  // not valid UTF-8
  EXPECT_EQ(env.var("HOME"), std::nullopt);          // the process's variables are not seen
  EXPECT_EQ(env.current_dir(), "/some/where");
}

TEST(ExecutorFrame, HandlesAndBareHosts) {
  using executor::bare_host;
  using executor::normalize_handle;
  EXPECT_EQ(normalize_handle("alice"), "@alice");
  EXPECT_EQ(normalize_handle("@@bob@"), "@bob");
  EXPECT_EQ(normalize_handle("@"), "");
  EXPECT_EQ(normalize_handle(" Ann"), "@ Ann");
  EXPECT_EQ(bare_host("https://https://h:1"), "h:1");
  EXPECT_EQ(bare_host("http://https://h:1"), "https://h:1");
  EXPECT_EQ(bare_host("https://http://http://h"), "h");
}

TEST(ExecutorFrame, AStoppedContextRunsNothing) {
  World world;
  Actor ann = world.actor("ann");
  std::stop_source stop;
  auto ctx = ann.context();
  ctx.stop = stop.get_token();
  // The token shares its state with the source, so a stop requested after the token was handed
  // over still reaches the context before the command starts.
  stop.request_stop();
  const auto out = ann.run("projects", ctx);
  EXPECT_EQ(out.code, 1);
  EXPECT_TRUE(world.requests().empty());
}

// ---- session steps --------------------------------------------------------------------------

TEST(ExecutorSession, AClientInTheContextIsUsedWithoutReadingAnything) {
  World world;
  Actor ann = world.actor("ann");
  ann.sign_in();
  // Drops the sign-in's own requests, so that the empty list at the end speaks for ensure_session
  // alone.
  world.clear_requests();
  auto ctx = ann.context();
  // This address differs from both the world's server and the one asked for below, so the host
  // check shows which client was kept.
  ctx.api = api::ApiClient::create("127.0.0.1:1", pinned_http::TrustMode::ca()).value();
  ann.set_env("TESSARY_SERVER", "elsewhere.invalid:1");
  EXPECT_TRUE(executor::ensure_session(ctx, "elsewhere.invalid:1", "bob"));
  EXPECT_EQ(ctx.api->host, "127.0.0.1:1");
  EXPECT_FALSE(ctx.me);
  EXPECT_TRUE(world.requests().empty());
}

TEST(ExecutorSession, NotLoggedInWithoutAPasswordAndTheContextLeftAsItWas) {
  World world;
  Actor ann = world.actor("ann");
  // Has to come before context(), which builds the environment the session step will read.
  ann.set_env("TESSARY_PASSWORD", std::nullopt);
  auto ctx = ann.context();
  auto step = executor::ensure_env_session(ctx);
  ASSERT_FALSE(step);
  EXPECT_EQ(step.error().code, 3);
  EXPECT_EQ(step.error().human, "not logged in; set TESSARY_PASSWORD or run 'tessary login' from a terminal.");
  // A failed step must not leave a half-made session behind, since a client found in the context
  // is taken as it is by later steps.
  EXPECT_FALSE(ctx.api);
  EXPECT_FALSE(ctx.me);
}

// "@@" is empty once its signs are stripped, which is a usage error (code 2). It is found only
// after the session is made, so the context keeps its client and the second call can go on with
// it.
TEST(ExecutorSession, AdminSessionNeedsAHandle) {
  World world;
  Actor admin = world.actor("admin");
  auto ctx = admin.context();
  auto handle = executor::admin_session(ctx, "@@");
  ASSERT_FALSE(handle);
  EXPECT_EQ(handle.error().code, 2);
  EXPECT_EQ(handle.error().human, "specify a user @handle.");
  EXPECT_TRUE(ctx.api);  // the session came first
  // No user "dev1" exists in this world: the handle is only normalized here, not looked up.
  EXPECT_EQ(executor::admin_session(ctx, "dev1").value(), "@dev1");
}

// The registry of resolve_project: three linked projects, one nested in another's folder.
struct Registry {
  TempDir dir;
  // Initialized from dir, so dir must stay declared first.
  config::TessaryDirs dirs{dir.path()};
  Registry() {
    config::WorkspacesFile file;
    // p3 is active and shares its name with p2, so a result of p3 can only come from the active
    // project, never from the name "Demo".
    file.active_project = "p3";
    file.workspaces["p2"] = {"Demo", "/work/proj"};
    file.workspaces["p1"] = {"Inner", "/work/proj/inner"};
    file.workspaces["p3"] = {"Demo", "/elsewhere"};
    EXPECT_TRUE(file.save(dirs));
  }
  // The current folder is left empty because resolve_project is given the folder as an argument.
  executor::ExecContext ctx() const { return executor::ExecContext(dirs, executor::ExecEnv::fixed({}, "")); }
};

// The order of choice is the option, then a linked folder that contains the current one, then the
// active project. Containment goes by whole path parts: "/work/proj/" with its trailing slash is
// inside "/work/proj", but "/work/projx" is not. From "/work/proj/inner/x" both p1 and p2 match
// and the smaller id wins.
TEST(ExecutorSession, ResolveProjectByOptionFolderOrActiveProject) {
  Registry reg;
  const struct {
    std::optional<std::string> option;
    std::string cwd;
    std::string id;
  } cases[] = {
      {"Demo", "/nowhere", "p2"},        // the smaller id of two same names
      {"Inner", "/work/proj", "p1"},     // the option beats the folder
      {std::nullopt, "/work/proj/inner/x", "p1"},  // the smaller id, not the deeper folder
      {std::nullopt, "/work/proj/", "p2"},
      {std::nullopt, "/work/projx", "p3"},         // not inside /work/proj: the active project
      {std::nullopt, "", "p3"},                    // an unreadable current folder
  };
  for (const auto& c : cases) {
    auto ctx = reg.ctx();
    auto triple = executor::resolve_project(ctx, c.option, c.cwd);
    ASSERT_TRUE(triple) << c.cwd << ": " << triple.error().human;
    EXPECT_EQ(triple->id, c.id) << c.option.value_or("-") << " " << c.cwd;
  }
  auto ctx = reg.ctx();
  // A project already in the context beats the folder, which would give p2, but still yields to an
  // explicit option.
  ctx.project = executor::ProjectRef{"px", "Ctx"};
  ctx.workspace_path = "/ctx";
  EXPECT_EQ(executor::resolve_project(ctx, std::nullopt, "/work/proj")->id, "px");
  EXPECT_EQ(executor::resolve_project(ctx, "Demo", "/work/proj")->id, "p2");

  // A name that is not linked is an error even though the folder lies in p2; there is no falling
  // back once an option is given.
  auto missing = executor::resolve_project(reg.ctx(), "Nope", "/work/proj");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, 5);
  EXPECT_EQ(missing.error().human, "'Nope' is not a linked workspace; run 'link Nope <folder>' first.");
}

TEST(ExecutorSession, ResolveProjectWithoutAnything) {
  TempDir dir;
  config::TessaryDirs dirs(dir.path());
  executor::ExecContext ctx(dirs, executor::ExecEnv::fixed({}, "/x"));
  // No workspaces.json exists yet, and that counts as an empty registry rather than a read error.
  auto none = executor::resolve_project(ctx, std::nullopt, "/x");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().code, 5);
  EXPECT_EQ(none.error().human, "not inside a linked workspace; run 'link <project> <folder>' or 'use <project>'.");
  write_raw(dir / "workspaces.json", R"({"formatVersion": 2})");
  // The same context sees the file written just above, so the registry is read on each call and
  // not kept from the first one.
  auto newer = executor::resolve_project(ctx, std::nullopt, "/x");
  ASSERT_FALSE(newer);
  EXPECT_EQ(newer.error().code, 5);
  EXPECT_EQ(newer.error().human,
            "failed to read workspaces: workspaces.json was written by a newer Tessary (format 2); update this "
            "program.");
}

TEST(ExecutorSession, ResolveAdminProjectMatchesNamesExactly) {
  World world;
  Actor admin = world.actor("admin");
  auto ctx = admin.context();
  // The project list is fetched from the server, so a session has to be in the context first.
  ASSERT_TRUE(executor::ensure_env_session(ctx));
  auto none = executor::resolve_admin_project(ctx, "Demo");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().code, 5);
  EXPECT_EQ(none.error().human,
            "no project named 'Demo'; this server has no projects yet — create one with 'addproject Demo'.");
  const auto id = world.state.add_project("Demo");
  world.state.add_project("Other");
  EXPECT_EQ(executor::resolve_admin_project(ctx, "Demo").value(), id);
  auto wrong_case = executor::resolve_admin_project(ctx, "demo");
  ASSERT_FALSE(wrong_case);
  EXPECT_EQ(wrong_case.error().code, 5);
  // Both orders are accepted because the names follow the ids given out by the server, not the
  // order in which the projects were added.
  EXPECT_TRUE(wrong_case.error().human == "no project named 'demo'; available: Demo, Other." ||
              wrong_case.error().human == "no project named 'demo'; available: Other, Demo.")
      << wrong_case.error().human;
}

}  // namespace
}  // namespace tessary::test
