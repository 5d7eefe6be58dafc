#pragma once
// One workspace command at a time per workspace folder.
//
// The commands that read a workspace's changelist and synced manifest and write them back
// (status, add, pull, revert, submit, checkout, delete, rollback) each hold the folder's lock from
// before their snapshot until they answer, so none saves a record read before another's save.
// Within the process a second command waits for the first; another process waits too, on an
// advisory lock of a file in the configuration directory. A pull finding a pull of this process
// at work in the folder does not wait: it is refused at once.
//
//   auto held = WorkspaceLock::acquire(ctx.dirs, folder, WorkspaceLock::Use::Command, ctx.stop);
//   if (!held) return held.error();   // refused or cancelled: the command's answer
//
// Waiting within the process ends when the stop token is requested; waiting for another process
// does not (that process's command ends by itself). A lock file that cannot be made leaves the
// lock within the process alone.
#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>

#include "executor/session.hpp"
#include "state/config.hpp"

namespace tessary::executor {

class WorkspaceLock {
 public:
  enum class Use { Command, Pull };

  static Step<WorkspaceLock> acquire(const config::TessaryDirs& dirs, const std::filesystem::path& folder, Use use,
                                     std::stop_token stop);

  WorkspaceLock(WorkspaceLock&& other) noexcept;
  WorkspaceLock& operator=(WorkspaceLock&& other) noexcept;
  WorkspaceLock(const WorkspaceLock&) = delete;
  WorkspaceLock& operator=(const WorkspaceLock&) = delete;
  ~WorkspaceLock();

 private:
  WorkspaceLock(std::string key, int file) : key_(std::move(key)), file_(file) {}
  void release();

  std::string key_;  // empty once moved from
  int file_ = -1;    // the locked file, when there is one
};

// The file whose advisory lock stands for the folder across processes.
std::filesystem::path workspace_lock_file(const config::TessaryDirs& dirs, const std::filesystem::path& folder);

namespace testing {
// Called (on the waiting thread) whenever an acquire has to wait: for a command of this process
// (`other_process` false) or of another one. It must not acquire a workspace lock itself. Empty:
// nothing is called.
void on_workspace_wait(std::function<void(bool other_process)> hook);
}  // namespace testing

}  // namespace tessary::executor
