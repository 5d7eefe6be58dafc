#include "executor/workspace_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <map>
#include <mutex>
#include <utility>

#include "state/crypto.hpp"
#include "workspace/paths.hpp"

namespace tessary::executor {
namespace {

// The folders of this process's workspace commands.
struct Slot {
  bool held = false;
  bool pull = false;         // held by a pull
  std::size_t waiting = 0;   // commands waiting for it
};
std::mutex g_mutex;
std::condition_variable_any g_changed;
std::map<std::string, Slot> g_slots;  // by folder key; guarded by g_mutex

std::mutex g_hook_mutex;
std::function<void(bool)> g_hook;  // guarded by g_hook_mutex

void waiting(bool other_process) {
  std::lock_guard lock(g_hook_mutex);
  if (g_hook) g_hook(other_process);
}

// One text for every spelling of the folder: its canonical path when it exists, else its
// absolute path with "." and ".." resolved.
std::string folder_key(const std::filesystem::path& folder) {
  std::error_code ec;
  if (auto canonical = std::filesystem::canonical(folder, ec); !ec) return canonical.native();
  auto absolute = std::filesystem::absolute(folder, ec);
  std::string key = paths::normalize_lexically(ec ? folder : absolute).native();
  while (key.size() > 1 && key.ends_with('/')) key.pop_back();
  return key;
}

// Opens the folder's lock file and takes its advisory lock, waiting for another process that
// holds it. -1 when the file cannot be made: the lock within the process still holds.
int lock_across_processes(const std::filesystem::path& file) {
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return -1;
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return fd;
  if (errno == EWOULDBLOCK) {
    waiting(true);
    while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  return fd;
}

}  // namespace

std::filesystem::path workspace_lock_file(const config::TessaryDirs& dirs, const std::filesystem::path& folder) {
  return dirs.path() / "locks" / (crypto::sha256_hex(folder_key(folder)) + ".lock");
}

Step<WorkspaceLock> WorkspaceLock::acquire(const config::TessaryDirs& dirs, const std::filesystem::path& folder,
                                           Use use, std::stop_token stop) {
  std::string key = folder_key(folder);
  {
    std::unique_lock lock(g_mutex);
    Slot& slot = g_slots[key];
    if (use == Use::Pull && slot.held && slot.pull) {
      return std::unexpected(CommandOutput::failure(Exit::Failed, "A pull is already running for this workspace."));
    }
    if (slot.held) {
      ++slot.waiting;
      waiting(false);
      const bool free = g_changed.wait(lock, stop, [&] { return !slot.held; });
      --slot.waiting;
      if (!free) {
        if (!slot.held && slot.waiting == 0) g_slots.erase(key);
        return std::unexpected(CommandOutput::failure(Exit::Failed, "cancelled."));
      }
    }
    slot.held = true;
    slot.pull = use == Use::Pull;
  }
  const int file = lock_across_processes(workspace_lock_file(dirs, folder));
  return WorkspaceLock(std::move(key), file);
}

WorkspaceLock::WorkspaceLock(WorkspaceLock&& other) noexcept
    : key_(std::exchange(other.key_, {})), file_(std::exchange(other.file_, -1)) {}

WorkspaceLock& WorkspaceLock::operator=(WorkspaceLock&& other) noexcept {
  if (this != &other) {
    release();
    key_ = std::exchange(other.key_, {});
    file_ = std::exchange(other.file_, -1);
  }
  return *this;
}

WorkspaceLock::~WorkspaceLock() { release(); }

void WorkspaceLock::release() {
  if (key_.empty()) return;
  // The file first: a command of this process waiting for the folder takes it next.
  if (file_ >= 0) ::close(file_);
  file_ = -1;
  {
    std::lock_guard lock(g_mutex);
    if (auto it = g_slots.find(key_); it != g_slots.end()) {
      it->second.held = false;
      it->second.pull = false;
      if (it->second.waiting == 0) g_slots.erase(it);
    }
  }
  g_changed.notify_all();
  key_.clear();
}

namespace testing {
void on_workspace_wait(std::function<void(bool other_process)> hook) {
  std::lock_guard lock(g_hook_mutex);
  g_hook = std::move(hook);
}
}  // namespace testing

}  // namespace tessary::executor
