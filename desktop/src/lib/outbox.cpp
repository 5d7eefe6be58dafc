/*
 * Hands text items from pushing threads to a consumer through one locked deque and a condition
 * variable. Closing discards nothing: pop keeps returning queued items and gives none only when
 * the queue is both closed and empty.
 */
#include "outbox.hpp"

#include <utility>

namespace tessary::desktop {

void Outbox::push(std::string item) noexcept {
  try {
    std::lock_guard lock(mutex_);
    items_.push_back(std::move(item));
  } catch (...) {
    return;
  }
  ready_.notify_one();
}

std::optional<std::string> Outbox::pop() {
  std::unique_lock lock(mutex_);
  ready_.wait(lock, [this] { return !items_.empty() || closed_; });
  if (items_.empty()) return std::nullopt;
  std::string item = std::move(items_.front());
  items_.pop_front();
  return item;
}

std::deque<std::string> Outbox::take_all() {
  std::lock_guard lock(mutex_);
  return std::exchange(items_, {});
}

void Outbox::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  ready_.notify_all();
}

}  // namespace tessary::desktop
