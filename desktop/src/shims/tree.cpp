// read_workspace_tree: the workspace listing, with hashes from the run's shared hash cache.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "encoding.hpp"
#include "pool.hpp"
#include "shims/answers.hpp"
#include "shims/commands.hpp"
#include "workspace_hash.hpp"
#include "workspace_scan.hpp"

namespace tessary::desktop::shims {
namespace {

Answer tree_failure(std::string error) {
  json::Ordered out;
  out["ok"] = false;
  out["error"] = std::move(error);
  return json_answer(out);
}

// The child positions leading to the folder at `path` below `root`, none when it is not there.
std::optional<std::vector<std::size_t>> position_of(const std::vector<workspace::TreeNode>& nodes,
                                                   std::string_view root, std::string_view path) {
  if (!path.starts_with(root)) return std::nullopt;
  std::string_view rest = path.substr(root.size());
  std::vector<std::size_t> position;
  const std::vector<workspace::TreeNode>* level = &nodes;
  while (!rest.empty()) {
    while (rest.starts_with('/')) rest.remove_prefix(1);
    if (rest.empty()) break;
    const auto slash = rest.find('/');
    const std::string_view name = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    if (level == nullptr) return std::nullopt;
    std::size_t i = 0;
    while (i < level->size() && !((*level)[i].folder && (*level)[i].name == name)) ++i;
    if (i == level->size()) return std::nullopt;
    position.push_back(i);
    level = (*level)[i].children ? &*(*level)[i].children : nullptr;
  }
  if (position.empty()) return std::nullopt;
  return position;
}

// A folder that exists but could not be listed keeps its node, marked, without children: its
// files are unknown, not gone.
void mark_unreadable(json::Ordered& children, const std::vector<std::size_t>& position) {
  json::Ordered* node = &children[position[0]];
  for (std::size_t i = 1; i < position.size(); ++i) node = &(*node)["children"][position[i]];
  node->erase("children");
  (*node)["unreadable"] = true;
}

}  // namespace

Answer read_workspace_tree(Call& call) {
  std::string folder_path;
  std::optional<workspace::TreeOptions> options;
  ArgReader r(call.name, call.args);
  r.str("folderPath", folder_path).opt_record("options", options);
  if (!r) return r.rejection();

  if (encoding::is_blank(folder_path)) return tree_failure("No folder path provided.");
  struct stat st {};
  if (::stat(folder_path.c_str(), &st) != 0 || folder_path.find('\0') != std::string::npos) {
    return tree_failure(fmt::format("Folder not found: {}", folder_path));
  }
  if (!S_ISDIR(st.st_mode)) return tree_failure(fmt::format("Not a folder: {}", folder_path));
  // A folder we may not list must not read as empty: the page would take its files as deleted.
  const int fd = ::open(folder_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return tree_failure(fmt::format("Folder could not be read: {}", folder_path));
  ::close(fd);

  const bool hashes = options && options->hashes;
  std::optional<std::filesystem::path> cache_file;
  if (auto dir = call.shell.cache_dir()) cache_file = hashcache::cache_file_path(*dir);

  const std::filesystem::path root(folder_path);
  auto tree = workspace::read_tree_shared(root, hashes, call.shell.hash_cache(), cache_file);
  if (tree.save) call.shell.pool().submit([job = std::move(*tree.save)] { (void)job(); });

  json::Ordered children = workspace::to_json(tree.nodes);
  for (const auto& path : tree.unlisted) {
    if (path == root.native()) return tree_failure(fmt::format("Folder could not be read: {}", folder_path));
    if (auto position = position_of(tree.nodes, root.native(), path)) mark_unreadable(children, *position);
  }

  json::Ordered out;
  out["ok"] = true;
  out["children"] = std::move(children);
  if (auto ms = workspace::mtime_ms(st)) {
    out["modifiedMs"] = *ms;
  } else {
    out["modifiedMs"] = nullptr;
  }
  return json_answer(out);
}

}  // namespace tessary::desktop::shims
