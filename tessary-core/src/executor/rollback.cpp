// rollback: the server gives one file the content of an earlier revision as a new revision; the
// local copy, the synced base and the pending marks follow.
#include <fmt/format.h>

#include "executor/bodies.hpp"
#include "executor/changes.hpp"
#include "executor/restore.hpp"
#include "executor/workspace_step.hpp"
#include "workspace/workspace_ops.hpp"

namespace tessary::executor {
namespace {

// The pending marks that would undo the rollback at the next submit: the file's own add and
// delete marks, and the delete mark of every folder holding it.
bool clear_marks(config::Changelist& changelist, const std::string& target) {
  const auto before = changelist;
  changelist.add.erase(target);
  changelist.del.erase(target);
  std::erase_if(changelist.del_folders, [&](const std::string& folder) {
    return target.size() > folder.size() && target.starts_with(folder) && target[folder.size()] == '/';
  });
  return !(changelist == before);
}

}  // namespace

CommandOutput rollback(const Cli& cli, const commands::Rollback& args, ExecContext& ctx) {
  auto w = open_workspace(ctx, cli, {args.path});
  if (!w) return std::move(w.error());
  const Gathered& g = w->g;
  const auto& folder = w->project.folder;
  const std::string target = w->targets.front();

  if (!args.force && has_real_local_changes(target, g.local_files, g.server_files, g.manifest)) {
    return CommandOutput::failure(Exit::Failed, rollback_overwrite_refusal(target));
  }
  auto reply = ctx.api->rollback(target, args.revision);
  if (!reply) return api_error_output(reply.error());
  const RollbackReply r = parse_rollback_response(*reply);
  if (!r.accepted) {
    return CommandOutput::failure(Exit::Failed,
                                  fmt::format("cannot roll back {}: {}.", target, r.error.value_or("rollback refused")));
  }

  // The server has made the rollback. Marks that would undo it at the next submit go first, so
  // that they are gone even when the local copy cannot follow.
  config::Changelist changelist = g.changelist;
  if (clear_marks(changelist, target)) {
    if (auto saved = config::save_changelist(ctx.dirs, g.key, changelist); !saved) {
      return CommandOutput::failure(Exit::Failed, fmt::format("failed to save changelist: {}", saved.error()));
    }
  }

  config::SyncedManifest manifest = g.manifest;
  if (r.change == "deleted") {
    if (!workspace::delete_files_impl(folder, {target}, {}).ok) {
      return CommandOutput::failure(
          Exit::Failed,
          fmt::format("rolled back {} on the server, but failed to remove the local copy \u2014 delete it by hand.", target));
    }
    manifest.erase(target);
  } else if (r.change == "edited" || r.change == "added") {
    const status::ServerFiles one{{target, status::ServerFile{r.revision, content_hash(r.hash), r.size}}};
    const RestoreOutcome outcome = restore_via_pull(ctx, g.session.host, folder, {target}, one);
    if (!outcome.failed.empty()) {
      const auto& [path, error] = *outcome.failed.begin();
      return CommandOutput::failure(
          Exit::Failed, fmt::format("rolled back {0} on the server, but failed to update the local copy ({1}: {2}); run "
                                    "'pull -f {0}'.",
                                    target, path, error));
    }
    manifest[target] = content_hash(r.hash);
  }
  if (auto saved = config::save_manifest(ctx.dirs, g.key, manifest); !saved) {
    return CommandOutput::failure(Exit::Failed, fmt::format("failed to save manifest: {}", saved.error()));
  }

  json::Value data{{"path", target},
                   {"requestedRevision", args.revision},
                   {"revision", r.revision ? json::Value(*r.revision) : json::Value(nullptr)},
                   {"change", r.change}};
  return CommandOutput::success(rollback_success_message(target, args.revision, r.revision), std::move(data),
                                {DataSet::Files, DataSet::Locks});
}

}  // namespace tessary::executor
