#pragma once
// A team around one project: the world's server holds "Demo" (members ann and bob), and each
// member actor made here is signed in and has linked its own workspace folder to it.
//
//   Team team;
//   team.commit("docs/a.txt", "one");            // a revision on the server
//   auto out = team.ann.run("pull");
//   EXPECT_EQ(team.read(team.ann, "docs/a.txt"), "one");
//   EXPECT_EQ(team.manifest(team.ann).at("docs/a.txt"), team.hash_of("one"));
#include <optional>
#include <string>
#include <string_view>

#include "executor_env.hpp"
#include "state/config.hpp"

namespace tessary::test {

struct Team {
  Team();

  // A signed-in member with a workspace linked to Demo ("ann" again: a second device).
  Actor member(std::string_view user);

  // A new revision of one file on the server (none: its deletion).
  std::uint64_t commit(std::string_view path, std::optional<std::string_view> bytes);
  static std::string hash_of(std::string_view bytes);

  // The actor's workspace files.
  static void write(const Actor& a, std::string_view path, std::string_view bytes);
  static std::string read(const Actor& a, std::string_view path);
  static bool exists(const Actor& a, std::string_view path);
  static unsigned mode(const Actor& a, std::string_view path);

  // The actor's scope key, changelist and synced manifest for Demo.
  std::string key(const Actor& a) const;
  config::Changelist changelist(const Actor& a) const;
  config::SyncedManifest manifest(const Actor& a) const;

  World world;
  std::string project;  // Demo's id
  Actor ann;
};

}  // namespace tessary::test
