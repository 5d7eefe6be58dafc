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
#include <future>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "executor/session.hpp"
#include "executor/workspace_lock.hpp"
#include "state/config.hpp"
#include "status/ignore.hpp"
#include "status/status.hpp"
#include "workspace/workspace_scan.hpp"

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
  std::vector<std::string> leftovers;  // download temporaries a pull that never finished left
  // Server files a workspace cannot hold under their own name, left out of `server_files` (so
  // never pulled, checked out or taken for deleted) and given a naming issue: path -> reason.
  std::map<std::string, std::string> held_back;
  bool converged = false;  // records brought level with the server (converge_with_server)
  std::vector<std::string> deletes_cleared;  // delete marks it cleared: the server no longer holds them
  // The workspace's lock, held while the command that took the snapshot runs: no other command
  // reads or writes this workspace's records meanwhile.
  std::optional<WorkspaceLock> lock;
  // The kept copy of the depot tree being written for the next snapshot; waited for when the
  // snapshot goes, before its lock.
  std::future<void> tree_kept;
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
// The same of a reply's text, reading only `ok` and `error`: a checkout's reply carries the whole
// lock table, which no generic value need hold.
std::optional<CommandOutput> refusal_in_text(std::string& text);

// Whether a path lies under one of the targets (no targets: every path).
bool selected_by(std::string_view path, const std::vector<std::string>& targets);

// "{project id}::{user}::{folder}", the folder with invalid UTF-8 replaced.
std::string changelist_key(std::string_view project_id, std::string_view user, const std::filesystem::path& folder);

// Adds every file below `nodes` to `out`, as "prefix/name" below a non-empty prefix. Given the
// nodes to keep, it frees them as it goes, each folder's list once its files are in `out`.
void flatten_local_files(const std::vector<workspace::TreeNode>& nodes, const std::string& prefix,
                         status::LocalFiles& out);
void flatten_local_files(std::vector<workspace::TreeNode>&& nodes, const std::string& prefix,
                         status::LocalFiles& out);

// "Note: could not read these folders, their files were left as they are: a, b" (empty when none).
std::string unlisted_note(const std::vector<std::string>& unlisted);

// Brings the changelist and the synced manifest level with what the server holds, after a submit
// whose answer never arrived: a file whose local bytes are the server's current ones takes them
// as its synced base and loses a stale add mark; a delete mark (of a file or a folder) for what
// the server no longer holds is cleared, with the file's synced base. Local edits, checkouts and
// marks that still mean something are left alone; `held_back` are paths the server holds though
// they are not among `server_files`. Whether anything changed.
struct Convergence {
  bool changelist = false;
  bool manifest = false;
  std::vector<std::string> deletes_cleared;  // files whose delete marks were cleared, path order
};
Convergence converge_with_server(const status::ServerFiles& server_files,
                                 const std::map<std::string, std::string>& held_back,
                                 const status::LocalFiles& local_files, config::Changelist& changelist,
                                 config::SyncedManifest& manifest);

// Takes the snapshot of `folder` for `project_id`, first taking the workspace's lock (`use` Pull
// is refused while a pull of this process holds it). Needs ctx.api and ctx.me (ensure_session sets
// both); sets the API client's active project. Writes the executor's hash-cache file, the records
// when they had to be brought level with the server, and the changelist when files vanished.
Step<Gathered> gather(ExecContext& ctx, std::string_view project_id, const std::filesystem::path& folder,
                      WorkspaceLock::Use use = WorkspaceLock::Use::Command);

}  // namespace tessary::executor
