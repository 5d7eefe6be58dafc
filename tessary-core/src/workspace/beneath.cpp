/*
 * Turns a path relative to an open root descriptor into a descriptor of its own, and builds folder
 * creation on that; removal and mode changes act on one name inside a folder the caller already
 * holds open. Both relative openers meet in open_resolved, which asks openat2 first and goes over
 * to a name-by-name walk once the kernel answers ENOSYS. That answer is kept in a process-wide
 * flag, so later opens go straight to the walk.
 */
#include "workspace/beneath.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <vector>

#include "base/syserr.hpp"

namespace tessary::beneath {
namespace {

// Relaxed access is enough: the flag guards no other data, and a thread that misses the change
// just gets ENOSYS once more.
std::atomic<bool> g_no_openat2{false};

int sys_openat2(int dirfd, const char* path, int flags, std::uint64_t resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS) {
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
  how.resolve = resolve;
  int fd;
  // Under RESOLVE_BENEATH the kernel may answer EAGAIN when a rename elsewhere races with the
  // lookup, so the call is repeated.
  do {
    fd = static_cast<int>(::syscall(SYS_openat2, dirfd, path, &how, sizeof how));
  } while (fd < 0 && (errno == EAGAIN || errno == EINTR));
  return fd;
}

// Without openat2: one name at a time, refusing every link on the way.
int walk_nofollow(int root_fd, std::string_view rel, int flags) {
  std::vector<std::string> names;
  // Empty names are dropped: "a//b/" gives "a" and "b".
  for (std::size_t start = 0; start <= rel.size();) {
    const auto end = std::min(rel.find('/', start), rel.size());
    if (end > start) names.emplace_back(rel.substr(start, end - start));
    start = end + 1;
  }
  if (names.empty()) return ::openat(root_fd, ".", flags | O_CLOEXEC);
  // A second descriptor of the root, so that cur can own and close it while root_fd stays the
  // caller's.
  UniqueFd cur{::openat(root_fd, ".", O_PATH | O_DIRECTORY | O_CLOEXEC)};
  if (!cur) return -1;
  // Stops before the last name, which alone is opened with the caller's flags.
  for (std::size_t i = 0; i + 1 < names.size(); ++i) {
    UniqueFd next{::openat(cur.get(), names[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
    if (!next) {
      // A link where a folder should be reads as ENOTDIR here; report it as the link it is.
      const int err = errno;
      struct stat st {};
      const bool link = ::fstatat(cur.get(), names[i].c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
      errno = link ? ELOOP : err;
      return -1;
    }
    // The move closes the folder just left, so the walk holds at most two descriptors at any
    // depth.
    cur = std::move(next);
  }
  return ::openat(cur.get(), names.back().c_str(), flags | O_NOFOLLOW | O_CLOEXEC);
}

}  // namespace

void UniqueFd::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::expected<UniqueFd, int> open_root(const std::filesystem::path& root) {
  UniqueFd fd{::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)};
  if (!fd) return std::unexpected(errno);
  return fd;
}

namespace {

// openat2 with `resolve` where the kernel has it, else the walk that follows no link at all.
std::expected<UniqueFd, int> open_resolved(int root_fd, std::string_view rel, int flags, std::uint64_t resolve) {
  // openat2 refuses an empty path, so the root is named "."; the copy also supplies the
  // terminating null a string_view lacks.
  const std::string path = rel.empty() ? std::string(".") : std::string(rel);
  if (!g_no_openat2.load(std::memory_order_relaxed)) {
    const int fd = sys_openat2(root_fd, path.c_str(), flags, resolve);
    if (fd >= 0) return UniqueFd{fd};
    // Any other error is the kernel's verdict on this path and must not be retried by the walk.
    if (errno != ENOSYS) return std::unexpected(errno);
    g_no_openat2.store(true, std::memory_order_relaxed);
  }
  const int fd = walk_nofollow(root_fd, rel, flags);
  if (fd < 0) return std::unexpected(errno);
  return UniqueFd{fd};
}

}  // namespace

std::expected<UniqueFd, int> open_at(int root_fd, std::string_view rel, int flags) {
  return open_resolved(root_fd, rel, flags, RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS);
}

std::expected<UniqueFd, int> open_no_links(int root_fd, std::string_view rel, int flags) {
  // RESOLVE_NO_SYMLINKS covers magic links too.
  return open_resolved(root_fd, rel, flags | O_NOFOLLOW, RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS);
}

// Tries the whole path, then recurses towards the root until a folder opens. With only "a"
// present, "a/b/c" fails, "a/b" fails, "a" opens, then "b" and "c" are made on the way back.
std::expected<UniqueFd, int> make_folders(int root_fd, std::string_view rel) {
  auto fd = open_at(root_fd, rel, O_PATH | O_DIRECTORY);
  if (fd || fd.error() != ENOENT || rel.empty()) return fd;
  const auto slash = rel.rfind('/');
  const auto parent_rel = slash == std::string_view::npos ? std::string_view{} : rel.substr(0, slash);
  const std::string name(slash == std::string_view::npos ? rel : rel.substr(slash + 1));
  auto parent = make_folders(root_fd, parent_rel);
  if (!parent) return parent;
  // EEXIST means someone else made the entry meanwhile; the open below decides whether it is a
  // usable folder.
  if (::mkdirat(parent->get(), name.c_str(), 0777) != 0 && errno != EEXIST) return std::unexpected(errno);
  return open_at(root_fd, rel, O_PATH | O_DIRECTORY);
}

std::expected<void, int> remove_tree(int dir_fd, const std::string& name) {
  struct stat st {};
  if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::unexpected(errno);
  if (!S_ISDIR(st.st_mode)) {
    if (::unlinkat(dir_fd, name.c_str(), 0) != 0) return std::unexpected(errno);
    return {};
  }
  // O_NOFOLLOW makes this fail if a link has replaced the folder since the check, instead of
  // emptying the link's target.
  const int fd = ::openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno);
  // On success the stream owns fd and closedir closes it; on failure it is still ours to close.
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    const int err = errno;
    ::close(fd);
    return std::unexpected(err);
  }
  // The listing is finished before the first removal changes the folder under readdir.
  std::vector<std::string> children;
  while (const dirent* e = ::readdir(dir)) {
    const std::string_view n = e->d_name;
    if (n != "." && n != "..") children.emplace_back(n);
  }
  int err = 0;
  for (const auto& child : children) {
    // A child already gone is what was wanted; any other error stops here, and what was removed
    // before it stays removed.
    if (auto r = remove_tree(::dirfd(dir), child); !r && r.error() != ENOENT) {
      err = r.error();
      break;
    }
  }
  ::closedir(dir);
  if (err != 0) return std::unexpected(err);
  if (::unlinkat(dir_fd, name.c_str(), AT_REMOVEDIR) != 0) return std::unexpected(errno);
  return {};
}

std::expected<void, int> chmod_file(int dir_fd, const std::string& name, mode_t mode) {
  struct stat st {};
  if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::unexpected(errno);
  const auto refuse = [](mode_t kind) {
    return std::unexpected(S_ISDIR(kind) ? EISDIR : S_ISLNK(kind) ? ELOOP : EINVAL);
  };
  if (!S_ISREG(st.st_mode)) return refuse(st.st_mode);
  // Only a regular file is opened (a device or a pipe never is); O_NONBLOCK and the check below
  // cover an entry swapped in between.
  UniqueFd fd{::openat(dir_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
  if (!fd) {
    if (errno != EACCES) return std::unexpected(errno);
    // A file its owner may not read is changed by name, still never through a link.
    if (::fchmodat(dir_fd, name.c_str(), mode, AT_SYMLINK_NOFOLLOW) != 0) return std::unexpected(errno);
    return {};
  }
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(errno);
  if (!S_ISREG(st.st_mode)) return refuse(st.st_mode);
  // Changes the very file checked above, even if its name now leads elsewhere.
  if (::fchmod(fd.get(), mode) != 0) return std::unexpected(errno);
  return {};
}

std::string error_text(int err) {
  // RESOLVE_BENEATH reports an escape as EXDEV, whose system text speaks of devices and would
  // mislead.
  if (err == EXDEV) return "leads outside the workspace folder";
  return os_error(err);
}

namespace testing {
// Switching off only clears the flag; a kernel without openat2 sets it again at the next open.
void force_walk(bool on) { g_no_openat2.store(on); }
}  // namespace testing

}  // namespace tessary::beneath
