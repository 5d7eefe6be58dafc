#include "executor/snapshot.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <future>
#include <latch>
#include <memory>
#include <ranges>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/encoding.hpp"
#include "base/json_forward.hpp"
#include "base/spare_memory.hpp"
#include "workspace/hashcache.hpp"
#include "workspace/paths.hpp"
#include "workspace/tree_cache.hpp"
#include "workspace/workspace_hash.hpp"

namespace tessary::executor {
namespace {

CommandOutput cancelled() { return CommandOutput::failure(Exit::Failed, "cancelled."); }

// The folder as a workspace-relative path when it lies strictly below `root`, else none.
std::optional<std::string> relative_below(const std::string& folder, const std::string& root) {
  std::string prefix = root;
  if (!prefix.ends_with('/')) prefix += '/';
  if (!folder.starts_with(prefix) || folder.size() == prefix.size()) return std::nullopt;
  return encoding::lossy_utf8(std::string_view(folder).substr(prefix.size()));
}

// Writes the kept copy of a tree while the command goes on; none when no thread could be had, and
// then it was written here.
std::future<void> keep_tree(const std::filesystem::path& file, std::string etag, std::string table) {
  struct Copy {
    std::filesystem::path file;
    std::string etag;
    std::string table;
    void save() const { (void)tree_cache::save(file, etag, table); }
  };
  const auto copy = std::make_shared<const Copy>(Copy{file, std::move(etag), std::move(table)});
  try {
    return std::async(std::launch::async, [copy] { copy->save(); });
  } catch (const std::system_error&) {
    copy->save();
    return {};
  }
}

// The table of a depot tree reply, kept with its tag for the next request (`keeping` until its
// copy is written).
Step<status::ServerFiles> table_of(api::ApiClient::TextReply reply, const std::filesystem::path& file,
                                   std::future<void>& keeping) {
  auto files = status::read_depot_tree(reply.text);
  if (!files) return std::unexpected(api_error_output(api::ApiError::server(0, "invalid response: " + files.error())));
  std::string().swap(reply.text);  // the table holds it all now
  if (reply.etag) {
    keeping = keep_tree(file, std::move(*reply.etag), status::encode_server_files(*files));
  } else {
    tree_cache::forget(file);
  }
  return std::move(*files);
}

// The project's files on the server as the depot tree request answers: none when the server
// answers that the executor's copy (tag `etag`) is still current.
Step<std::optional<status::ServerFiles>> ask_depot_tree(const api::ApiClient& api, const std::filesystem::path& file,
                                                        const std::optional<std::string>& etag,
                                                        std::future<void>& keeping) {
  auto reply = api.get_text("/api/depot/tree", etag);
  if (!reply) return std::unexpected(api_error_output(reply.error()));
  if (reply->not_modified) return std::nullopt;
  auto files = table_of(std::move(*reply), file, keeping);
  if (!files) return std::unexpected(std::move(files.error()));
  return std::move(*files);
}

// The executor's copy the server called current; a copy that no longer reads is dropped and the
// tree asked for whole.
Step<status::ServerFiles> kept_depot_tree(const api::ApiClient& api, const std::filesystem::path& file,
                                          const std::optional<std::string>& etag, std::future<void>& keeping) {
  if (auto kept = tree_cache::open(file); kept && kept->etag == etag) {
    if (auto files = status::decode_server_files(kept->table.get(), kept->size)) return std::move(*files);
  }
  tree_cache::forget(file);
  auto reply = api.get_text("/api/depot/tree");
  if (!reply) return std::unexpected(api_error_output(reply.error()));
  return table_of(std::move(*reply), file, keeping);
}

// Why a workspace cannot hold a server path under its own name, or none. A name the scan leaves
// out would be pulled and then never seen, and a backslash is written as a folder separator:
// either way the next snapshot would take the file for deleted and a submit would delete it.
std::optional<std::string> unholdable_reason(std::string_view path) {
  for (const auto segment : std::views::split(path, '/')) {
    const std::string_view name(segment.begin(), segment.end());
    if (name.find('\\') != std::string_view::npos) {
      return fmt::format("\u201c{}\u201d holds a backslash, which a workspace takes for a folder separator", name);
    }
    if (workspace::skipped_name(name)) return fmt::format("\u201c{}\u201d is a name workspaces leave out", name);
  }
  return std::nullopt;
}

std::map<std::string, std::string> take_unholdable(status::ServerFiles& server_files) {
  std::map<std::string, std::string> out;
  server_files.erase_if([&](const auto& entry) {
    auto reason = unholdable_reason(entry.first);
    if (reason) out.emplace(entry.first, std::move(*reason));
    return reason.has_value();
  });
  return out;
}

// What the server holds for the project: its files, the locks and the ignore rules.
struct ServerSide {
  status::ServerFiles files;
  std::map<std::string, std::string> held_back;  // see Gathered::held_back
  api::LockTable locks;
  std::string ignore_text;
  std::future<void> tree_kept;  // see Gathered::tree_kept
};

// The requests go first; the executor's copy of the tree is read only once `scanned` opens, so
// that the scan's working memory is gone before the table takes its room.
Step<ServerSide> server_side(const api::ApiClient& api, const config::TessaryDirs& dirs, std::string_view project_id,
                             std::latch& scanned) {
  const auto file = tree_cache::file_path(dirs.path(), api.host, project_id);
  const auto etag = tree_cache::load_tag(file);
  ServerSide out;
  auto asked = ask_depot_tree(api, file, etag, out.tree_kept);
  if (!asked) return std::unexpected(std::move(asked.error()));
  auto locks = api.locks();
  if (!locks) return std::unexpected(api_error_output(locks.error()));
  out.locks = std::move(*locks);
  auto ignore_reply = api.send_json(api::Method::Get, "/api/ignore");
  if (!ignore_reply) return std::unexpected(api_error_output(ignore_reply.error()));
  auto ignore_text = api::ApiClient::parse<api::IgnoreResp>(*ignore_reply);
  if (!ignore_text) return std::unexpected(api_error_output(ignore_text.error()));
  out.ignore_text = std::move(ignore_text->text);
  if (*asked) {
    out.files = std::move(**asked);
  } else {
    scanned.wait();
    auto kept = kept_depot_tree(api, file, etag, out.tree_kept);
    if (!kept) return std::unexpected(std::move(kept.error()));
    out.files = std::move(*kept);
  }
  out.held_back = take_unholdable(out.files);
  return out;
}

// A scan of fewer files frees too little to be worth handing back: the trim walks every free
// chunk of the process, whatever work left it, and what comes next must fault its pages in again
// (a pull into an empty folder paid for both with the memory of earlier commands).
constexpr std::size_t kFilesWorthATrim = 20'000;

// Opens the latch the requests wait on once, at the latest when it goes.
struct ScanDone {
  std::latch& latch;
  bool done = false;
  void operator()() {
    if (!std::exchange(done, true)) latch.count_down();
  }
  ~ScanDone() { (*this)(); }
};

bool is_folder(const std::filesystem::path& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Saves the records the convergence changed, the changelist first.
std::optional<CommandOutput> save_level(const config::TessaryDirs& dirs, const Gathered& g, Convergence level) {
  if (level.changelist) {
    if (auto saved = config::save_changelist(dirs, g.key, g.changelist); !saved)
      return CommandOutput::failure(Exit::Failed, fmt::format("failed to save changelist: {}", saved.error()));
  }
  if (level.manifest) {
    if (auto saved = config::save_manifest(dirs, g.key, g.manifest); !saved)
      return CommandOutput::failure(Exit::Failed, fmt::format("failed to save manifest: {}", saved.error()));
  }
  return std::nullopt;
}

}  // namespace

Step<WorkspaceCommand> begin_workspace_command(const commands::Cli& cli, ExecContext& ctx,
                                               const std::vector<std::string>& paths) {
  if (auto session = ensure_env_session(ctx); !session) return std::unexpected(std::move(session.error()));
  const std::filesystem::path cwd = ctx.env.current_dir();
  auto project = resolve_project(ctx, cli.project, cwd);
  if (!project) return std::unexpected(std::move(project.error()));
  auto targets = paths::resolve_targets(paths, cwd, project->folder);
  if (!targets) return std::unexpected(CommandOutput::failure(Exit::Usage, std::move(targets.error())));
  return WorkspaceCommand{std::move(*project), std::move(*targets)};
}

namespace {

CommandOutput refused(std::optional<std::string> error) {
  return CommandOutput::failure(Exit::Failed, error ? std::move(*error) : std::string("the server refused the request"));
}

// The reply's `ok` and `error` as its generic value would hold them (a key given twice keeps its
// later value), read in one forward pass; none when the text is not plainly an object.
struct OkAndError {
  std::optional<bool> ok;
  std::optional<std::string> error;
};
std::optional<OkAndError> ok_and_error(std::string& text) {
  namespace od = json::od;
  OkAndError out;
  const bool plain = json::for_each_member(text, [&](std::string_view key, od::value& value, od::json_type kind) {
    if (key == "ok") {
      bool flag = false;
      out.ok.reset();
      if (kind == od::json_type::boolean) {
        if (value.get_bool().get(flag)) return false;
        out.ok = flag;
      }
    } else if (key == "error") {
      std::string_view error;
      out.error.reset();
      if (kind == od::json_type::string) {
        if (!json::string_text(value, error)) return false;
        out.error.emplace(error);
      }
    }
    return true;
  });
  if (!plain) return std::nullopt;
  return out;
}

}  // namespace

std::optional<CommandOutput> refusal_in_reply(const json::Value& reply) {
  if (!reply.is_object()) return std::nullopt;
  const auto ok = reply.find("ok");
  if (ok == reply.end() || !ok->is_boolean() || ok->get<bool>()) return std::nullopt;
  const auto error = reply.find("error");
  return refused(error != reply.end() && error->is_string() ? std::optional(error->get<std::string>()) : std::nullopt);
}

std::optional<CommandOutput> refusal_in_text(std::string& text) {
  auto read = ok_and_error(text);
  if (!read) {
    auto value = json::parse(text);
    return value ? refusal_in_reply(*value) : std::nullopt;
  }
  if (!read->ok || *read->ok) return std::nullopt;
  return refused(std::move(read->error));
}

bool selected_by(std::string_view path, const std::vector<std::string>& targets) {
  return targets.empty() ||
         std::ranges::any_of(targets, [&](const std::string& t) { return paths::matches_target(path, t); });
}

std::string changelist_key(std::string_view project_id, std::string_view user, const std::filesystem::path& folder) {
  return fmt::format("{}::{}::{}", project_id, user, encoding::lossy_utf8(folder.native()));
}

namespace {

// `Nodes` is a const list to copy from, or a list whose hashes are taken and whose folders' lists
// are freed as soon as they are walked (the table grows while the tree goes).
template <class Nodes>
void collect_local_files(Nodes& nodes, std::string& path, std::vector<status::LocalFiles::value_type>& out) {
  const std::size_t prefix = path.size();
  for (auto& node : nodes) {
    path.resize(prefix);
    if (!path.empty()) path += '/';
    path += node.name;
    if (!node.folder) {
      out.emplace_back(path, status::LocalFile{std::move(node.hash), node.size.value_or(0), node.writable.value_or(false)});
    } else if (node.children) {
      collect_local_files(*node.children, path, out);
      if constexpr (!std::is_const_v<Nodes>) node.children.reset();
    }
  }
  path.resize(prefix);
}

std::size_t count_files(const std::vector<workspace::TreeNode>& nodes) {
  std::size_t n = 0;
  for (const auto& node : nodes) n += node.folder ? (node.children ? count_files(*node.children) : 0) : 1;
  return n;
}

}  // namespace

namespace {

template <class Nodes>
void flatten_into(Nodes& nodes, const std::string& prefix, status::LocalFiles& out) {
  std::vector<status::LocalFiles::value_type> files;
  files.reserve(out.size() + count_files(nodes));  // once: the table is large
  for (auto& file : out) files.push_back(std::move(file));
  std::string path = prefix;
  collect_local_files(nodes, path, files);
  // The scan lists every folder in tree order, so this is already sorted unless `out` was not empty.
  out = status::LocalFiles::from_unsorted(std::move(files));
}

}  // namespace

void flatten_local_files(const std::vector<workspace::TreeNode>& nodes, const std::string& prefix,
                         status::LocalFiles& out) {
  flatten_into(nodes, prefix, out);
}

void flatten_local_files(std::vector<workspace::TreeNode>&& nodes, const std::string& prefix,
                         status::LocalFiles& out) {
  flatten_into(nodes, prefix, out);
  nodes = {};
}

std::string unlisted_note(const std::vector<std::string>& unlisted) {
  if (unlisted.empty()) return {};
  std::vector<std::string> shown;
  for (const auto& f : unlisted) shown.push_back(f.empty() ? "." : f);
  return fmt::format("Note: could not read these folders, their files were left as they are: {}",
                     fmt::join(shown, ", "));
}

Convergence converge_with_server(const status::ServerFiles& server_files,
                                 const std::map<std::string, std::string>& held_back,
                                 const status::LocalFiles& local_files, config::Changelist& changelist,
                                 config::SyncedManifest& manifest) {
  Convergence changed;
  // The tables and the manifest are all in path order: one walk meets each path's records, where
  // a search per server file cost as much as the rest of the snapshot's decisions together.
  auto local = local_files.begin();
  auto base = manifest.begin();
  for (const auto& [path, server] : server_files) {
    if (!walk_to(local, local_files.end(), path) || !local->second.hash || !server.hash ||
        *local->second.hash != *server.hash) {
      continue;
    }
    if (!walk_to(base, manifest.end(), path)) {
      base = manifest.emplace_hint(base, path, server.hash);
      changed.manifest = true;
    } else if (base->second != server.hash) {
      base->second = server.hash;
      changed.manifest = true;
    }
    changed.changelist |= changelist.add.erase(path) > 0;
  }
  const auto on_server = [&](const std::string& path) { return server_files.contains(path) || held_back.contains(path); };
  for (auto it = changelist.del.begin(); it != changelist.del.end();) {
    if (on_server(*it)) {
      ++it;
      continue;
    }
    changed.manifest |= manifest.erase(*it) > 0;
    changed.deletes_cleared.push_back(*it);
    it = changelist.del.erase(it);
    changed.changelist = true;
  }
  const auto holds_under = [&](const std::string& folder) {
    const auto under = [&](const auto& entry) { return paths::matches_target(entry.first, folder); };
    return std::ranges::any_of(server_files, under) || std::ranges::any_of(held_back, under);
  };
  changed.changelist |= std::erase_if(changelist.del_folders, [&](const std::string& f) { return !holds_under(f); }) > 0;
  return changed;
}

Step<Gathered> gather(ExecContext& ctx, std::string_view project_id, const std::filesystem::path& folder,
                      WorkspaceLock::Use use) {
  if (!ctx.api) return std::unexpected(CommandOutput::internal_error("caller ensures ctx.api is set before calling gather"));
  if (!ctx.me) return std::unexpected(CommandOutput::internal_error("caller ensures ctx.me is set before calling gather"));

  // 0. One command of this workspace at a time, from this snapshot until its answer.
  auto lock = WorkspaceLock::acquire(ctx.dirs, folder, use, ctx.stop);
  if (!lock) return std::unexpected(std::move(lock.error()));

  // 1. The session: its user names the statuses and the scope key.
  auto session = config::SessionCache::load(ctx.dirs);
  if (!session) return std::unexpected(CommandOutput::failure(Exit::Failed, fmt::format("failed to read session: {}", session.error())));
  if (!*session) return std::unexpected(CommandOutput::failure(Exit::Auth, "not logged in; run 'tessary login' first."));

  // 2.-5. The server's side: every later request of the command carries the project. The replies
  // and the folder's scan need nothing of each other, so the requests go on another thread while
  // this one reads the folder; a failed request still answers before anything the folder says.
  api::ApiClient& api = *ctx.api;
  api.project = std::string(project_id);
  std::latch scanned(1);
  auto asked = std::packaged_task<Step<ServerSide>()>([&] { return server_side(api, ctx.dirs, project_id, scanned); });
  auto replies = asked.get_future();
  std::jthread requests;
  ScanDone scan_done{scanned};  // before `requests` joins, whatever way this ends
  try {
    requests = std::jthread([&asked] { asked(); });
  } catch (const std::system_error&) {
    scan_done();
    asked();  // no thread to spare: asked here first
  }

  // A missing workspace folder (an unmounted drive, a moved folder) is not the deletion of every
  // file in it: nothing is marked.
  const auto missing_folder = [&] {
    return CommandOutput::failure(Exit::Project,
                                  fmt::format("workspace folder not found: {}; link the project to its folder again with 'link'.",
                                              encoding::lossy_utf8(folder.native())));
  };
  // 6.-9. The local side: scan, hash what the cache does not know, prune; the save waits for the
  // server's answer. 11.-13. This workspace's pending changes and synced bases, read meanwhile.
  std::optional<workspace::TreeRead> read;
  if (is_folder(folder)) read = workspace::read_tree_private(folder, hashcache::cache_file_path(ctx.dirs.path()));
  scan_done();
  status::LocalFiles local_files;
  if (read) {
    flatten_local_files(std::move(read->nodes), "", local_files);
    read->table.reset();  // after the nodes: see TreeRead::table
  }
  // The scan's working memory was freed in the arenas of the threads that took it, where the
  // tables that follow cannot reuse it.
  if (local_files.size() >= kFilesWorthATrim) release_spare_memory();
  const std::string key = changelist_key(project_id, (*session)->username, folder);
  auto changelist = config::load_changelist(ctx.dirs, key);
  auto manifest = config::load_manifest(ctx.dirs, key);

  auto server = replies.get();
  if (!server) return std::unexpected(std::move(server.error()));
  if (ctx.stop.stop_requested()) return std::unexpected(cancelled());
  if (!read || !is_folder(folder)) return std::unexpected(missing_folder());  // missing, or gone while it was read
  if (read->save) (void)(*read->save)();
  read->save.reset();

  Gathered g;
  g.lock = std::move(*lock);
  g.session = std::move(**session);
  g.server_files = std::move(server->files);
  g.held_back = std::move(server->held_back);
  g.tree_kept = std::move(server->tree_kept);
  g.ignore_rules = ignore::IgnoreMatcher::compile(server->ignore_text);
  auto& locks = server->locks;
  g.local_files = std::move(local_files);
  for (const auto& f : read->unlisted) {
    if (f == folder.native()) g.unlisted.emplace_back();
    else if (auto rel = relative_below(f, folder.native())) g.unlisted.push_back(std::move(*rel));
  }
  std::ranges::sort(g.unlisted);
  const std::string below = folder.native().ends_with('/') ? folder.native() : folder.native() + '/';
  for (const auto& f : read->leftovers) {
    if (f.starts_with(below)) g.leftovers.push_back(f.substr(below.size()));
  }

  // 11.-13. This workspace's pending changes and synced bases.
  g.key = key;
  if (!changelist) return std::unexpected(CommandOutput::failure(Exit::Failed, fmt::format("failed to read changelist: {}", changelist.error())));
  g.changelist = std::move(*changelist);
  if (!manifest) return std::unexpected(CommandOutput::failure(Exit::Failed, fmt::format("failed to read manifest: {}", manifest.error())));
  g.manifest = std::move(*manifest);

  // Files the scan could not see stay as they are: present, hash unknown.
  status::keep_unseen_files(g.unlisted, g.server_files, g.manifest, g.local_files);

  // A submit whose answer never arrived: the records catch up with its revision.
  if (auto level = converge_with_server(g.server_files, g.held_back, g.local_files, g.changelist, g.manifest);
      level.changelist || level.manifest) {
    g.converged = true;
    if (auto failed = save_level(ctx.dirs, g, level)) return std::unexpected(std::move(*failed));
    g.deletes_cleared = std::move(level.deletes_cleared);
  }

  // 14. Every path's status.
  g.status_result = status::compute_statuses(status::StatusInputs{g.server_files, g.local_files, locks, g.changelist,
                                                                  g.manifest, g.session.username, ctx.me->device_id,
                                                                  g.ignore_rules});
  for (const auto& [path, reason] : g.held_back) {
    g.status_result.statuses.try_emplace(path, status::NamingIssue{reason});
  }

  // 15. Synced files deleted outside the application are marked for delete.
  const auto& vanished = g.status_result.vanished;
  if (!vanished.empty()) {
    g.changelist.del.insert(vanished.begin(), vanished.end());
    if (auto saved = config::save_changelist(ctx.dirs, g.key, g.changelist); !saved) {
      return std::unexpected(CommandOutput::failure(
          Exit::Failed, fmt::format("failed to persist vanished-file changelist update: {}", saved.error())));
    }
    std::vector<std::string> sorted = vanished;
    std::ranges::sort(sorted);
    g.note = fmt::format("Note: detected files deleted outside the app, marked for delete: {}", fmt::join(sorted, ", "));
  }
  return g;
}

}  // namespace tessary::executor
