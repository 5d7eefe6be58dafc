/*
 * Collects items under a mutex and hands them over in batches, with one wake for each batch. A
 * push wakes the main loop only if no wake is pending; drain() takes the whole batch and clears
 * that flag, so the next push wakes again.
 */
#include "outgoing_queue.hpp"

namespace tessary::desktop::shell {

std::string_view kind_name(Outgoing::Kind kind) {
  switch (kind) {
    case Outgoing::Kind::Resolve: return "resolve";
    case Outgoing::Kind::Reject: return "reject";
    case Outgoing::Kind::Channel: return "channel";
    case Outgoing::Kind::Event: return "event";
  }
  return "event";
}

void OutgoingQueue::push(Outgoing item) noexcept {
  std::function<void()> wake;
  try {
    std::lock_guard lock(mutex_);
    items_.push_back(std::move(item));
    if (!wake_pending_ && wake_) {
      wake_pending_ = true;
      wake = wake_;
    }
  } catch (...) {
    return;  // out of memory: the item is lost, like a message to a closed page
  }
  // Called after the lock is released, so a wake function may use the queue without deadlock.
  if (wake) wake();
}

void OutgoingQueue::set_wake(std::function<void()> wake) {
  std::function<void()> now;
  {
    std::lock_guard lock(mutex_);
    wake_ = std::move(wake);
    // Pushes made without a wake function leave the flag false, so their items are noticed here.
    if (!items_.empty() && !wake_pending_ && wake_) {
      wake_pending_ = true;
      now = wake_;
    }
  }
  if (now) now();
}

std::size_t OutgoingQueue::drain(std::uint64_t generation, const std::function<void(const Outgoing&)>& deliver) {
  std::deque<Outgoing> batch;
  {
    std::lock_guard lock(mutex_);
    batch.swap(items_);
    wake_pending_ = false;
  }
  std::size_t delivered = 0;
  for (const auto& item : batch) {
    if (item.generation != generation) continue;
    deliver(item);
    ++delivered;
  }
  return delivered;
}

}  // namespace tessary::desktop::shell
