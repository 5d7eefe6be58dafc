// The read-only workspace reports: `status` (every file that has a status, from the snapshot) and
// `locks` (the server's check-outs with their holders).
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "executor/bodies.hpp"
#include "executor/snapshot.hpp"
#include "status/status_render.hpp"

namespace tessary::executor {
namespace {

// The user list only decorates an answer: any failure leaves user names in place of display names.
json::Value users_or_null(const api::ApiClient& api) {
  auto users = api.send_json(api::Method::Get, "/api/users");
  return users ? std::move(*users) : json::Value(nullptr);
}

}  // namespace

// Works from one snapshot: gather's result also carries the workspace lock, so the lock stays held
// through the user request and the rendering until this function returns.
CommandOutput status(const Cli& cli, const commands::Status& args, ExecContext& ctx) {
  auto begun = begin_workspace_command(cli, ctx, args.paths);
  if (!begun) return std::move(begun.error());
  auto g = gather(ctx, begun->project.id, begun->project.folder);
  if (!g) return std::move(g.error());

  // Pointers into the snapshot's statuses, not copies; they hold only while g lives and its
  // statuses are left unchanged.
  std::vector<std::pair<const std::string*, const status::FileStatus*>> selected;
  for (const auto& [path, st] : g->status_result.statuses) {
    if (selected_by(path, begun->targets)) selected.emplace_back(&path, &st);
  }
  const json::Value users = users_or_null(*ctx.api);

  std::vector<std::string> lines;
  // Notes concern the whole workspace and are not filtered by the targets, so they appear even
  // when no selected path has a status.
  if (g->note) lines.push_back(*g->note);
  if (!g->unlisted.empty()) lines.push_back(unlisted_note(g->unlisted));
  std::size_t in_changelist = 0;
  json::Value data = json::Value::array();
  for (const auto& [path, st] : selected) {
    auto rendered = render_status(*st, users);
    lines.push_back(fmt::format("{}  {}", rendered.label, *path));
    // Only add and delete marks count here. With one file marked for add, one marked for delete
    // and one modified, the summary reads "3 files, 2 in changelist".
    if (std::holds_alternative<status::MarkedForAdd>(*st) || std::holds_alternative<status::MarkedForDelete>(*st)) {
      ++in_changelist;
    }
    data.push_back(json::Value{{"path", *path}, {"status", std::move(rendered.key)}, {"detail", std::move(rendered.detail)}});
  }
  std::string human;
  if (!selected.empty()) {
    lines.push_back(fmt::format("{} files, {} in changelist", selected.size(), in_changelist));
    human = fmt::format("{}", fmt::join(lines, "\n"));
  } else if (!lines.empty()) {
    // Notes without files: printed alone, since "Workspace up to date." would hide them.
    human = fmt::format("{}", fmt::join(lines, "\n"));
  } else {
    human = "Workspace up to date.";
  }
  std::vector<DataSet> changed;
  // Though a report, the command may have changed records through gather: a note means delete
  // marks were saved, converged means records were brought level with the server.
  if (g->note || g->converged) changed.push_back(DataSet::Files);
  return CommandOutput::success(std::move(human), std::move(data), std::move(changed));
}

CommandOutput locks(const Cli& cli, const commands::Locks& args, ExecContext& ctx) {
  auto begun = begin_workspace_command(cli, ctx, args.paths);
  if (!begun) return std::move(begun.error());
  // gather, which otherwise sets the active project, is not called here, so it has to be set
  // before the lock table is requested.
  ctx.api->project = begun->project.id;
  auto table = ctx.api->locks();
  if (!table) return api_error_output(table.error());

  std::vector<std::pair<const std::string*, const api::LockInfo*>> selected;
  for (const auto& [path, lock] : *table) {
    if (selected_by(path, begun->targets)) selected.emplace_back(&path, &lock);
  }
  // Also the answer when locks exist but none lies under the targets; returning here saves the
  // user request.
  if (selected.empty()) return CommandOutput::success("No files are checked out.", json::Value::array());

  const json::Value users = users_or_null(*ctx.api);
  std::vector<std::string> lines;
  json::Value data = json::Value::array();
  for (const auto& [path, lock] : selected) {
    std::string display = holder_display_name(users, lock->username);
    lines.push_back(fmt::format("{} — {} on {}", *path, display, lock->device_name));
    // display is moved only now, after the text line above has used it.
    data.push_back(json::Value{{"path", *path},
                               {"holder", lock->username},
                               {"holderDisplayName", std::move(display)},
                               {"deviceName", lock->device_name}});
  }
  return CommandOutput::success(fmt::format("{}", fmt::join(lines, "\n")), std::move(data));
}

}  // namespace tessary::executor
