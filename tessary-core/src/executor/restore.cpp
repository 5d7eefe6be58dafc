#include "executor/restore.hpp"

#include <algorithm>
#include <functional>

#include <fmt/format.h>

#include "transport/pinned_http.hpp"
#include "workspace/hashcache.hpp"
#include "workspace/paths.hpp"

namespace tessary::executor {
namespace {

// The first record of a path table at or after `path`, searched from `from` on in steps that
// double: walking ascending paths reads only the records near each one (a first pull asks for
// every file; a binary search from the start for each would reach across the whole table).
status::ServerFiles::const_iterator seek(status::ServerFiles::const_iterator from,
                                         status::ServerFiles::const_iterator end, std::string_view path) {
  const auto by_path = [](const auto& item) { return std::string_view(item.first); };
  std::ptrdiff_t step = 1;
  while (end - from > step && by_path(from[step - 1]) < path) {
    from += step;
    step *= 2;
  }
  return std::ranges::lower_bound(from, from + std::min(step, end - from), path, {}, by_path);
}

}  // namespace

RestoreOutcome restore_via_pull(const ExecContext& ctx, std::string_view session_host,
                                const std::filesystem::path& root, const std::vector<std::string>& paths,
                                const status::ServerFiles& server_files) {
  RestoreOutcome out;
  if (!ctx.api) {
    for (const auto& p : paths) out.failed.insert_or_assign(p, "no active session");
    return out;
  }
  const api::ApiClient& api = *ctx.api;

  // Each path once, in path order (a pull's targets already are: then nothing is sorted or copied).
  std::vector<std::string_view> order(paths.begin(), paths.end());
  if (std::ranges::adjacent_find(order, std::greater_equal<>{}) != order.end()) {
    std::ranges::sort(order);
    order.erase(std::ranges::unique(order).begin(), order.end());
  }
  std::vector<transfer::PullFile> files;
  std::vector<std::string_view> requested;
  std::vector<const std::optional<ContentHash>*> hashes;  // the server's hash of each requested file
  files.reserve(order.size());
  requested.reserve(order.size());
  hashes.reserve(order.size());
  auto server = server_files.begin();
  for (const auto p : order) {
    server = seek(server, server_files.end(), p);
    if (server == server_files.end() || server->first != p) continue;
    requested.push_back(p);
    hashes.push_back(&server->second.hash);
    files.push_back(transfer::PullFile{std::string(p), api.file_content_url(p), hash_text(server->second.hash),
                                       server->second.size_bytes});
  }
  if (files.empty()) return out;

  const auto resolution = pinned_http::TrustMode::resolve(ctx.dirs, session_host, std::nullopt);
  auto trust = resolution ? resolution->require() : std::unexpected(resolution.error());
  if (!trust) {
    for (const auto p : requested) {
      out.failed.insert_or_assign(std::string(p), fmt::format("server not trusted: {}", trust.error()));
    }
    return out;
  }

  // A cache of this restore alone: every existing target is hashed from disk before the engine
  // decides whether to download it.
  hashcache::SharedHashCache cache;
  auto result = transfer::pull_files_impl(root.native(), files, api.auth_headers(),
                                          false, std::nullopt, *trust, cache, ctx.progress, ctx.stop);
  out.failed = restore_failures(requested, result);
  // The engine reports in request order, which is path order: every record is appended, and each
  // written file's hash is found by walking the request beside it. The engine's paths move into
  // the outcome (a first pull writes every file of the project).
  auto at = requested.begin();
  out.restored.reserve(result.changed.size());
  for (auto& p : result.changed) {
    if (walk_to(at, requested.end(), p, std::identity{})) {
      out.restored.insert_or_assign(std::move(p), *hashes[at - requested.begin()]);
    }
  }
  // The rest that did not fail were identical already; both lists are in path order.
  auto written = out.restored.begin();
  for (const auto p : requested) {
    while (written != out.restored.end() && written->first < p) ++written;
    if (written != out.restored.end() && written->first == p) continue;
    if (out.failed.empty() || !out.failed.contains(std::string(p))) out.identical.emplace_back(p);
  }
  return out;
}

std::map<std::string, std::string> restore_failures(const std::vector<std::string_view>& requested,
                                                    const transfer::PullResult& result) {
  std::map<std::string, std::string> failed;
  for (const auto& e : result.errors) {
    if (!e.path.empty()) failed.insert_or_assign(e.path, e.error);
  }
  for (const auto& e : result.errors) {
    if (!e.path.empty()) continue;
    for (const auto p : requested) failed.try_emplace(std::string(p), e.error);
  }
  return failed;
}

PullTargets select_pull_targets(const status::ServerFiles& server_files, const status::LocalFiles& local_files,
                                const config::SyncedManifest& manifest, const config::Changelist& changelist,
                                const std::map<std::string, status::FileStatus>& statuses,
                                const std::vector<std::string>& targets) {
  PullTargets t;
  // Every input is in path order: one walk through each beside the server's files, not a search of
  // each for every file.
  auto deleted = changelist.del.begin();
  auto status = statuses.begin();
  auto base_at = manifest.begin();
  auto local = local_files.begin();
  for (const auto& [path, server] : server_files) {
    if (!targets.empty() &&
        std::ranges::none_of(targets, [&](const std::string& target) { return paths::matches_target(path, target); })) {
      continue;
    }
    if (walk_to(deleted, changelist.del.end(), path, std::identity{})) continue;
    if (walk_to(status, statuses.end(), path) && std::holds_alternative<status::CheckedOutByMe>(status->second)) {
      t.skipped_checked_out.push_back(path);
      continue;
    }
    const bool absent = !walk_to(local, local_files.end(), path);
    const auto base = walk_to(base_at, manifest.end(), path) ? base_at : manifest.end();
    bool download = false;
    if (base != manifest.end() && base->second) {
      download = !server.hash || *base->second != *server.hash || absent;
    } else {
      download = absent || server.hash.has_value();
    }
    if (download) t.to_pull.push_back(path);
    else ++t.up_to_date;
  }
  return t;
}

bool has_real_local_changes(std::string_view path, const status::LocalFiles& local_files,
                            const status::ServerFiles& server_files, const config::SyncedManifest& manifest) {
  const auto local = local_files.find(path);
  if (local == local_files.end()) return false;
  // A file that could not be read may hold anything: treat it as work to keep.
  if (!local->second.hash) return true;
  const ContentHash& hash = *local->second.hash;
  if (const auto server = server_files.find(path);
      server != server_files.end() && server->second.hash && *server->second.hash == hash) {
    return false;
  }
  const auto base = manifest.find(std::string(path));
  if (base == manifest.end() || !base->second) return true;
  return hash != *base->second;
}

}  // namespace tessary::executor
