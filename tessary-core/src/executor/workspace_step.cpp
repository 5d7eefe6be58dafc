/*
 * Prepares a workspace command by chaining session, project, targets and snapshot, and offers two
 * small helpers for working with the result. The first step that fails ends the chain.
 */
#include "executor/workspace_step.hpp"

#include "workspace/paths.hpp"

namespace tessary::executor {

Step<WorkspaceRun> open_workspace(ExecContext& ctx, const commands::Cli& cli, const std::vector<std::string>& paths) {
  // The session comes first and the project before the targets, because paths are resolved against
  // the project's folder.
  if (auto session = ensure_env_session(ctx); !session) return std::unexpected(std::move(session.error()));
  const auto cwd = ctx.env.current_dir();
  auto project = resolve_project(ctx, cli.project, cwd);
  if (!project) return std::unexpected(std::move(project.error()));
  auto targets = paths::resolve_targets(paths, cwd, project->folder);
  if (!targets) return std::unexpected(CommandOutput::failure(Exit::Usage, std::move(targets.error())));
  auto g = gather(ctx, project->id, project->folder);
  if (!g) return std::unexpected(std::move(g.error()));
  return WorkspaceRun{std::move(*project), std::move(*targets), std::move(*g)};
}

bool matches_any(std::string_view path, const std::vector<std::string>& targets) {
  // No targets means the whole workspace, so a caller must not pass an empty list to mean
  // "nothing".
  if (targets.empty()) return true;
  for (const auto& t : targets) {
    if (paths::matches_target(path, t)) return true;
  }
  return false;
}

std::string folder_text(const std::filesystem::path& folder) { return folder.string(); }

}  // namespace tessary::executor
