#pragma once
// Putting the server's copy of files back into a workspace (pull, revert, checkout, rollback),
// and the two decisions taken before it: which server files a pull downloads, and whether a path
// holds local work a restore would destroy.
//
//   auto targets = select_pull_targets(g.server_files, g.local_files, g.manifest, g.changelist,
//                                      g.status_result.statuses, resolved);
//   auto outcome = restore_via_pull(ctx, g.session.host, folder, targets.to_pull, g.server_files);
//
// The restore saves nothing itself: the manifest, the changelist and the answer are the caller's.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "executor/executor.hpp"
#include "state/config.hpp"
#include "status/status.hpp"
#include "transfer/transfer.hpp"
#include "workspace/path_table.hpp"

namespace tessary::executor {

// Paths -> the server's content hash for each (none when it has none), in path order.
using RestoredBases = PathTable<std::optional<ContentHash>>;

struct RestoreOutcome {
  // Every path the transfer wrote -> the server's content hash for it. A table, not a tree of
  // nodes: a first pull writes every file of the project.
  RestoredBases restored;
  // Every requested path that could not be restored -> why.
  std::map<std::string, std::string> failed;
  // Requested server files already identical on disk: neither written nor failed.
  std::vector<std::string> identical;
};

struct PullTargets {
  std::vector<std::string> to_pull;              // path order
  std::vector<std::string> skipped_checked_out;  // checked out by me on this device, path order
  std::uint64_t up_to_date = 0;
};

// Downloads the server's copy of each requested path that is on the server (others are dropped
// without a trace), read-only, four at a time, with progress to ctx.progress. Never fails as a
// whole: every failure lands in `failed`.
RestoreOutcome restore_via_pull(const ExecContext& ctx, std::string_view session_host,
                                const std::filesystem::path& root, const std::vector<std::string>& paths,
                                const status::ServerFiles& server_files);

// The per-path failures of a pull: a file's own error wins; a whole-pull error goes to every
// other requested path (of two whole-pull errors the first wins).
std::map<std::string, std::string> restore_failures(const std::vector<std::string_view>& requested,
                                                    const transfer::PullResult& result);

// The server files a pull downloads under `targets` (empty: the whole workspace): missing ones,
// and those whose server content changed since the synced base; never files marked for delete;
// files checked out by me on this device are only listed as skipped.
PullTargets select_pull_targets(const status::ServerFiles& server_files, const status::LocalFiles& local_files,
                                const config::SyncedManifest& manifest, const config::Changelist& changelist,
                                const std::map<std::string, status::FileStatus>& statuses,
                                const std::vector<std::string>& targets);

// Whether restoring the server's copy of `path` would destroy local work: a local file that
// differs from both the server copy and its synced base, one never synced that differs from the
// server copy, or one whose content could not be read (hash unknown).
bool has_real_local_changes(std::string_view path, const status::LocalFiles& local_files,
                            const status::ServerFiles& server_files, const config::SyncedManifest& manifest);

}  // namespace tessary::executor
