#pragma once
// The one ordered road from native code to the page. Workers push answers, channel messages and
// events from any thread; the main thread drains them in push order and hands each to the page.
// Each item carries the load generation of the page it is meant for: after a reload, items of the
// old page are dropped instead of reaching the new one.
//
// Thread-safety: push() from any thread; drain() on the main thread only.
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

namespace tessary::desktop::shell {

struct Outgoing {
  enum class Kind { Resolve, Reject, Channel, Event };

  std::uint64_t generation = 0;  // the page load it belongs to
  std::string doc;               // the page's document token
  Kind kind = Kind::Resolve;
  std::uint64_t id = 0;          // call or channel id; 0 for events
  std::string payload;           // JSON text
};

std::string_view kind_name(Outgoing::Kind kind);

class OutgoingQueue {
 public:
  // `wake` asks the main loop to call drain() soon; it is called from the pushing thread, once
  // for each time the queue goes from empty to not empty.
  explicit OutgoingQueue(std::function<void()> wake = {}) : wake_(std::move(wake)) {}
  OutgoingQueue(const OutgoingQueue&) = delete;
  OutgoingQueue& operator=(const OutgoingQueue&) = delete;

  void push(Outgoing item) noexcept;

  // Installs the wake function once the main loop exists; wakes at once when items wait.
  void set_wake(std::function<void()> wake);

  // Hands every queued item of `generation` to `deliver`, in push order; drops the others.
  // Returns the number delivered.
  std::size_t drain(std::uint64_t generation, const std::function<void(const Outgoing&)>& deliver);

 private:
  std::function<void()> wake_;
  std::mutex mutex_;
  std::deque<Outgoing> items_;  // guarded by mutex_
  bool wake_pending_ = false;   // guarded by mutex_
};

}  // namespace tessary::desktop::shell
