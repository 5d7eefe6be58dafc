#pragma once
// Readers for the tests of the commands that change files and revisions: the server's heads,
// revision and locks of the team's project, and a first sync of a member's workspace.
//
//   Team team;
//   team.commit("a.txt", "one");
//   sync(team.ann);
//   EXPECT_EQ(team.ann.run("checkout a.txt").code, 0);
//   EXPECT_EQ(holder(team, "a.txt"), "ann@" + device_name(team.ann));
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "faults.hpp"
#include "workspace_env.hpp"

namespace tessary::test {

inline testserver::Project server_of(const Team& team) { return *team.world.state.project(team.project); }

// The server's head content of a path, or none when it does not exist there.
inline std::optional<std::string> head(const Team& team, const std::string& path) {
  const auto p = server_of(team);
  const auto* v = p.head(path);
  if (!v) return std::nullopt;
  return team.world.state.blob(v->hash);
}
inline std::uint64_t revision(const Team& team) { return server_of(team).head_revision; }

// "user@device name" of the lock on a path, or none.
inline std::optional<std::string> holder(const Team& team, const std::string& path) {
  const auto p = server_of(team);
  const auto it = p.locks.find(path);
  if (it == p.locks.end()) return std::nullopt;
  return it->second.user + "@" + it->second.device_name;
}
inline std::size_t lock_count(const Team& team) { return server_of(team).locks.size(); }

inline std::string device_name(const Actor& a) { return config::DeviceIdentity::load_or_create(a.dirs())->device_name; }

inline std::optional<std::string> local(const Actor& a, const std::string& path) {
  if (!Team::exists(a, path)) return std::nullopt;
  return Team::read(a, path);
}

inline std::string show(const executor::CommandOutput& out) {
  return out.human + " (code " + std::to_string(out.code) + ")";
}

// Runs a line that must succeed.
inline executor::CommandOutput ok(const Actor& a, std::string_view line) {
  auto out = a.run(line);
  EXPECT_EQ(out.code, 0) << line << ": " << show(out);
  return out;
}

}  // namespace tessary::test
