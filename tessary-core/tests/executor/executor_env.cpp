/*
 * Seeds a test server with three fixed users and lets actors run command lines against it. World
 * fills its state before it starts the API routes, and each Actor gets the server's host, its user
 * name and the matching password in an environment map of its own. Running a line builds a context
 * from that map and the current folder, parses the line and hands both to the executor. The
 * request list that tests check is filtered down to API calls.
 */
#include "executor_env.hpp"

#include <gtest/gtest.h>

#include "grammar/commands.hpp"
#include "test_server_trust.hpp"

namespace tessary::test {
namespace {

// The test CA stands in for the public roots: a server presenting the usual leaf is "publicly
// valid"; a self-signed one is not.
[[maybe_unused]] auto* const environment =
    ::testing::AddGlobalTestEnvironment(new TestServerTrust(std::chrono::milliseconds(2000)));

const testserver::Credential& credential(testserver::Identity id) {
  const auto& pki = testserver::Pki::get();
  switch (id) {
    case testserver::Identity::Leaf: return pki.leaf;
    case testserver::Identity::ExpiredLeaf: return pki.expired_leaf;
    case testserver::Identity::WrongNameLeaf: return pki.wrong_name_leaf;
    case testserver::Identity::SelfSignedLeaf: return pki.self_signed_leaf;
    case testserver::Identity::SecondCaLeaf: return pki.second_ca_leaf;
  }
  // Reached only when the value matches none of the cases above.
  return pki.leaf;
}

// Users beyond the three seeded ones get a derived password: "dev1" gives "pw-dev1".
std::string password_of(std::string_view user) {
  if (user == "ann") return std::string(kAnnPassword);
  if (user == "bob") return std::string(kBobPassword);
  if (user == "admin") return std::string(kAdminPassword);
  return "pw-" + std::string(user);
}

}  // namespace

World::World(testserver::Server::Options options) : server(options), identity(options.identity) {
  state.add_user("admin", kAdminPassword, "admin", "The Administrator");
  state.add_user("ann", kAnnPassword, "member", "Ann Example");
  state.add_user("bob", kBobPassword, "member", "Bob Example");
  testserver::serve_api(server, state);
}

std::string World::fingerprint() const { return pinned_http::fingerprint_der(credential(identity).cert_der); }

Actor World::actor(std::string_view user) { return Actor(*this, std::string(user)); }

std::vector<testserver::Request> World::requests() const {
  std::vector<testserver::Request> api;
  for (auto& r : server.requests()) {
    if (r.path.starts_with("/api/")) api.push_back(std::move(r));
  }
  return api;
}

// Counts over requests(), so a path outside /api/ gives 0 even if the server received it.
std::size_t World::count(std::string_view method, std::string_view path) const {
  std::size_t n = 0;
  for (const auto& r : requests()) {
    if (r.method == method && r.path == path) ++n;
  }
  return n;
}

// dirs_ is built from config_, which therefore has to stay declared before it. The body reads
// user_, because the parameter has been moved from.
Actor::Actor(World& world, std::string user)
    : world_(&world),
      user_(std::move(user)),
      config_(std::make_unique<TempDir>()),
      workspace_(std::make_unique<TempDir>()),
      dirs_(config_->path()) {
  cwd = workspace_->path();
  env_["TESSARY_SERVER"] = world.host();
  env_["TESSARY_USER"] = user_;
  env_["TESSARY_PASSWORD"] = password_of(user_);
}

executor::ExecContext Actor::context() const {
  return executor::ExecContext(dirs_, executor::ExecEnv::fixed(env_, cwd));
}

executor::CommandOutput Actor::run(std::string_view line) const {
  auto ctx = context();
  return run(line, ctx);
}

// The failure is added without ending the function, as gtest's ASSERT macros cannot be used where
// a value is returned.
executor::CommandOutput Actor::run(std::string_view line, executor::ExecContext& ctx) const {
  auto cli = commands::parse_line(line);
  if (!cli) {
    ADD_FAILURE() << "line does not parse: " << line << "\n" << cli.error().text;
    return executor::CommandOutput::failure(executor::Exit::Usage, cli.error().text);
  }
  return executor::run(std::move(*cli), ctx);
}

void Actor::set_env(const std::string& name, std::optional<std::string> value) {
  if (value) env_[name] = *value;
  else env_.erase(name);
}

// ASSERT_EQ leaves only this method; the calling test is marked failed but runs on.
void Actor::sign_in() const {
  const auto out = run("login");
  ASSERT_EQ(out.code, 0) << out.human;
}

}  // namespace tessary::test
