#include "shims/progress.hpp"

#include "base/jsonio.hpp"

namespace tessary::desktop::shims {

void channel_sink(Channel& channel, transfer::TransferProgress event) noexcept {
  try {
    channel.send(json::compact(transfer::to_json(event)));
  } catch (...) {
    // The page has the next event; the transfer goes on.
  }
}

transfer::ProgressSink make_sink(std::shared_ptr<Channel> channel) {
  return [channel = std::move(channel)](transfer::TransferProgress event) { channel_sink(*channel, std::move(event)); };
}

}  // namespace tessary::desktop::shims
