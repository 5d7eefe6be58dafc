#pragma once
// A team on one project: actors signed in and linked to the project "Game" in their own
// workspace, files committed on the server, and readers of everything a step may change (local
// files and modes, the actor's changelist and synced manifest, the server's heads and locks).
//
//   Team team;
//   team.commit("a.txt", "one");
//   Actor ann = team.join("ann");          // signed in, linked, first pull done
//   EXPECT_EQ(ann.run("checkout a.txt").code, 0);
//   EXPECT_EQ(team.holder("a.txt"), "ann");
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>

#include "crypto.hpp"
#include "executor/snapshot.hpp"
#include "executor_env.hpp"
#include "faults.hpp"

namespace tessary::test {

struct Team {
  World world;
  std::string project;

  Team() { project = world.state.add_project("Game", {"ann", "bob"}); }

  // Signed in, linked to Game in its workspace and, unless told otherwise, pulled once.
  Actor join(std::string_view user, bool pull = true) {
    Actor a = world.actor(user);
    a.sign_in();
    const auto linked = a.run("link Game .");
    EXPECT_EQ(linked.code, 0) << linked.human;
    if (pull) sync(a);
    return a;
  }

  // A first sync: every head file written read-only with its synced base.
  void sync(const Actor& a) {
    const auto p = server();
    const auto key = executor::changelist_key(project, a.user(), std::filesystem::canonical(a.workspace()));
    auto manifest = config::load_manifest(a.dirs(), key).value();
    for (const auto& [path, history] : p.files) {
      const auto* v = p.head(path);
      if (!v) continue;
      const auto target = a.workspace() / path;
      if (std::filesystem::exists(target)) ::chmod(target.c_str(), 0644);
      write_raw(target, *world.state.blob(v->hash));
      ::chmod(target.c_str(), 0444);
      manifest[path] = v->hash;
    }
    EXPECT_TRUE(config::save_manifest(a.dirs(), key, manifest));
  }

  std::uint64_t commit(const std::string& path, std::optional<std::string> bytes) {
    return world.state.commit_file(project, path, bytes ? std::optional<std::string_view>(*bytes) : std::nullopt);
  }

  testserver::Project server() const { return *world.state.project(project); }
  // The server's head content of a path, or none.
  std::optional<std::string> head(const std::string& path) const {
    const auto p = server();
    const auto* v = p.head(path);
    if (!v) return std::nullopt;
    return world.state.blob(v->hash);
  }
  std::uint64_t revision() const { return server().head_revision; }
  // "user@device name" of a lock, or none.
  std::optional<std::string> holder(const std::string& path) const {
    const auto p = server();
    const auto it = p.locks.find(path);
    if (it == p.locks.end()) return std::nullopt;
    return it->second.user + "@" + it->second.device_name;
  }
  std::size_t lock_count() const { return server().locks.size(); }
};

inline std::string scope_of(const Team& team, const Actor& a) {
  return executor::changelist_key(team.project, a.user(), std::filesystem::canonical(a.workspace()));
}
inline config::Changelist changelist_of(const Team& team, const Actor& a) {
  return config::load_changelist(a.dirs(), scope_of(team, a)).value();
}
inline config::SyncedManifest manifest_of(const Team& team, const Actor& a) {
  return config::load_manifest(a.dirs(), scope_of(team, a)).value();
}

// Marks paths for add as the add command records them.
inline void mark_add(const Team& team, const Actor& a, std::initializer_list<std::string> paths) {
  auto cl = changelist_of(team, a);
  cl.add.insert(paths.begin(), paths.end());
  EXPECT_TRUE(config::save_changelist(a.dirs(), scope_of(team, a), cl));
}

// Local files: the content (none when missing) and the permission bits.
inline std::optional<std::string> local(const Actor& a, const std::string& rel) {
  const auto p = a.workspace() / rel;
  if (!std::filesystem::exists(std::filesystem::symlink_status(p))) return std::nullopt;
  return read_raw(p);
}
inline unsigned mode(const Actor& a, const std::string& rel) { return mode_of(a.workspace() / rel); }
// Edits a file as a user would (whatever its permission).
inline void edit(const Actor& a, const std::string& rel, std::string_view bytes) {
  const auto p = a.workspace() / rel;
  if (std::filesystem::exists(p)) ::chmod(p.c_str(), 0644);
  write_raw(p, bytes);
}
inline std::string sha(std::string_view bytes) { return crypto::sha256_hex(bytes); }

// The output's text in a failure message.
inline std::string show(const executor::CommandOutput& out) { return out.human + " (code " + std::to_string(out.code) + ")"; }

}  // namespace tessary::test
