/*
 * Walks a workspace folder depth first into a tree of nodes and settles for each readable file
 * whether its hash is already known. The scanner keeps one path buffer and one stack of child
 * positions, extended on the way down and cut back on the way up. A file whose key of path, size
 * and modified time is in the cache gets its hash at once; the others are queued with their
 * position in the tree. Once they are hashed, fill_hash_at follows that position back to the node,
 * so the node lists must not be reordered or shortened in between.
 */
#include "workspace_scan.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

#include "encoding.hpp"

namespace tessary::workspace {
namespace {

// The suffix is itself 12 characters long, so a file named just ".qv-download" is skipped too.
bool skipped_name(std::string_view name) {
  if (name == ".DS_Store") return true;
  return name.size() >= 12 && name.ends_with(".qv-download");
}

class Scanner {
 public:
  Scanner(std::string root, bool hashes, const hashcache::Entries& cache, ScanResult& out)
      : path_(std::move(root)), hashes_(hashes), cache_(cache), out_(out) {}

  // Lists the folder open at `fd` (taken over) whose path is in path_.
  void scan(int fd, std::vector<TreeNode>& nodes) {
    // On success the stream owns `fd` and closedir closes it; only when this fails is `fd` still
    // ours to close.
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
      ::close(fd);
      out_.unlisted.push_back(path_);
      return;
    }
    const int dfd = ::dirfd(dir);
    while (const dirent* e = ::readdir(dir)) {
      const std::string_view name = e->d_name;
      if (name == "." || name == "..") continue;
      if (skipped_name(name)) continue;
      const unsigned char type = e->d_type;
      if (type != DT_REG && type != DT_DIR && type != DT_UNKNOWN) continue;

      struct stat st {};
      // Links are not followed, so an entry whose type the directory left unknown is dropped below
      // if it turns out to be a link.
      const bool have_meta = ::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0;
      bool is_dir;
      if (have_meta) {
        if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) continue;
        is_dir = S_ISDIR(st.st_mode);
      } else {
        // Without metadata the directory's own type decides. Such a file is listed with size 0, no
        // modified time and no hash.
        if (type == DT_UNKNOWN) continue;
        is_dir = type == DT_DIR;
      }

      const std::size_t position = nodes.size();
      const std::size_t path_len = path_.size();
      if (!path_.empty() && path_.back() != '/') path_ += '/';
      path_ += name;

      // The reference stays valid through the recursion, which appends to this node's children and
      // not to `nodes`.
      TreeNode& node = nodes.emplace_back();
      node.name = encoding::lossy_utf8(name);
      node.folder = is_dir;
      if (have_meta) node.modified_ms = mtime_ms(st);
      if (is_dir) {
        node.children.emplace();
        // O_NOFOLLOW makes the open fail if the folder was swapped for a link since the stat. A
        // folder that has vanished stays in the tree, empty, and is not reported as unlisted.
        const int child = ::openat(dfd, e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (child >= 0) {
          index_.push_back(position);
          scan(child, *node.children);
          index_.pop_back();
        } else if (errno != ENOENT) {
          out_.unlisted.push_back(path_);
        }
      } else {
        node.size = have_meta ? static_cast<std::uint64_t>(st.st_size) : 0;
        if (hashes_ && have_meta) add_file(node, st, position);
      }
      // Drops the separator along with the name: "/w" grew to "/w/a" and is "/w" again for the
      // next entry.
      path_.resize(path_len);
    }
    ::closedir(dir);
  }

 private:
  // The key goes into `seen` on a hit and on a miss, since pruning the cache afterwards relies on
  // it.
  void add_file(TreeNode& node, const struct stat& st, std::size_t position) {
    node.writable = (st.st_mode & S_IWUSR) != 0;
    std::string key = cache_key(path_, st);
    if (const auto it = cache_.find(key); it != cache_.end()) {
      node.hash = it->second;
      out_.seen.insert(std::move(key));
      return;
    }
    out_.seen.insert(key);
    // index_ holds only the folders above. The third entry of the root's first folder gets {0, 2}.
    auto index = index_;
    index.push_back(position);
    out_.pending.push_back(PendingFile{path_, std::move(key), std::move(index)});
  }

  std::string path_;  // the folder or entry being looked at
  bool hashes_;
  const hashcache::Entries& cache_;
  ScanResult& out_;
  std::vector<std::size_t> index_;
};

}  // namespace

json::Ordered TreeNode::to_json() const {
  json::Ordered j = json::Ordered::object();
  j["name"] = name;
  j["type"] = folder ? "folder" : "file";
  if (size) j["sizeBytes"] = *size;
  // An unknown time is written as null, while the other optional fields are left out.
  j["modifiedMs"] = modified_ms ? json::Ordered(*modified_ms) : json::Ordered(nullptr);
  if (children) j["children"] = workspace::to_json(*children);
  if (hash) j["hash"] = *hash;
  if (writable) j["writable"] = *writable;
  return j;
}

json::Ordered to_json(const std::vector<TreeNode>& nodes) {
  json::Ordered arr = json::Ordered::array();
  for (const auto& n : nodes) arr.push_back(n.to_json());
  return arr;
}

std::expected<TreeOptions, std::string> TreeOptions::from_json(const json::Value& v) {
  TreeOptions o;
  json::Fields f(v, "TreeOptions", 1);
  f.opt("hashes", o.hashes);
  if (auto ok = f.done(); !ok) return std::unexpected(ok.error());
  return o;
}

ScanResult scan_workspace(const std::filesystem::path& root, bool hashes, const hashcache::Entries& cache) {
  ScanResult out;
  Scanner scanner(root.native(), hashes, cache, out);
  const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    // A missing root gives an empty result; other failures report the root as unlisted.
    if (errno != ENOENT) out.unlisted.push_back(root.native());
    return out;
  }
  scanner.scan(fd, out.nodes);
  return out;
}

// 1 s and 500000000 ns give 1500.0; times before 1970 give no value.
std::optional<double> mtime_ms(const struct stat& st) {
  if (st.st_mtim.tv_sec < 0) return std::nullopt;
  const double secs = static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9;
  return secs * 1000.0;
}

// A 12-byte file /w/a.txt with that time gets "/w/a.txt 12 1500". hash_pending builds the key
// again after hashing and compares, so a file that changed meanwhile is not cached.
std::string cache_key(std::string_view path, const struct stat& st) {
  char buf[400];
  const double ms = mtime_ms(st).value_or(0.0);
  const auto r = std::to_chars(buf, buf + sizeof buf, ms, std::chars_format::fixed);
  std::string key = encoding::lossy_utf8(path);
  key += ' ';
  key += std::to_string(static_cast<std::uint64_t>(st.st_size));
  key += ' ';
  key.append(buf, r.ptr);
  return key;
}

// A position past the end of a list, or a step into a node without children, drops the hash
// silently.
void fill_hash_at(std::vector<TreeNode>& nodes, const std::vector<std::size_t>& index_path, std::string hash) {
  std::vector<TreeNode>* list = &nodes;
  for (std::size_t i = 0; i < index_path.size(); ++i) {
    const auto pos = index_path[i];
    if (pos >= list->size()) return;
    TreeNode& node = (*list)[pos];
    if (i + 1 == index_path.size()) {
      node.hash = std::move(hash);
      return;
    }
    if (!node.children) return;
    list = &*node.children;
  }
}

}  // namespace tessary::workspace
