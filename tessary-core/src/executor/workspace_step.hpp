#pragma once
// The first steps of the commands that change a workspace (submit, checkout, revert, delete,
// rollback): a session from the environment, the project and its folder, the command's paths as
// workspace-relative targets, and the workspace snapshot. Each failure is the command's answer.
//
//   auto w = open_workspace(ctx, cli, args.paths);
//   if (!w) return w.error();
//   for (const auto& [path, st] : w->g.status_result.statuses) ...
#include <string>
#include <string_view>
#include <vector>

#include "executor/session.hpp"
#include "executor/snapshot.hpp"

namespace tessary::executor {

struct WorkspaceRun {
  ProjectTriple project;
  std::vector<std::string> targets;  // in the order given; empty when no paths were given
  Gathered g;
};

Step<WorkspaceRun> open_workspace(ExecContext& ctx, const commands::Cli& cli, const std::vector<std::string>& paths);

// Whether `path` is one of the targets or lies below one (every path matches no targets).
bool matches_any(std::string_view path, const std::vector<std::string>& targets);

// The workspace folder as the file operations take it.
std::string folder_text(const std::filesystem::path& folder);

}  // namespace tessary::executor
