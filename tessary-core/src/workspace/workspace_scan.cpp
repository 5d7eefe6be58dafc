#include "workspace/workspace_scan.hpp"

#include <dirent.h>
#include <sched.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <exception>
#include <iterator>
#include <memory>
#include <shared_mutex>
#include <thread>

#include "base/encoding.hpp"
#include "state/crypto.hpp"

namespace tessary::workspace {
namespace {

// The longest " {size} {mtime}" a key ends with.
constexpr std::size_t kKeyTailMax = 64;

void append_key_tail(std::string& key, const struct stat& st) {
  char buf[400];
  char* p = buf;
  *p++ = ' ';
  p = std::to_chars(p, buf + sizeof buf, static_cast<std::uint64_t>(st.st_size)).ptr;
  *p++ = ' ';
  p = std::to_chars(p, buf + sizeof buf, mtime_ms(st).value_or(0.0), std::chars_format::fixed).ptr;
  key.append(buf, p);
}

}  // namespace

bool skipped_name(std::string_view name) {
  if (name == ".DS_Store") return true;
  return name.size() >= 12 && name.ends_with(".qv-download");
}

namespace {

// An open folder shared by the listings of its subfolders, which open themselves relative to it
// (never through a path walk that could meet a swapped-in link). Closed with its last user.
struct OpenFolder {
  DIR* dir;
  explicit OpenFolder(DIR* d) : dir(d) {}
  OpenFolder(const OpenFolder&) = delete;
  OpenFolder& operator=(const OpenFolder&) = delete;
  ~OpenFolder() { ::closedir(dir); }
  int fd() const { return ::dirfd(dir); }
};

// A folder still to be listed into `nodes` (the children of its node, complete in memory).
struct FolderTask {
  std::shared_ptr<OpenFolder> parent;  // none for the root
  std::string name;                    // in the parent, as on disk
  int fd = -1;                         // the root's, already open
  std::string path;
  std::vector<std::size_t> index;      // positions from the root's list down to this folder
  std::vector<TreeNode>* nodes = nullptr;
};

// What one thread found; joined into the ScanResult at the end.
struct Found {
  std::vector<PendingFile> pending;
  hashcache::KeySet seen;
  std::vector<std::pair<std::string, ContentHash>> hashed;
  std::vector<std::string> unlisted;
  std::vector<std::string> leftovers;
};

// What every listing of one scan shares.
struct ScanSetup {
  bool hashes;
  bool hash_small;
  hashcache::Lookup cache;
  std::shared_mutex* cache_mutex;
};

// Lists one folder: its entries become nodes, its subfolders further tasks. Files needing a hash
// get their keys looked up in the cache once per folder (under a shared lock of `cache_mutex` when
// given, so the listings look up side by side).
class FolderLister {
 public:
  FolderLister(const ScanSetup& setup, Found& out) : setup_(setup), out_(out) {}

  void list(FolderTask& task, std::vector<FolderTask>& subfolders) {
    int fd = task.fd;
    if (task.parent) {
      fd = ::openat(task.parent->fd(), task.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0) {
        if (errno != ENOENT) out_.unlisted.push_back(task.path);
        return;
      }
      task.parent.reset();
    }
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
      ::close(fd);
      out_.unlisted.push_back(task.path);
      return;
    }
    auto folder = std::make_shared<OpenFolder>(dir);
    std::vector<TreeNode>& nodes = *task.nodes;
    const std::size_t first_subfolder = subfolders.size();
    files_.clear();
    const bool path_is_utf8 = setup_.hashes && encoding::is_utf8(task.path);
    listed_.clear();
    while (const dirent* e = ::readdir(dir)) {
      const std::string_view name = e->d_name;
      if (name == "." || name == "..") continue;
      const unsigned char type = e->d_type;
      if (skipped_name(name)) {
        if (name.ends_with(".qv-download") && type != DT_DIR) out_.leftovers.push_back(join(task.path, name));
        continue;
      }
      if (type != DT_REG && type != DT_DIR && type != DT_UNKNOWN) continue;

      Listed& entry = listed_.emplace_back();
      entry.have_meta = ::fstatat(folder->fd(), e->d_name, &entry.st, AT_SYMLINK_NOFOLLOW) == 0;
      if (entry.have_meta) {
        entry.is_dir = S_ISDIR(entry.st.st_mode);
        if (!S_ISREG(entry.st.st_mode) && !entry.is_dir) {
          listed_.pop_back();
          continue;
        }
      } else {
        entry.is_dir = type == DT_DIR;
        if (type == DT_UNKNOWN) {
          listed_.pop_back();
          continue;
        }
      }
      entry.raw_name = name;
      entry.name = encoding::lossy_utf8(name);
    }
    std::ranges::sort(listed_, tree_order);

