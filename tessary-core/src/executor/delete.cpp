// delete: files and folders removed from the workspace; those on the server are marked for delete
// so that the next submit removes them there. Files that exist nowhere else (never added) and local
// edits are only given up with -f.
#include <algorithm>
#include <iterator>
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

template <class Map>
std::vector<std::string> keys_under(const Map& files, const std::string& folder) {
  const std::string prefix = folder + "/";
  std::vector<std::string> out;
  for (auto it = files.lower_bound(prefix); it != files.end() && it->first.starts_with(prefix); ++it) out.push_back(it->first);
  return out;
}

void sort_unique(std::vector<std::string>& list) {
  std::sort(list.begin(), list.end());
  list.erase(std::unique(list.begin(), list.end()), list.end());
}

// A file on the server, also one the workspace cannot hold under its own name (held back).
bool on_server(const Gathered& g, const std::string& path) {
  return g.server_files.contains(path) || g.held_back.contains(path);
}

// The local files under the folders that the server does not hold (never added, or deleted there
// since): removed with their folder, they would exist nowhere. In path order.
std::vector<std::string> local_only_under(const Gathered& g, const std::vector<std::string>& folders) {
  std::vector<std::string> out;
  for (const auto& folder : folders) {
    for (auto& path : keys_under(g.local_files, folder)) {
      if (!on_server(g, path)) out.push_back(std::move(path));
    }
  }
  sort_unique(out);
  return out;
}

// Without -f: why this delete would lose work for good, or none. Files only here first (all of
// them named), then the first server file holding local edits.
std::optional<std::string> local_work_refusal(const Gathered& g, const std::vector<std::string>& files,
                                              const std::vector<std::string>& folders) {
  if (const auto local_only = local_only_under(g, folders); !local_only.empty()) {
    return fmt::format("refusing to delete: this would remove files that are not on the server: {}; pass -f to "
                       "delete anyway.",
                       join_list(local_only));
  }
  for (const auto& path : files) {
    if (has_real_local_changes(path, g.local_files, g.server_files, g.manifest)) {
      return fmt::format("refusing to delete: this would discard local changes to {}; pass -f to delete anyway.", path);
    }
  }
  return std::nullopt;
}

}  // namespace

CommandOutput delete_files(const Cli& cli, const commands::Delete& args, ExecContext& ctx) {
  if (args.paths.empty()) return CommandOutput::failure(Exit::Failed, "specify a file or folder to delete.");
  auto w = open_workspace(ctx, cli, args.paths);
  if (!w) return std::move(w.error());
  const Gathered& g = w->g;
  const auto& folder = w->project.folder;

  std::vector<std::string> files, server_folders, local_folders;
  for (const auto& t : w->targets) {
    if (on_server(g, t)) {
      files.push_back(t);
      continue;
    }
    // The workspace folder itself ("") is never removed: no path begins with its prefix "/".
    auto under = keys_under(g.server_files, t);
    for (auto& path : keys_under(g.held_back, t)) under.push_back(std::move(path));
    if (!under.empty()) {
      server_folders.push_back(t);
      files.insert(files.end(), under.begin(), under.end());
      continue;
    }
    if (g.local_files.contains(t)) {
      return CommandOutput::failure(
          Exit::Failed, fmt::format("'{}' was never added to the server; delete it directly (e.g. 'rm') instead.", t));
    }
    if (!keys_under(g.local_files, t).empty()) {
      local_folders.push_back(t);
      continue;
    }
    return CommandOutput::failure(Exit::Failed,
                                  fmt::format("'{}' does not exist on the server or locally; nothing to delete.", t));
  }
  sort_unique(files);
  sort_unique(server_folders);
  sort_unique(local_folders);

  auto users = ctx.api->send_json(api::Method::Get, "/api/users");
  const json::Value user_list = users ? *users : json::Value(nullptr);
  for (const auto& path : files) {
    const auto st = g.status_result.statuses.find(path);
    if (st == g.status_result.statuses.end()) continue;
    if (std::holds_alternative<status::LockedByOther>(st->second) ||
        std::holds_alternative<status::LockedByMeElsewhere>(st->second)) {
      return CommandOutput::failure(Exit::Failed,
                                    fmt::format("cannot delete '{}': {}.", path, render_status(st->second, user_list).label));
    }
  }

  std::vector<std::string> folders = server_folders;
  folders.insert(folders.end(), local_folders.begin(), local_folders.end());
  if (!args.force) {
    if (auto refusal = local_work_refusal(g, files, folders)) return CommandOutput::failure(Exit::Failed, *refusal);
  }
  // A held-back file was never written here under its name (a backslash would name another file):
  // it is only marked.
  std::vector<std::string> on_disk;
  std::ranges::copy_if(files, std::back_inserter(on_disk),
                       [&](const std::string& p) { return !g.held_back.contains(p); });
  const auto removed = workspace::delete_files_impl(folder, on_disk, folders);
  if (!removed.ok) return CommandOutput::failure(Exit::Failed, "failed to delete: " + join_list(removed.failed));

  config::Changelist changelist = g.changelist;
  changelist.del.insert(files.begin(), files.end());
  changelist.del_folders.insert(server_folders.begin(), server_folders.end());
  // Every file under a removed folder is gone from disk: add marks there have nothing left to add.
  for (const auto& c : folders) {
    std::erase_if(changelist.add, [&](const std::string& p) { return p == c || p.starts_with(c + "/"); });
  }
  if (auto saved = config::save_changelist(ctx.dirs, g.key, changelist); !saved) {
    return CommandOutput::failure(Exit::Failed, fmt::format("failed to save changelist: {}", saved.error()));
  }

  std::vector<std::string> parts;
  if (!files.empty()) parts.push_back("deleted: " + join_list(files));
  if (!folders.empty()) parts.push_back("deleted folder(s): " + join_list(folders));
  std::string text = parts.size() == 2 ? parts[0] + "; " + parts[1] : parts.empty() ? std::string() : parts[0];
  return CommandOutput::success(std::move(text), json::Value{{"files", files}, {"folders", folders}}, {DataSet::Files});
}

}  // namespace tessary::executor
