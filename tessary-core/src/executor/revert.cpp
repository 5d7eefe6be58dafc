// revert: pending adds un-marked, deletes brought back, edits replaced by the server copy, and the
// user's own check-outs given up after their server copy is back.
#include <algorithm>
#include <variant>

#include <fmt/format.h>

#include "executor/bodies.hpp"
#include "executor/changes.hpp"
#include "executor/restore.hpp"
#include "executor/workspace_step.hpp"
#include "workspace/workspace_ops.hpp"

namespace tessary::executor {

// The server copies come back first, then the changelist, the manifest, the read-only state and
// last the locks. An early return leaves the later steps undone, so no lock is given up before its
// file has been dealt with on disk and in the records.
CommandOutput revert(const Cli& cli, const commands::Revert& args, ExecContext& ctx) {
  auto w = open_workspace(ctx, cli, args.paths);
  if (!w) return std::move(w.error());
  const Gathered& g = w->g;
  const auto& folder = w->project.folder;

  std::vector<std::string> unmark, bring_back, reverted, release;
  // A path has one status and so enters at most one list; statuses not named here are passed over.
  // The map is walked in path order, which leaves each list sorted.
  for (const auto& [path, st] : g.status_result.statuses) {
    if (!matches_any(path, w->targets)) continue;
    if (std::holds_alternative<status::MarkedForAdd>(st)) unmark.push_back(path);
    else if (std::holds_alternative<status::MarkedForDelete>(st)) bring_back.push_back(path);
    else if (std::holds_alternative<status::Modified>(st)) reverted.push_back(path);
    else if (std::holds_alternative<status::CheckedOutByMe>(st)) release.push_back(path);
  }
  // Delete marks the snapshot already lifted, the server holding those files no longer, are
  // reported like the others of that kind.
  for (const auto& path : g.deletes_cleared) {
    if (matches_any(path, w->targets)) bring_back.push_back(path);
  }
  // The cleared deletes were appended behind the marked ones, so only this list can be out of path
  // order.
  std::ranges::sort(bring_back);
  // This answer carries an empty array, while a completed revert carries an object with five keys.
  if (unmark.empty() && bring_back.empty() && reverted.empty() && release.empty()) {
    return CommandOutput::success("Nothing to revert.", json::Value::array());
  }

  // Pending adds stay out of this list: un-marking one touches no file, so it needs neither the
  // overwrite check nor a download.
  std::vector<std::string> restore;
  for (const auto* list : {&bring_back, &reverted, &release}) restore.insert(restore.end(), list->begin(), list->end());
  std::sort(restore.begin(), restore.end());
  // std::unique drops only neighbouring duplicates, hence the sort before it.
  restore.erase(std::unique(restore.begin(), restore.end()), restore.end());
  // The whole list is checked before the first download, so a refusal leaves every file, record
  // and lock as it was. One changed file among ten stops all ten, and the message names the first
  // in path order.
  if (!args.force) {
    for (const auto& path : restore) {
      if (has_real_local_changes(path, g.local_files, g.server_files, g.manifest)) {
        return CommandOutput::failure(
            Exit::Failed,
            fmt::format("refusing to revert: this would discard local changes to {}; pass -f to overwrite.", path));
      }
    }
  }

  // Paths the server no longer holds appear neither in `restored` nor in `failed`, so the tests of
  // `failed` below count them as done.
  const RestoreOutcome outcome = restore_via_pull(ctx, g.session.host, folder, restore, g.server_files);
  const auto& failed = outcome.failed;

  config::Changelist changelist = g.changelist;
  apply_revert_unmarks(changelist, unmark, bring_back, failed);
  if (auto saved = config::save_changelist(ctx.dirs, g.key, changelist); !saved) {
    return CommandOutput::failure(Exit::Failed, fmt::format("failed to save changelist: {}", saved.error()));
  }
  config::SyncedManifest manifest = g.manifest;
  // Only files actually written get a new base here; those found identical keep their entry.
  for (const auto& [path, hash] : outcome.restored) manifest[path] = hash;
  if (auto saved = config::save_manifest(ctx.dirs, g.key, manifest); !saved) {
    return CommandOutput::failure(Exit::Failed, fmt::format("failed to save manifest: {}", saved.error()));
  }

  // Identical files were not written by the restore and may still be writable from a check-out, so
  // they are set read-only here too.
  std::vector<std::string> read_only;
  for (const auto& path : restore) {
    if (!failed.contains(path)) read_only.push_back(path);
  }
  if (!read_only.empty()) workspace::set_writable_impl(folder, read_only, false);

  // A file whose server copy did not come back keeps its lock, and with it the user's hold on the
  // local content.
  std::vector<std::string> locks;
  for (const auto& path : release) {
    if (!failed.contains(path)) locks.push_back(path);
  }
  if (!locks.empty()) {
    auto released = ctx.api->release(locks);
    if (!released) {
      auto [code, text] = map_api_error(released.error());
      CommandOutput out = CommandOutput::failure(Exit::Failed, fmt::format("reverted, but failed to release lock(s): {}", text));
      // failure() was given the general code; the one mapped from the API error replaces it.
      out.code = code;
      return out;
    }
    // A call that succeeded can still carry `ok: false` in its body, so the reply is examined as
    // well.
    if (auto refused = refusal_in_reply(*released)) {
      return CommandOutput::failure(Exit::Failed,
                                    fmt::format("reverted, but failed to release lock(s): {}", refused->human));
    }
  }
  // Partial failure is reported only now, after the files that did come back have been recorded
  // and released; `changed` is set because of them.
  if (!failed.empty()) {
    CommandOutput out = CommandOutput::failure(Exit::Failed, revert_pull_failure_message(failed));
    out.changed = {DataSet::Files, DataSet::Locks};
    return out;
  }

  // A delete the server has made meanwhile brings nothing back: only its mark goes. (A held-back
  // file stays on the server as it was, which is its restoring.)
  std::vector<std::string> restored, already_deleted;
  for (const auto& path : bring_back) {
    // Held-back paths were taken out of server_files when the snapshot was made, so both tables
    // are asked.
    const bool kept = g.server_files.contains(path) || g.held_back.contains(path);
    (kept ? restored : already_deleted).push_back(path);
  }
  std::vector<std::string> parts;
  if (!unmark.empty()) parts.push_back("un-marked for add: " + join_list(unmark));
  if (!restored.empty()) parts.push_back("restored: " + join_list(restored));
  if (!already_deleted.empty()) {
    parts.push_back("un-marked for delete (already deleted on the server): " + join_list(already_deleted));
  }
  if (!reverted.empty()) parts.push_back("reverted: " + join_list(reverted));
  if (!release.empty()) parts.push_back("released: " + join_list(release));
  std::string text;
  // The separator goes before every part but the first: "restored: a" and "reverted: b" give
  // "restored: a; reverted: b".
  for (std::size_t i = 0; i < parts.size(); ++i) text += (i ? "; " : "") + parts[i];
  json::Value data{{"unmarkedAdd", unmark},
                   {"restored", restored},
                   {"alreadyDeleted", already_deleted},
                   {"reverted", reverted},
                   {"released", release}};
  return CommandOutput::success(std::move(text), std::move(data), {DataSet::Files, DataSet::Locks});
}

}  // namespace tessary::executor