    // Sized once: a list grown by doubling holds up to twice its nodes, and a node is large.
    nodes.reserve(nodes.size() + listed_.size());
    for (Listed& entry : listed_) {
      const std::size_t position = nodes.size();
      TreeNode& node = nodes.emplace_back();
      node.name = std::move(entry.name);
      node.folder = entry.is_dir;
      const struct stat& st = entry.st;
      if (entry.have_meta) node.modified_ms = mtime_ms(st);
      if (entry.is_dir) {
        node.children.emplace();
        auto& sub = subfolders.emplace_back();
        sub.parent = folder;
        sub.name = entry.raw_name;
        sub.path = join(task.path, entry.raw_name);
        sub.index = task.index;
        sub.index.push_back(position);
      } else {
        node.size = entry.have_meta ? static_cast<std::uint64_t>(st.st_size) : 0;
        if (setup_.hashes && entry.have_meta) {
          node.writable = (st.st_mode & S_IWUSR) != 0;
          files_.push_back(File{position, entry.raw_name, file_key(task.path, path_is_utf8, entry.raw_name, st), st});
        }
      }
    }
    // The node list is complete: pointers into it stay valid from here on.
    for (std::size_t i = first_subfolder; i < subfolders.size(); ++i) {
      subfolders[i].nodes = &*nodes[subfolders[i].index.back()].children;
    }
    if (!files_.empty()) look_up(task, folder->fd(), nodes);
  }

 private:
  struct File {
    std::size_t position;
    std::string name;  // as on disk
    std::string key;
    struct stat st;  // as listed
  };

  // One entry of the folder as listed, before it becomes a node.
  struct Listed {
    std::string raw_name;  // as on disk
    std::string name;      // invalid UTF-8 replaced
    bool is_dir = false;
    bool have_meta = false;
    struct stat st {};
  };

  // Byte order of the names, a folder's name taken as followed by '/': a tree whose folders are
  // each in this order lists every path in byte order when walked depth first.
  static bool tree_order(const Listed& a, const Listed& b) {
    const std::size_t n = std::min(a.name.size(), b.name.size());
    if (const int c = std::string_view(a.name).substr(0, n).compare(std::string_view(b.name).substr(0, n)); c != 0) {
      return c < 0;
    }
    const auto next = [n](const Listed& e) {
      return n < e.name.size() ? static_cast<int>(static_cast<unsigned char>(e.name[n])) : e.is_dir ? int{'/'} : -1;
    };
    return next(a) < next(b);
  }

  // cache_key of the file, without building its path twice when the path is valid UTF-8 as is.
  static std::string file_key(const std::string& folder, bool folder_is_utf8, std::string_view name,
                              const struct stat& st) {
    if (!folder_is_utf8 || !encoding::is_utf8(name)) return cache_key(join(folder, name), st);
    std::string key = join(folder, name);
    append_key_tail(key, st);
    return key;
  }

  static std::string join(std::string_view folder, std::string_view name) {
    std::string path;
    path.reserve(folder.size() + 1 + name.size() + kKeyTailMax);
    path = folder;
    if (!path.empty() && path.back() != '/') path += '/';
    path += name;
    return path;
  }

  void look_up(const FolderTask& task, int folder_fd, std::vector<TreeNode>& nodes) {
    {
      std::shared_lock<std::shared_mutex> lock;
      if (setup_.cache_mutex != nullptr) lock = std::shared_lock(*setup_.cache_mutex);
      for (auto& f : files_) {
        if (const ContentHash* hash = setup_.cache.find(f.key)) nodes[f.position].hash = *hash;
      }
    }
    // A table marks the keys it found; the files it misses are hashed and set, which marks them too.
    const bool marks = setup_.cache.marks_found();
    std::uint64_t budget = kHashedWhileListed;
    for (auto& f : files_) {
      TreeNode& node = nodes[f.position];
      const auto size = static_cast<std::uint64_t>(f.st.st_size);
      if (!node.hash && setup_.hash_small && size <= crypto::FileHasher::kBufferSize && size <= budget) {
        budget -= size;
        if (!hasher_) hasher_.emplace();
        struct stat after {};
        if (auto h = hasher_->hash_at(folder_fd, f.name.c_str(), &after)) {
          // The listed size and time still hold, so the key names these bytes.
          node.hash.emplace(*h);
          if (after.st_size == f.st.st_size && mtime_ms(after) == mtime_ms(f.st)) out_.hashed.emplace_back(f.key, *node.hash);
        }
        if (!marks) out_.seen.insert(std::move(f.key));
      } else if (!node.hash) {
        auto index = task.index;
        index.push_back(f.position);
        if (!marks) out_.seen.insert(f.key);
        out_.pending.push_back(PendingFile{join(task.path, f.name), std::move(f.key), std::move(index)});
      } else if (!marks) {
        out_.seen.insert(std::move(f.key));
      }
    }
  }

