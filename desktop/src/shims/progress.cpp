#include "shims/progress.hpp"

namespace tessary::desktop::shims {

void channel_sink(Channel& channel, transfer::TransferProgress event) noexcept {
  try {
    channel.send(transfer::to_text(event));
  } catch (...) {
    // The page has the next event; the transfer goes on.
  }
}

transfer::ProgressSink make_sink(std::shared_ptr<Channel> channel) {
  return [channel = std::move(channel)](transfer::TransferProgress event) { channel_sink(*channel, std::move(event)); };
}

}  // namespace tessary::desktop::shims
