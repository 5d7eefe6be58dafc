#include "pool.hpp"

namespace tessary::desktop {

CommandPool::CommandPool(std::size_t max_threads) : max_threads_(max_threads == 0 ? 1 : max_threads) {}

CommandPool::~CommandPool() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    threads.swap(threads_);
  }
  wake_.notify_all();
  for (auto& t : threads) t.join();
  // Jobs submitted by the last jobs themselves, after every thread had left.
  for (;;) {
    Job job;
    {
      std::lock_guard lock(mutex_);
      if (queue_.empty()) break;
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    try {
      job();
    } catch (...) {
    }
  }
}

void CommandPool::submit(Job job) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(job));
    // Every queued job beyond the idle threads gets a thread of its own, up to the limit.
    if (!stopping_ && queue_.size() > waiting_ && threads_.size() < max_threads_) {
      threads_.emplace_back([this] { work(); });
    }
  }
  wake_.notify_one();
}

void CommandPool::wait_idle() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return queue_.empty() && running_ == 0; });
}

std::size_t CommandPool::threads() const {
  std::lock_guard lock(mutex_);
  return threads_.size();
}

void CommandPool::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    while (queue_.empty() && !stopping_) {
      ++waiting_;
      wake_.wait(lock);
      --waiting_;
    }
    if (queue_.empty()) return;
    {
      Job job = std::move(queue_.front());
      queue_.pop_front();
      ++running_;
      lock.unlock();
      try {
        job();
      } catch (...) {
      }
    }  // the job's captures (its reply among them) are released before the lock is taken again
    lock.lock();
    --running_;
    if (queue_.empty() && running_ == 0) idle_.notify_all();
  }
}

}  // namespace tessary::desktop
