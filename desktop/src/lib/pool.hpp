#pragma once
// The threads of the task commands. A call takes an idle thread or starts a new one, up to
// `max_threads`; beyond that calls wait in order. Nothing waits on the pool from inside it: a
// task's blocking steps run on its own thread, so slow pulls never hold back a fast call.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tessary::desktop {

class CommandPool {
 public:
  using Job = std::move_only_function<void()>;

  explicit CommandPool(std::size_t max_threads = 64);
  // Runs what is queued, then joins the threads.
  ~CommandPool();
  CommandPool(const CommandPool&) = delete;
  CommandPool& operator=(const CommandPool&) = delete;

  // Never blocks. A job that throws loses only itself.
  void submit(Job job);
  // Returns once no job is queued or running.
  void wait_idle();
  std::size_t threads() const;

 private:
  void work();

  const std::size_t max_threads_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<Job> queue_;       // guarded by mutex_
  std::vector<std::thread> threads_;  // guarded by mutex_
  std::size_t waiting_ = 0;     // threads waiting for a job; guarded by mutex_
  std::size_t running_ = 0;     // jobs running; guarded by mutex_
  bool stopping_ = false;       // guarded by mutex_
};

}  // namespace tessary::desktop
