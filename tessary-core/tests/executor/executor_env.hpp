#pragma once
// The executor's test world: one stateful test server and actors that run command lines against
// it. Each actor has its own configuration directory (so its own device identity, session, trust
// records and workspace registry), its own workspace folder and its own environment variables
// and current folder, given to the executor through the context's environment seam, so tests
// run in parallel without touching the process environment.
//
//   World world;                                  // users ann, bob (members) and admin
//   Actor ann = world.actor("ann");               // TESSARY_SERVER/USER/PASSWORD set for ann
//   auto out = ann.run("login");                  // a fresh context, as one console run
//   EXPECT_EQ(out.code, 0);
//   EXPECT_EQ(world.count("POST", "/api/login"), 1);
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api_routes.hpp"
#include "executor/executor.hpp"
#include "state.hpp"
#include "test_support.hpp"
#include "testserver.hpp"

namespace tessary::test {

// Users every world starts with: name -> password.
inline constexpr std::string_view kAnnPassword = "ann-pw";
inline constexpr std::string_view kBobPassword = "bob-pw";
inline constexpr std::string_view kAdminPassword = "admin-pw";

class Actor;

struct World {
  explicit World(testserver::Server::Options options = {});

  // "127.0.0.1:port": the server text actors use.
  std::string host() const { return server.host_port(); }
  // The fingerprint of the certificate the server presents.
  std::string fingerprint() const;

  // An actor for a user of this world ("ann", "bob", "admin"; "ann" may be made twice: two
  // devices), with TESSARY_SERVER, TESSARY_USER and TESSARY_PASSWORD set.
  Actor actor(std::string_view user);

  // The /api/ requests received, in order, and how many match a method and exact path.
  std::vector<testserver::Request> requests() const;
  std::size_t count(std::string_view method, std::string_view path) const;
  void clear_requests() { server.clear_requests(); }

  testserver::Server server;
  testserver::ServerState state;
  testserver::Identity identity;
};

class Actor {
 public:
  Actor(World& world, std::string user);
  Actor(Actor&&) = default;

  // A fresh context as a console run builds one: this actor's directory and environment.
  executor::ExecContext context() const;
  // Parses the line and runs it in a fresh context / in `ctx`. A line that does not parse fails
  // the test and answers code 2 with the parser's text.
  executor::CommandOutput run(std::string_view line) const;
  executor::CommandOutput run(std::string_view line, executor::ExecContext& ctx) const;

  // Sets (or with nullopt removes) one environment variable of this actor.
  void set_env(const std::string& name, std::optional<std::string> value);
  // Signs in through `login` and fails the test when that does not succeed.
  void sign_in() const;

  const config::TessaryDirs& dirs() const { return dirs_; }
  const std::filesystem::path& workspace() const { return workspace_->path(); }
  const std::string& user() const { return user_; }

  std::filesystem::path cwd;  // the current folder the executor sees; the workspace at first

 private:
  World* world_;
  std::string user_;
  std::unique_ptr<TempDir> config_;
  std::unique_ptr<TempDir> workspace_;
  config::TessaryDirs dirs_;
  std::map<std::string, std::string, std::less<>> env_;
};

}  // namespace tessary::test
