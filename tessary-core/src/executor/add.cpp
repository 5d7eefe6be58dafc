// `add`: marks new local files for adding, after the portable-name and clash checks; it touches
// only the changelist.
#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "executor/bodies.hpp"
#include "executor/snapshot.hpp"
#include "status/safenames.hpp"

namespace tessary::executor {

CommandOutput add(const Cli& cli, const commands::Add& args, ExecContext& ctx) {
  auto begun = begin_workspace_command(cli, ctx, args.paths);
  if (!begun) return std::move(begun.error());
  auto g = gather(ctx, begun->project.id, begun->project.folder);
  if (!g) return std::move(g.error());

  // New files under the paths; a file with a naming issue only when it was named on the line
  // (where the check below refuses it with its reason).
  std::vector<std::string> candidates;
  for (const auto& [path, st] : g->status_result.statuses) {
    if (!selected_by(path, begun->targets)) continue;
    const bool naming_issue = std::holds_alternative<status::NamingIssue>(st);
    if (std::holds_alternative<status::NotAdded>(st) || (naming_issue && !args.paths.empty())) {
      candidates.push_back(path);
    }
  }
  std::ranges::sort(candidates);
  if (candidates.empty()) return CommandOutput::success("Nothing to add.", json::Value::array());

  std::vector<std::string_view> known;
  known.reserve(g->server_files.size() + g->local_files.size());
  for (const auto& [path, _] : g->server_files) known.emplace_back(path);
  for (const auto& [path, _] : g->local_files) known.emplace_back(path);
  const auto index = safenames::build_folded_index(known);
  for (const auto& path : candidates) {
    auto reason = safenames::unsafe_reason(path);
    if (!reason) reason = safenames::collision_in_index(path, index);
    if (reason) return CommandOutput::failure(Exit::Failed, fmt::format("cannot add '{}': {}.", path, *reason));
  }

  config::Changelist changelist = g->changelist;
  changelist.add.insert(candidates.begin(), candidates.end());
  if (auto saved = config::save_changelist(ctx.dirs, g->key, changelist); !saved) {
    return CommandOutput::failure(Exit::Failed, fmt::format("failed to save changelist: {}", saved.error()));
  }
  return CommandOutput::success(fmt::format("Marked for add: {}", fmt::join(candidates, ", ")),
                                json::Value{{"paths", candidates}}, {DataSet::Files});
}

}  // namespace tessary::executor
