// checkout: the server's exclusive locks on files, then their server copies where the local copy is
// missing or merely old, their synced bases, and write permission.
#include <algorithm>
#include <variant>

#include <fmt/format.h>

#include "executor/bodies.hpp"
#include "executor/changes.hpp"
#include "executor/restore.hpp"
#include "executor/workspace_step.hpp"
#include "status/status_render.hpp"
#include "workspace/workspace_ops.hpp"

namespace tessary::executor {
namespace {

std::vector<std::string> candidates_of(const Gathered& g, const std::vector<std::string>& targets) {
  std::vector<std::string> out;
  if (!targets.empty()) {
    for (const auto& [path, file] : g.server_files) {
      if (matches_any(path, targets)) out.push_back(path);
    }
  } else {
    for (const auto& [path, st] : g.status_result.statuses) {
      if (std::holds_alternative<status::Modified>(st)) out.push_back(path);
    }
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// A local copy whose content differs from the server's head and holds no work of its own is only
// old: it is brought up to date like a missing one. A copy with local work keeps its old synced
// base, so that a later submit refuses it as outdated instead of overwriting newer content.
bool replace_old_copy(const std::string& path, const Gathered& g) {
  const auto local = g.local_files.find(path);
  const auto server = g.server_files.find(path);
  if (local == g.local_files.end() || server == g.server_files.end()) return false;
  if (!local->second.hash || !server->second.hash || *local->second.hash == *server->second.hash) return false;
  return !has_real_local_changes(path, g.local_files, g.server_files, g.manifest);
}

bool keeps_old_base(const std::string& path, const Gathered& g) {
  return g.local_files.contains(path) && has_real_local_changes(path, g.local_files, g.server_files, g.manifest);
}

}  // namespace

CommandOutput checkout(const Cli& cli, const commands::Checkout& args, ExecContext& ctx) {
  auto w = open_workspace(ctx, cli, args.paths);
  if (!w) return std::move(w.error());
  const Gathered& g = w->g;
  const auto& folder = w->project.folder;

  const std::vector<std::string> candidates = candidates_of(g, w->targets);
  if (candidates.empty()) return CommandOutput::success("Nothing to check out.", json::Value::array());

  // The first candidate someone else holds stops the command; the holder is shown by display name
  // when the user list can be had.
  for (const auto& path : candidates) {
    const auto st = g.status_result.statuses.find(path);
    if (st == g.status_result.statuses.end()) continue;
    if (std::holds_alternative<status::LockedByOther>(st->second) ||
        std::holds_alternative<status::LockedByMeElsewhere>(st->second)) {
      auto users = ctx.api->send_json(api::Method::Get, "/api/users");
      const json::Value user_list = users ? *users : json::Value(nullptr);
      return CommandOutput::failure(Exit::Failed, fmt::format("cannot check out '{}': {}.", path,
                                                              render_status(st->second, user_list).label));
    }
  }

  // The reply carries the whole lock table: only whether the server refused is read.
  auto locked = ctx.api->send_text(api::Method::Post, "/api/files/checkout", json::Value{{"paths", candidates}});
  if (!locked) return api_error_output(locked.error());
  if (auto refused = refusal_in_text(locked->text)) return std::move(*refused);

  // From here the locks are held: any failure gives them back.
  std::optional<std::string> error;
  std::vector<std::string> download;
  for (const auto& path : candidates) {
    if (!g.local_files.contains(path) || replace_old_copy(path, g)) download.push_back(path);
  }
  const RestoreOutcome outcome = restore_via_pull(ctx, g.session.host, folder, download, g.server_files);
  if (!outcome.failed.empty()) {
    const auto& [path, text] = *outcome.failed.begin();
    error = fmt::format("failed to download content ({}: {})", path, text);
  }
  if (!error) {
    // Files already synced keep their bases, so after a pull the records are usually unchanged:
    // the manifest is copied and written only when a base changes.
    using Base = config::SyncedManifest::value_type;
    std::vector<Base> bases;
    const auto set_base = [&](const std::string& path, const config::SyncedManifest::mapped_type& hash) {
      const auto at = g.manifest.find(path);
      if (at == g.manifest.end() || at->second != hash) bases.emplace_back(path, hash);
    };
    for (const auto& [path, hash] : outcome.restored) set_base(path, hash);
    for (const auto& path : candidates) {
      const auto server = g.server_files.find(path);
      if (server == g.server_files.end() || outcome.restored.contains(path) || keeps_old_base(path, g)) continue;
      set_base(path, server->second.hash);
    }
    if (!bases.empty()) {
      config::SyncedManifest manifest = g.manifest;
      for (const auto& [path, hash] : bases) manifest.insert_or_assign(path, hash);
      if (auto saved = config::save_manifest(ctx.dirs, g.key, manifest); !saved) {
        error = fmt::format("failed to save manifest: {}", saved.error());
      }
    }
  }
  if (!error) {
    // A file checked out is kept: its delete mark goes, with those of the folders holding it.
    config::Changelist changelist = g.changelist;
    apply_revert_unmarks(changelist, {}, candidates, {});
    if (changelist != g.changelist) {
      if (auto saved = config::save_changelist(ctx.dirs, g.key, changelist); !saved) {
        error = fmt::format("failed to save changelist: {}", saved.error());
      }
    }
  }
  if (!error) {
    const auto writable = workspace::set_writable_impl(folder, candidates, true);
    if (!writable.ok) error = fmt::format("failed to set writable on: {}", join_list(writable.failed));
  }
  if (error) {
    const auto release = ctx.api->release(candidates);
    const bool released = release && !refusal_in_reply(*release);
    return CommandOutput::failure(Exit::Failed, checkout_failure_message(*error, released, candidates));
  }
  return CommandOutput::success(fmt::format("Checked out: {}", join_list(candidates)), json::Value{{"paths", candidates}},
                                {DataSet::Files, DataSet::Locks});
}

}  // namespace tessary::executor
