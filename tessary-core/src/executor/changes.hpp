#pragma once
// The decisions and texts of the commands that change a workspace's files and the server's
// revisions (submit, checkout, revert, delete, rollback), kept apart from their bodies so that each
// rule can be exercised on its own. Pure functions: no disk, no server.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/jsonio.hpp"
#include "executor/executor.hpp"
#include "state/config.hpp"
#include "status/status.hpp"

namespace tessary::executor {

// Path -> error text, in path order.
using FailureMap = std::map<std::string, std::string>;

// ---- submit ---------------------------------------------------------------------------------

// What a submit sends, by kind; each list in ascending byte order without duplicates.
struct ChangeSet {
  std::vector<std::string> adds;
  std::vector<std::string> edits;
  std::vector<std::string> deletes;
  std::vector<std::string> folder_deletes;
  bool empty() const { return adds.empty() && edits.empty() && deletes.empty() && folder_deletes.empty(); }
};

// The hints for targeted files that cannot be submitted (outdated, checked out by someone else or
// on another device), sorted by their text.
std::vector<std::string> unsubmittable_target_hints(const std::vector<std::pair<std::string, status::FileStatus>>& entries);

// "cannot submit: {} has a naming issue ({}); rename it first." for the first added path whose
// name is not portable or clashes by case or accents with a server path or another add.
std::optional<std::string> submit_naming_block(const std::vector<std::string>& adds, const status::ServerFiles& server_files);

// "cannot submit: {} is outdated; run 'pull {0}' first." for the first edit whose synced base
// differs from the server's head hash.
std::optional<std::string> submit_stale_block(const std::vector<std::string>& edits, const config::SyncedManifest& manifest,
                                              const status::ServerFiles& server_files);

// The base an edit or delete starts from: the synced hash, else the server's hash, else none.
std::optional<std::string> submit_base_hash(const std::string& path, const config::SyncedManifest& manifest,
                                            const status::ServerFiles& server_files);

struct SubmitReply {
  std::optional<std::uint64_t> revision;
  std::vector<std::string> submitted;
  std::vector<std::string> submitted_folders;
  std::vector<std::pair<std::string, std::string>> conflicts;  // (path, reason)
};

SubmitReply parse_submit_response(const json::Value& reply);

// "Submitted revision {}: {} file(s)." and, with conflicts, " {} file(s) could not be submitted: {}."
std::string submit_success_message(std::uint64_t revision, std::size_t count,
                                   const std::vector<std::pair<std::string, std::string>>& conflicts);
std::string submit_rejected_message(const std::vector<std::pair<std::string, std::string>>& conflicts);

// Clears the marks of what the server accepted and records the uploaded hashes as synced bases.
void apply_submit_persistence(config::Changelist& changelist, config::SyncedManifest& manifest,
                              const std::vector<std::string>& submitted, const std::vector<std::string>& submitted_folders,
                              const std::map<std::string, std::string>& uploaded);

CommandOutput submit_upload_failure_output(const FailureMap& failures);

// ---- revert ---------------------------------------------------------------------------------

// Un-marks the adds; lifts the delete marks (and those of every folder holding them) of the files
// brought back, except the ones whose restore failed.
void apply_revert_unmarks(config::Changelist& changelist, const std::vector<std::string>& unmark,
                          const std::vector<std::string>& bring_back, const FailureMap& failed);

std::string revert_pull_failure_message(const FailureMap& failed);

// ---- checkout -------------------------------------------------------------------------------

std::string checkout_failure_message(const std::string& error, bool released, const std::vector<std::string>& paths);

// ---- rollback -------------------------------------------------------------------------------

std::string rollback_success_message(const std::string& target, std::uint64_t requested,
                                     std::optional<std::uint64_t> revision);
std::string rollback_overwrite_refusal(const std::string& target);

// What a rollback reply says. The server answers in one of two shapes: `ok` true, or `ok` absent
// with a `change` object; the new revision is an integer `revision` or `revision.revision`.
struct RollbackReply {
  bool accepted = false;
  std::optional<std::string> error;  // the reply's `error` text when refused
  std::optional<std::uint64_t> revision;
  std::string change;  // "added", "edited", "deleted", anything else or empty
  std::optional<std::string> hash;
  std::uint64_t size = 0;
};

RollbackReply parse_rollback_response(const json::Value& reply);

// ---- shared ---------------------------------------------------------------------------------

// The items joined by ", ".
std::string join_list(const std::vector<std::string>& items);

}  // namespace tessary::executor
