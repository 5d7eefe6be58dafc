#pragma once
// The native side's view of the page in window `main`: which load it is (a counter raised at each
// committed load), the document token its bridge sends, and the ordered queue towards it.
// Answers and channel messages are tagged with the page they belong to; the window delivers only
// those of the current page.
//
// Thread-safety: every member may be called from any thread.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "outgoing_queue.hpp"

namespace tessary::desktop::shell {

struct PageIdentity {
  std::uint64_t generation = 0;
  std::string doc;
};

// One call of the page, as the window received it.
struct PageCall {
  PageIdentity page;
  std::uint64_t id = 0;
  std::string name;
  std::string args;  // JSON text of the argument object
};

class PageLink {
 public:
  OutgoingQueue& queue() { return queue_; }

  PageIdentity current() const;
  // A new page committed: older traffic is dropped from now on. Returns the new generation.
  std::uint64_t begin_load();
  // The bridge of the current load sent this token.
  void note_doc(std::uint64_t generation, std::string_view doc);

  void resolve(const PageCall& call, std::string json);
  void reject(const PageCall& call, std::string_view message);  // message becomes a JSON string
  void channel_message(const PageIdentity& page, std::uint64_t channel, std::string json);
  // An event to the current page: {"event": name, "payload": payload}.
  void event(std::string_view name, std::string_view payload_json);

 private:
  OutgoingQueue queue_;
  mutable std::mutex mutex_;
  PageIdentity page_;  // guarded by mutex_
};

// A JSON string holding `text`; bytes that are not UTF-8 become U+FFFD.
std::string json_string(std::string_view text);

}  // namespace tessary::desktop::shell
