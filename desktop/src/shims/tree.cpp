// read_workspace_tree: the workspace listing, with hashes from the run's shared hash cache.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "base/encoding.hpp"
#include "pool.hpp"
#include "shims/answers.hpp"
#include "shims/commands.hpp"
#include "shims/tree_text.hpp"
#include "workspace/workspace_hash.hpp"
#include "workspace/workspace_scan.hpp"

namespace tessary::desktop::shims {
namespace {

Answer tree_failure(std::string error) {
  json::Ordered out;
  out["ok"] = false;
  out["error"] = std::move(error);
  return json_answer(out);
}

// The folder node at `path` below `root`, none when it is not in the tree.
const workspace::TreeNode* folder_at(const std::vector<workspace::TreeNode>& nodes, std::string_view root,
                                     std::string_view path) {
  if (!path.starts_with(root)) return nullptr;
  std::string_view rest = path.substr(root.size());
  const std::vector<workspace::TreeNode>* level = &nodes;
  const workspace::TreeNode* found = nullptr;
  while (!rest.empty()) {
    while (rest.starts_with('/')) rest.remove_prefix(1);
    if (rest.empty()) break;
    const auto slash = rest.find('/');
    const std::string_view name = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    if (level == nullptr) return nullptr;
    found = nullptr;
    for (const auto& node : *level) {
      if (node.folder && node.name == name) {
        found = &node;
        break;
      }
    }
    if (found == nullptr) return nullptr;
    level = found->children ? &*found->children : nullptr;
  }
  return found;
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

  // A folder that exists but could not be listed keeps its node, marked, without children: its
  // files are unknown, not gone.
  std::unordered_set<const workspace::TreeNode*> unreadable;
  for (const auto& path : tree.unlisted) {
    if (path == root.native()) return tree_failure(fmt::format("Folder could not be read: {}", folder_path));
    if (const auto* node = folder_at(tree.nodes, root.native(), path)) unreadable.insert(node);
  }

  std::string out = "{\"ok\":true,\"children\":";
  append_tree_json(out, tree.nodes, unreadable);
  out += ",\"modifiedMs\":";
  const auto ms = workspace::mtime_ms(st);
  out += ms ? json::compact(json::Value(*ms)) : "null";
  out += '}';
  return Answer::resolve(std::move(out));
}

}  // namespace tessary::desktop::shims
