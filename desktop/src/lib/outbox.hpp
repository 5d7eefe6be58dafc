#pragma once
// One ordered queue for everything a shell sends the page: answers and channel messages. Workers
// push and return at once; one consumer (the shell's main loop, a writer thread) takes the items
// in push order, so a call's progress messages always precede its answer.
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

namespace tessary::desktop {

class Outbox {
 public:
  // Never blocks beyond the queue's own lock; never throws (an item that cannot be stored is lost).
  void push(std::string item) noexcept;
  // The next item, waiting for one; none once closed and drained.
  std::optional<std::string> pop();
  // Every item queued now, without waiting.
  std::deque<std::string> take_all();
  void close();

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::string> items_;  // guarded by mutex_
  bool closed_ = false;            // guarded by mutex_
};

}  // namespace tessary::desktop