  const ScanSetup& setup_;
  Found& out_;
  std::optional<crypto::FileHasher> hasher_;  // made on the first file hashed here
  std::vector<File> files_;  // the current folder's files needing a hash, reused
  std::vector<Listed> listed_;  // the current folder's entries, reused
};

// Runs the listings on up to `threads` threads sharing one stack of folder tasks (last in, first
// out, so few folders are held open at a time). The calling thread lists the root alone first: a
// tree without subfolders starts no thread.
void scan_tree(FolderTask root, const ScanSetup& setup, std::size_t threads, ScanResult& result) {
  std::vector<Found> found(std::max<std::size_t>(threads, 1));
  std::vector<FolderTask> stack;
  {
    FolderLister lister(setup, found[0]);
    lister.list(root, stack);
  }

  std::mutex mutex;
  std::condition_variable wake;
  std::size_t busy = 0;
  bool failed = false;
  std::exception_ptr error;
  auto work = [&](Found& out) {
    FolderLister lister(setup, out);
    std::vector<FolderTask> more;
    std::unique_lock lock(mutex);
    for (;;) {
      wake.wait(lock, [&] { return failed || !stack.empty() || busy == 0; });
      if (failed || stack.empty()) break;
      FolderTask task = std::move(stack.back());
      stack.pop_back();
      ++busy;
      lock.unlock();
      more.clear();
      try {
        lister.list(task, more);
      } catch (...) {
        lock.lock();
        if (!failed) error = std::current_exception();
        failed = true;
        --busy;
        break;
      }
      task = {};
      lock.lock();
      for (auto& t : more) stack.push_back(std::move(t));
      --busy;
      if (!more.empty() || busy == 0) wake.notify_all();
    }
    lock.unlock();
    wake.notify_all();
  };

  if (!stack.empty()) {
    std::vector<std::jthread> helpers;
    try {
      for (std::size_t i = 1; i < found.size(); ++i) helpers.emplace_back(work, std::ref(found[i]));
    } catch (...) {
      // Fewer threads than asked for: the ones running take the remaining folders.
    }
    work(found[0]);
  }  // joins
  if (error) std::rethrow_exception(error);

  std::size_t pending = 0, seen = 0, hashed = 0;
  for (const auto& f : found) {
    pending += f.pending.size();
    seen += f.seen.size();
    hashed += f.hashed.size();
  }
  result.pending.reserve(pending);
  result.seen.reserve(seen);
  result.hashed.reserve(hashed);
  for (auto& f : found) {
    std::move(f.pending.begin(), f.pending.end(), std::back_inserter(result.pending));
    std::move(f.hashed.begin(), f.hashed.end(), std::back_inserter(result.hashed));
    result.seen.merge(f.seen);
    std::move(f.unlisted.begin(), f.unlisted.end(), std::back_inserter(result.unlisted));
    std::move(f.leftovers.begin(), f.leftovers.end(), std::back_inserter(result.leftovers));
  }
}

}  // namespace

json::Ordered TreeNode::to_json() const {
  json::Ordered j = json::Ordered::object();
  j["name"] = name;
  j["type"] = folder ? "folder" : "file";
  if (size) j["sizeBytes"] = *size;
  j["modifiedMs"] = modified_ms ? json::Ordered(*modified_ms) : json::Ordered(nullptr);
  if (children) j["children"] = workspace::to_json(*children);
  if (hash) j["hash"] = hash->text();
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

ScanResult scan_workspace(const std::filesystem::path& root, bool hashes, hashcache::Lookup cache,
                          std::shared_mutex* cache_mutex, bool hash_small) {
  ScanResult out;
  const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    if (errno != ENOENT) out.unlisted.push_back(root.native());
    return out;
  }
  FolderTask task;
  task.fd = fd;
  task.path = root.native();
  task.nodes = &out.nodes;
  scan_tree(std::move(task), ScanSetup{hashes, hash_small, cache, cache_mutex}, available_parallelism(), out);
  return out;
}

std::size_t available_parallelism() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return 4;
  const int n = CPU_COUNT(&set);
  return n > 0 ? static_cast<std::size_t>(n) : 4;
}

std::optional<double> mtime_ms(const struct stat& st) {
  if (st.st_mtim.tv_sec < 0) return std::nullopt;
  const double secs = static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9;
  return secs * 1000.0;
}

std::string cache_key(std::string_view path, const struct stat& st) {
  std::string key = encoding::lossy_utf8(path);
  append_key_tail(key, st);
  return key;
}

void fill_hash_at(std::vector<TreeNode>& nodes, const std::vector<std::size_t>& index_path, ContentHash hash) {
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
