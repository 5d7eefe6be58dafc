// submit: the pending adds, edits and deletes under the given paths become one revision.
#include <algorithm>
#include <set>
#include <variant>

#include <fmt/format.h>

#include "executor/bodies.hpp"
#include "executor/changes.hpp"
#include "executor/workspace_step.hpp"
#include "transfer/transfer.hpp"
#include "transport/pinned_http.hpp"
#include "workspace/workspace_ops.hpp"

namespace tessary::executor {
namespace {

bool is_edit(const status::FileStatus& st) {
  if (std::holds_alternative<status::Modified>(st)) return true;
  const auto* mine = std::get_if<status::CheckedOutByMe>(&st);
  return mine && mine->modified;
}

// The change set under the targets. An add mark on a path that meanwhile exists on the server is
// stale: the path goes by its status instead (an edit when modified), so no path is sent twice.
ChangeSet choose_changes(const Gathered& g, const std::vector<std::string>& targets) {
  ChangeSet set;
  const auto& cl = g.changelist;
  for (const auto& path : cl.del) {
    if (matches_any(path, targets)) set.deletes.push_back(path);
  }
  const std::set<std::string> deleting(set.deletes.begin(), set.deletes.end());
  for (const auto& path : cl.add) {
    if (!matches_any(path, targets) || deleting.contains(path) || g.server_files.contains(path)) continue;
    if (g.local_files.contains(path) && !g.ignore_rules.is_ignored(path)) set.adds.push_back(path);
  }
  for (const auto& [path, st] : g.status_result.statuses) {
    if (matches_any(path, targets) && is_edit(st) && !deleting.contains(path)) set.edits.push_back(path);
  }
  for (const auto& folder : cl.del_folders) {
    if (matches_any(folder, targets)) set.folder_deletes.push_back(folder);
  }
  return set;
}

// Add marks under the targets whose paths are on the server: cleared by a successful submit.
std::vector<std::string> stale_adds(const Gathered& g, const std::vector<std::string>& targets) {
  std::vector<std::string> out;
  for (const auto& path : g.changelist.add) {
    if (matches_any(path, targets) && g.server_files.contains(path)) out.push_back(path);
  }
  return out;
}

// Keeps in the reply's accepted lists only what this submit sent, each once: a path is taken out
// of `sent` when it is first met, so a repetition is dropped like a path never sent.
void keep_sent(SubmitReply& reply, const ChangeSet& set) {
  std::set<std::string_view> sent;
  for (const auto* list : {&set.adds, &set.edits, &set.deletes}) sent.insert(list->begin(), list->end());
  std::erase_if(reply.submitted, [&](const std::string& path) { return sent.erase(path) == 0; });
  std::set<std::string_view> folders(set.folder_deletes.begin(), set.folder_deletes.end());
  std::erase_if(reply.submitted_folders, [&](const std::string& folder) { return folders.erase(folder) == 0; });
}

CommandOutput upload_and_commit(ExecContext& ctx, const ChangeSet& set, const std::string& message, Gathered& g,
                                const std::vector<std::string>& stale, const std::filesystem::path& folder) {
  if (!ctx.api) return CommandOutput::internal_error("ensure_session sets ctx.api on success");
  const api::ApiClient& client = *ctx.api;

  // 1. Contents first: the adds, then the edits.
  std::map<std::string, std::string> uploaded;
  std::vector<transfer::UploadFile> items;
  for (const auto* list : {&set.adds, &set.edits}) {
    for (const auto& path : *list) {
      const auto local = g.local_files.find(path);
      items.push_back(transfer::UploadFile{
          path, client.file_upload_url(),
          local == g.local_files.end() ? std::nullopt : std::optional<std::uint64_t>(local->second.size_bytes)});
    }
  }
  if (!items.empty()) {
    auto resolution = pinned_http::TrustMode::resolve(ctx.dirs, g.session.host, std::nullopt);
    if (!resolution) return CommandOutput::failure(Exit::Connection, fmt::format("server not trusted: {}", resolution.error()));
    auto trust = resolution->require();
    if (!trust) return CommandOutput::failure(Exit::Connection, fmt::format("server not trusted: {}", trust.error()));
    const auto result = transfer::upload_files_impl(folder_text(folder), items, client.auth_headers(), *trust,
                                                    ctx.progress, ctx.stop);
    FailureMap failures;
    for (const auto& o : result.results) {
      if (o.error) failures[o.path] = *o.error;
      else if (o.hash) uploaded[o.path] = *o.hash;
    }
    if (!failures.empty()) return submit_upload_failure_output(failures);
  }

  // 2-3. One request for the revision.
  api::SubmitPayload payload;
  payload.description = message;
  for (const auto& path : set.adds) {
    api::SubmitChange c{path, "added", std::nullopt, std::nullopt};
    if (const auto h = uploaded.find(path); h != uploaded.end()) c.hash = h->second;
    payload.changes.push_back(std::move(c));
  }
  for (const auto& path : set.edits) {
    api::SubmitChange c{path, "edited", std::nullopt, submit_base_hash(path, g.manifest, g.server_files)};
    if (const auto h = uploaded.find(path); h != uploaded.end()) c.hash = h->second;
    payload.changes.push_back(std::move(c));
  }
  for (const auto& path : set.deletes) {
    payload.changes.push_back(api::SubmitChange{path, "deleted", std::nullopt, submit_base_hash(path, g.manifest, g.server_files)});
  }
  payload.folders = set.folder_deletes;
  auto reply = client.submit(payload);
  if (!reply) return api_error_output(reply.error());

  // 4-5. What the server accepted, of what was sent: a path the reply names but this submit never
  // sent keeps its marks and synced base.
  SubmitReply parsed = parse_submit_response(*reply);
  if (!parsed.revision) return CommandOutput::failure(Exit::Failed, submit_rejected_message(parsed.conflicts));
  keep_sent(parsed, set);

  // 6-8. Recorded locally: the changelist first (when the submit changed it: edits alone carry no
  // marks), then the synced bases.
  config::Changelist changelist = g.changelist;
  config::SyncedManifest manifest = std::move(g.manifest);  // the snapshot's copy is not read again
  apply_submit_persistence(changelist, manifest, parsed.submitted, parsed.submitted_folders, uploaded);
  for (const auto& path : stale) changelist.add.erase(path);
  if (changelist != g.changelist) {
    if (auto saved = config::save_changelist(ctx.dirs, g.key, changelist); !saved) {
      return CommandOutput::failure(Exit::Failed, fmt::format("failed to save changelist: {}", saved.error()));
    }
  }
  if (auto saved = config::save_manifest(ctx.dirs, g.key, manifest); !saved) {
    return CommandOutput::failure(Exit::Failed, fmt::format("failed to save manifest: {}", saved.error()));
  }

  // 9. What was sent is read-only again; a file that cannot be changed alters nothing here.
  std::vector<std::string> read_only;
  for (const auto& path : parsed.submitted) {
    if (uploaded.contains(path)) read_only.push_back(path);
  }
  if (!read_only.empty()) workspace::set_writable_impl(folder, read_only, false);

  json::Value conflicts = json::Value::array();
  for (const auto& [path, reason] : parsed.conflicts) conflicts.push_back(json::Value{{"path", path}, {"reason", reason}});
  json::Value data{{"revision", *parsed.revision},
                   {"submitted", parsed.submitted},
                   {"submittedFolders", parsed.submitted_folders},
                   {"conflicts", std::move(conflicts)}};
  return CommandOutput::success(submit_success_message(*parsed.revision, parsed.submitted.size(), parsed.conflicts),
                                std::move(data), {DataSet::Files, DataSet::Locks});
}

}  // namespace

CommandOutput submit(const Cli& cli, const commands::Submit& args, ExecContext& ctx) {
  auto w = open_workspace(ctx, cli, args.paths);
  if (!w) return std::move(w.error());
  Gathered& g = w->g;
  const auto& targets = w->targets;

  const ChangeSet set = choose_changes(g, targets);
  if (set.empty()) {
    if (targets.empty()) return CommandOutput::success("Nothing to submit.", json::Value::array());
    std::vector<std::pair<std::string, status::FileStatus>> entries;
    for (const auto& [path, st] : g.status_result.statuses) {
      if (matches_any(path, targets)) entries.emplace_back(path, st);
    }
    const auto hints = unsubmittable_target_hints(entries);
    if (hints.empty()) return CommandOutput::success("Nothing to submit.", json::Value::array());
    std::string text = "Nothing to submit. ";
    for (std::size_t i = 0; i < hints.size(); ++i) text += (i ? "; " : "") + hints[i];
    return CommandOutput::failure(Exit::Failed, std::move(text));
  }
  if (auto block = submit_naming_block(set.adds, g.server_files)) return CommandOutput::failure(Exit::Failed, *block);
  if (auto block = submit_stale_block(set.edits, g.manifest, g.server_files)) {
    return CommandOutput::failure(Exit::Failed, *block);
  }
  return upload_and_commit(ctx, set, args.message, g, stale_adds(g, targets), w->project.folder);
}

}  // namespace tessary::executor
