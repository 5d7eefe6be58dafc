// `pull`: brings the workspace up to date with the server without overwriting local work unless
// told to with -f, and records what it synchronised in the manifest.
#include <future>
#include <system_error>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "executor/bodies.hpp"
#include "executor/restore.hpp"
#include "executor/snapshot.hpp"
#include "state/state_store.hpp"

namespace tessary::executor {
namespace {

// What a pull left alone: files checked out here, and server files a workspace cannot hold under
// their own name.
struct Skipped {
  std::vector<std::string> checked_out;
  std::vector<std::string> naming;
};

std::string pull_summary_message(std::size_t pulled, std::uint64_t up_to_date, const Skipped& skipped) {
  if (pulled == 0 && skipped.checked_out.empty() && skipped.naming.empty()) return "Workspace up to date.";
  std::vector<std::string> parts{fmt::format("pulled {} file(s)", pulled), fmt::format("{} up to date", up_to_date)};
  if (!skipped.checked_out.empty()) {
    parts.push_back(fmt::format("skipped (checked out): {}", fmt::join(skipped.checked_out, ", ")));
  }
  if (!skipped.naming.empty()) {
    parts.push_back(fmt::format("skipped (naming issue): {}", fmt::join(skipped.naming, ", ")));
  }
  return fmt::format("{}.", fmt::join(parts, "; "));
}

CommandOutput pull_failure_output(const std::map<std::string, std::string>& failed) {
  std::vector<std::string> paths;
  json::Value failures = json::Value::array();
  for (const auto& [path, error] : failed) {
    paths.push_back(path);
    failures.push_back(json::Value{{"path", path}, {"error", error}});
  }
  CommandOutput out = CommandOutput::failure(
      Exit::Failed, fmt::format("pull: failed to download {} ({}); their manifest base was left unchanged — re-running "
                                "'pull' will retry them.",
                                fmt::join(paths, ", "), failed.begin()->second));
  out.data = json::Value{{"failures", std::move(failures)}};
  out.changed = {DataSet::Files};
  return out;
}

json::Value summary_data(json::Value pulled, std::uint64_t up_to_date, const Skipped& skipped) {
  return json::Value{{"pulled", std::move(pulled)},
                     {"upToDate", up_to_date},
                     {"skippedCheckedOut", skipped.checked_out},
                     {"skippedNamingIssue", skipped.naming}};
}

using PendingManifest = std::expected<state_store::PendingReplacement, std::string>;

// The manifest a pull leaves when it writes, or finds identical, every file it asks for (nearly
// always): the earlier bases with each target's server hash. Made and written beside the manifest
// while the transfer runs, so that once it is over only the rename is left (a first pull records
// every file of the project, and after writing them its write would wait on the disk). The inputs
// are read on another thread until the result is taken: none may change before.
std::future<PendingManifest> prepare_manifest(const std::filesystem::path& file, const config::SyncedManifest& earlier,
                                              const std::vector<std::string>& targets,
                                              const status::ServerFiles& server_files) {
  const auto make = [file, &earlier, &targets, &server_files]() -> PendingManifest {
    config::SyncedManifest manifest = earlier;
    auto server = server_files.begin();
    for (const auto& path : targets) {  // both in path order
      if (!walk_to(server, server_files.end(), path)) continue;  // the restore drops it too
      manifest.insert_or_assign(manifest.end(), path, server->second.hash);
    }
    const std::string text = config::manifest_text(manifest);
    manifest = {};
    return state_store::prepare_replacement(file, text);
  };
  try {
    return std::async(std::launch::async, make);
  } catch (const std::system_error&) {
    return std::async(std::launch::deferred, make);  // no thread to spare: made when taken
  }
}

// The manifest after a pull that did not end as prepared: the earlier bases, the written files'
// and the identical ones' new bases; failed files keep theirs.
config::SyncedManifest bases_after(config::SyncedManifest manifest, const RestoreOutcome& outcome,
                                   const status::ServerFiles& server_files) {
  for (const auto& [path, hash] : outcome.restored) manifest.insert_or_assign(path, hash);
  for (const auto& path : outcome.identical) manifest.insert_or_assign(path, server_files.at(path).hash);
  return manifest;
}

}  // namespace

CommandOutput pull(const Cli& cli, const commands::Pull& args, ExecContext& ctx) {
  auto begun = begin_workspace_command(cli, ctx, args.paths);
  if (!begun) return std::move(begun.error());
  auto g = gather(ctx, begun->project.id, begun->project.folder, WorkspaceLock::Use::Pull);
  if (!g) return std::move(g.error());

  const PullTargets targets = select_pull_targets(g->server_files, g->local_files, g->manifest, g->changelist,
                                                  g->status_result.statuses, begun->targets);
  if (!args.force) {
    for (const auto& path : targets.to_pull) {
      if (has_real_local_changes(path, g->local_files, g->server_files, g->manifest)) {
        return CommandOutput::failure(
            Exit::Failed,
            fmt::format("refusing to pull: this would overwrite local changes to {}; pass -f to overwrite.", path));
      }
    }
  }
  // What a pull that never finished left behind goes, whatever this one downloads.
  transfer::remove_leftover_temporaries(begun->project.folder.native(), g->leftovers);
  Skipped skipped{targets.skipped_checked_out, {}};
  for (const auto& [path, reason] : g->held_back) {
    if (selected_by(path, begun->targets)) skipped.naming.push_back(path);
  }
  if (targets.to_pull.empty()) {
    std::vector<DataSet> changed;
    if (g->converged) changed.push_back(DataSet::Files);
    return CommandOutput::success(pull_summary_message(0, targets.up_to_date, skipped),
                                  summary_data(json::Value::array(), targets.up_to_date, skipped), std::move(changed));
  }

  const auto manifest_file = config::manifest_file(ctx.dirs, g->key);
  auto prepared = prepare_manifest(manifest_file, g->manifest, targets.to_pull, g->server_files);
  RestoreOutcome outcome =
      restore_via_pull(ctx, g->session.host, begun->project.folder, targets.to_pull, g->server_files);

  // The synced base of every file that now matches the server: the ones written, and the ones
  // found identical on disk (so they later show as outdated, not modified, and a submit never
  // sends a stale base). Failed files keep theirs, and then the prepared manifest is dropped unused.
  auto pending = prepared.get();
  const bool as_prepared =
      outcome.failed.empty() && outcome.restored.size() + outcome.identical.size() == targets.to_pull.size();
  bool committed = false;
  if (as_prepared && pending) {
    auto lock = state_store::lock_path(manifest_file);
    committed = pending->commit().has_value();
  }
  // Written from the outcome when it did not end as prepared, or when the file written ahead is
  // gone: a pull that outlasts the stale-temporary age can see another save sweep it away.
  std::expected<void, std::string> saved;
  if (!committed) {
    saved = config::save_manifest(ctx.dirs, g->key, bases_after(std::move(g->manifest), outcome, g->server_files));
  }
  if (!saved) {
    return CommandOutput::failure(Exit::Failed, fmt::format("failed to save manifest: {}", saved.error()));
  }
  if (!outcome.failed.empty()) return pull_failure_output(outcome.failed);

  json::Value pulled = json::Value::array();  // the answer's list, the written paths moved into it
  pulled.get_ref<json::Value::array_t&>().reserve(outcome.restored.size());
  for (auto& [path, _] : outcome.restored) pulled.push_back(std::move(path));
  const std::size_t pulled_count = pulled.size();
  return CommandOutput::success(pull_summary_message(pulled_count, targets.up_to_date, skipped),
                                summary_data(std::move(pulled), targets.up_to_date, skipped), {DataSet::Files});
}

}  // namespace tessary::executor
