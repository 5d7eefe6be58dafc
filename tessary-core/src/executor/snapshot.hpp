#pragma once
// The workspace snapshot every workspace command decides on: who is signed in, what the server
// holds for the project (depot tree, locks, ignore rules), what the folder holds (a scan with the
// hash of every file through the executor's own hash cache), the changelist and synced manifest
// of this workspace, and the status of every path.
//
//   auto g = gather(ctx, project.id, project.folder);
//   if (!g) return g.error();                 // a finished failure output
//   for (const auto& [path, st] : g->status_result.statuses) ...
//
// On the way, synced files deleted outside the application are marked for delete in the
// changelist (saved) and named in `note`. A workspace folder that is missing fails the snapshot
// and marks nothing; files in folders the scan could not list are never taken for deleted.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config.hpp"
#include "executor/session.hpp"
#include "ignore.hpp"
#include "status.hpp"
#include "workspace_scan.hpp"

namespace tessary::executor {

struct Gathered {
  config::SessionCache session;    // as read from the session cache
  std::string key;                 // the scope key of the changelist and manifest entries
  status::ServerFiles server_files;
  // The scanned files. Files in folders that could not be listed count as present with an unknown
  // hash (they may hold local work nobody can see).
  status::LocalFiles local_files;
  config::Changelist changelist;   // after the vanished files were marked for delete
  config::SyncedManifest manifest;
  status::StatusResult status_result;
  ignore::IgnoreMatcher ignore_rules;
  std::optional<std::string> note;  // the vanished-files note; absent when nothing vanished
  std::vector<std::string> unlisted;  // workspace-relative folders the scan could not list
  // Server files a workspace cannot hold under their own name, left out of `server_files` (so
  // never pulled, checked out or taken for deleted) and given a naming issue: path -> reason.
  std::map<std::string, std::string> held_back;
};

// The first steps of every workspace command: the session of the environment, the project of
// --project or of the current folder, and the command's paths as workspace-relative targets (a
// path that does not resolve answers code 2 with the resolver's text).
struct WorkspaceCommand {
  ProjectTriple project;
  std::vector<std::string> targets;  // empty when no path was given
};
Step<WorkspaceCommand> begin_workspace_command(const commands::Cli& cli, ExecContext& ctx,
                                               const std::vector<std::string>& paths);

// A success reply whose `ok` is exactly false (checkout, release, unlock): the failure, code 1
// with the reply's `error`. None for any other reply.
std::optional<CommandOutput> refusal_in_reply(const json::Value& reply);

// Whether a path lies under one of the targets (no targets: every path).
bool selected_by(std::string_view path, const std::vector<std::string>& targets);

// "{project id}::{user}::{folder}", the folder with invalid UTF-8 replaced.
std::string changelist_key(std::string_view project_id, std::string_view user, const std::filesystem::path& folder);

// Adds every file below `nodes` to `out`, as "prefix/name" below a non-empty prefix.
void flatten_local_files(const std::vector<workspace::TreeNode>& nodes, const std::string& prefix,
                         status::LocalFiles& out);

// "Note: could not read these folders, their files were left as they are: a, b" (empty when none).
std::string unlisted_note(const std::vector<std::string>& unlisted);

// Takes the snapshot of `folder` for `project_id`. Needs ctx.api and ctx.me (ensure_session sets
// both); sets the API client's active project. Writes the executor's hash-cache file, and the
// changelist when files vanished.
Step<Gathered> gather(ExecContext& ctx, std::string_view project_id, const std::filesystem::path& folder);

}  // namespace tessary::executor
