/*
 * Sets up one project on a test server and lets tests look at what a member's commands leave
 * behind. An actor is signed in and linked before it is handed out, because its scope key is built
 * from the folder recorded by the link. Files are touched directly on disk; records are loaded
 * anew on each call.
 */
#include "workspace_env.hpp"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include "base/encoding.hpp"
#include "executor/snapshot.hpp"

namespace tessary::test {

// Members initialise in declaration order: the project must exist on world before member() links
// ann to it.
Team::Team() : project(world.state.add_project("Demo", {"ann", "bob"})), ann(member("ann")) {}

Actor Team::member(std::string_view user) {
  Actor a = world.actor(user);
  a.sign_in();
  const auto linked = a.run("link Demo " + a.workspace().string());
  EXPECT_EQ(linked.code, 0) << linked.human;
  return a;
}

std::uint64_t Team::commit(std::string_view path, std::optional<std::string_view> bytes) {
  return world.state.commit_file(project, path, bytes);
}

std::string Team::hash_of(std::string_view bytes) {
  unsigned char md[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), md);
  return encoding::hex_lower(std::string_view(reinterpret_cast<const char*>(md), sizeof md));
}

void Team::write(const Actor& a, std::string_view path, std::string_view bytes) {
  const auto file = a.workspace() / path;
  std::error_code ec;
  // Adds the owner's write bit so a read-only file can be overwritten; the error is dropped, so a
  // path that doesn't exist yet can be created.
  std::filesystem::permissions(file, std::filesystem::perms::owner_write, std::filesystem::perm_options::add, ec);
  write_raw(file, bytes);
}

std::string Team::read(const Actor& a, std::string_view path) { return read_raw(a.workspace() / path); }

bool Team::exists(const Actor& a, std::string_view path) { return std::filesystem::exists(a.workspace() / path); }

unsigned Team::mode(const Actor& a, std::string_view path) { return mode_of(a.workspace() / path); }

std::string Team::key(const Actor& a) const {
  auto registry = config::WorkspacesFile::load(a.dirs());
  EXPECT_TRUE(registry && registry->workspaces.contains(project));
  return executor::changelist_key(project, a.user(), registry->workspaces.at(project).folder);
}

config::Changelist Team::changelist(const Actor& a) const {
  auto c = config::load_changelist(a.dirs(), key(a));
  EXPECT_TRUE(c) << c.error();
  return c.value_or(config::Changelist{});
}

config::SyncedManifest Team::manifest(const Actor& a) const {
  auto m = config::load_manifest(a.dirs(), key(a));
  EXPECT_TRUE(m) << m.error();
  return m.value_or(config::SyncedManifest{});
}

}  // namespace tessary::test
