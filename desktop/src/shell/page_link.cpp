/*
 * Tracks which page load is current and tags outgoing traffic with it. Answers and channel
 * messages carry the identity stored by their caller, while events take the current one. The mutex
 * guards only that identity; the queue has its own lock.
 */
#include "page_link.hpp"

#include <nlohmann/json.hpp>

namespace tessary::desktop::shell {

std::string json_string(std::string_view text) {
  // The default error handler would throw on invalid UTF-8.
  return nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

PageIdentity PageLink::current() const {
  std::lock_guard lock(mutex_);
  return page_;
}

std::uint64_t PageLink::begin_load() {
  std::lock_guard lock(mutex_);
  ++page_.generation;
  page_.doc.clear();
  return page_.generation;
}

void PageLink::note_doc(std::uint64_t generation, std::string_view doc) {
  std::lock_guard lock(mutex_);
  // A late token from load 3 is ignored once begin_load() has moved to 4.
  if (page_.generation == generation && page_.doc != doc) page_.doc = doc;
}

void PageLink::resolve(const PageCall& call, std::string json) {
  queue_.push({call.page.generation, call.page.doc, Outgoing::Kind::Resolve, call.id, std::move(json)});
}

void PageLink::reject(const PageCall& call, std::string_view message) {
  queue_.push({call.page.generation, call.page.doc, Outgoing::Kind::Reject, call.id, json_string(message)});
}

void PageLink::channel_message(const PageIdentity& page, std::uint64_t channel, std::string json) {
  queue_.push({page.generation, page.doc, Outgoing::Kind::Channel, channel, std::move(json)});
}

void PageLink::event(std::string_view name, std::string_view payload_json) {
  auto page = current();
  // The payload goes in unquoted, so it must already be valid JSON: "resized" with {"w":1} gives
  // {"event":"resized","payload":{"w":1}}.
  std::string text = "{\"event\":" + json_string(name) + ",\"payload\":" + std::string(payload_json) + "}";
  queue_.push({page.generation, page.doc, Outgoing::Kind::Event, 0, std::move(text)});
}

}  // namespace tessary::desktop::shell
