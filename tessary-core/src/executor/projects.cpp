// projects, link and use: the server's project list and the workspace registry.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "executor/bodies.hpp"
#include "executor/session.hpp"

namespace tessary::executor {
namespace {

// The session, then the projects the signed-in user can see, in the server's order.
Step<std::vector<api::ProjectInfo>> project_list(ExecContext& ctx) {
  // Must come first: the next line dereferences `ctx.api` without a test, relying on this step to
  // have set it. Its error is already a finished CommandOutput and passes through as is, whereas
  // the server's error below still needs mapping to an exit code.
  if (auto session = ensure_env_session(ctx); !session) return std::unexpected(std::move(session.error()));
  auto list = ctx.api->projects();
  if (!list) return std::unexpected(api_error_output(list.error()));
  return std::move(*list);
}

// The first project named exactly `name`, in the server's order.
Step<api::ProjectInfo> pick_project(const std::vector<api::ProjectInfo>& list, const std::string& name) {
  // Collected during the search, so when nothing matches it already holds every visible project
  // for the message.
  std::vector<std::string> names;
  for (const auto& project : list) {
    if (project.name == name) return project;
    names.push_back(project.name);
  }
  return std::unexpected(CommandOutput::failure(
      Exit::Project, fmt::format("no project named '{}'; available: {}.", name, fmt::join(names, ", "))));
}

json::Value project_ref(const api::ProjectInfo& project) { return json::Value{{"id", project.id}, {"name", project.name}}; }

// The folder as recorded: `absolute` with every link resolved; when that fails, lexically normal
// without a trailing separator, never the text as typed (a relative text would change meaning
// with the current folder).
std::filesystem::path recorded_folder(const std::filesystem::path& absolute) {
  // The error_code overload reports a missing or unreadable path through `ec` instead of throwing,
  // which leads to the lexical fallback.
  std::error_code ec;
  auto canonical = std::filesystem::canonical(absolute, ec);
  if (!ec) return canonical;
  auto normal = absolute.lexically_normal();
  // A trailing separator leaves an empty filename: "/w/a/../b/" normalises to "/w/b/", and its
  // parent path is "/w/b". The root has no filename either and is kept whole.
  if (!normal.has_filename() && normal != normal.root_path()) normal = normal.parent_path();
  return normal;
}

}  // namespace

CommandOutput projects(const Cli&, const commands::Projects&, ExecContext& ctx) {
  auto list = project_list(ctx);
  if (!list) return std::move(list.error());
  json::Value items = json::Value::array();
  std::string human;
  for (const auto& p : *list) {
    // The separator goes before each line but the first, so the text ends without a line feed, as
    // CommandOutput::human requires.
    if (!human.empty()) human += '\n';
    human += fmt::format("{} ({}) — {} {}", p.name, p.id, p.member_count, p.member_count == 1 ? "member" : "members");
    items.push_back(json::Value{{"id", p.id},
                                {"name", p.name},
                                {"sizeBytes", p.size_bytes},
                                {"memberCount", p.member_count},
                                {"lastCommitAt", p.last_commit_at ? json::Value(*p.last_commit_at) : json::Value()}});
  }
  // Only the text changes for an empty list; the data still carries "projects" as an empty array.
  if (list->empty()) human = "No projects.";
  return CommandOutput::success(std::move(human), json::Value{{"projects", std::move(items)}});
}

// Everything that can fail comes before the context's project and folder are set: the project is
// looked up, the folder checked, the registry saved. A failed link therefore leaves those two
// fields as they were.
CommandOutput link(const Cli&, const commands::Link& args, ExecContext& ctx) {
  auto list = project_list(ctx);
  if (!list) return std::move(list.error());
  auto project = pick_project(*list, args.project);
  if (!project) return std::move(project.error());

  // An empty text names no folder (joined to the current folder it would name that one).
  const std::filesystem::path typed(args.folder);
  const auto current_dir = ctx.env.current_dir();
  const auto absolute = typed.is_absolute() ? typed : current_dir / typed;
  std::error_code ec;
  // With an error_code, `is_directory` answers false on an error too, so a missing folder, a plain
  // file and a path that cannot be examined all get this same refusal.
  if (args.folder.empty() || !std::filesystem::is_directory(absolute, ec)) {
    return CommandOutput::failure(Exit::Project, fmt::format("folder '{}' does not exist; create it first.", args.folder));
  }
  const auto folder = recorded_folder(absolute);

  auto registry = config::WorkspacesFile::load(ctx.dirs);
  if (!registry) return CommandOutput::failure(Exit::Failed, fmt::format("failed to read workspaces: {}", registry.error()));
  // Keyed by project id, so linking a project again replaces its folder and refreshes its name,
  // while the entries of other projects are saved back unchanged.
  registry->workspaces[project->id] = config::WorkspaceEntry{project->name, folder.string()};
  registry->active_project = project->id;
  if (auto saved = registry->save(ctx.dirs); !saved) {
    return CommandOutput::failure(Exit::Failed, fmt::format("failed to save workspaces: {}", saved.error()));
  }
  ctx.project = ProjectRef{project->id, project->name};
  ctx.workspace_path = folder;
  return CommandOutput::success(fmt::format("Linked '{}' to {}.", project->name, folder.string()),
                                json::Value{{"project", project_ref(*project)}, {"folder", folder.string()}});
}

// Takes the same path as `link` but needs no folder: a project that was never linked can become
// active, and the links themselves are not touched.
CommandOutput use_project(const Cli&, const commands::Use& args, ExecContext& ctx) {
  auto list = project_list(ctx);
  if (!list) return std::move(list.error());
  auto project = pick_project(*list, args.project);
  if (!project) return std::move(project.error());

  auto registry = config::WorkspacesFile::load(ctx.dirs);
  if (!registry) return CommandOutput::failure(Exit::Failed, fmt::format("failed to read workspaces: {}", registry.error()));
  registry->active_project = project->id;
  if (auto saved = registry->save(ctx.dirs); !saved) {
    return CommandOutput::failure(Exit::Failed, fmt::format("failed to save workspaces: {}", saved.error()));
  }
  ctx.project = ProjectRef{project->id, project->name};
  const auto linked = registry->workspaces.find(project->id);
  // The folder must follow the project. Without the reset, switching from a linked project to an
  // unlinked one would leave the context pairing the new project with the previous one's folder.
  if (linked != registry->workspaces.end()) ctx.workspace_path = std::filesystem::path(linked->second.folder);
  else ctx.workspace_path.reset();
  return CommandOutput::success(fmt::format("Active project set to '{}'.", project->name),
                                json::Value{{"project", project_ref(*project)}});
}

}  // namespace tessary::executor
