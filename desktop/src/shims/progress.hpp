#pragma once
// Progress from the transfer engine and the executor to a page channel.
#include <memory>

#include "request.hpp"
#include "transfer/transfer.hpp"

namespace tessary::desktop::shims {

// Serialises the event ({"kind","path","done","total","bytesDone","bytesTotal"}, compact) and hands
// it to the channel. Runs under the transfer tracker's lock: never blocks, never throws; a message
// that cannot be made or sent is dropped.
void channel_sink(Channel& channel, transfer::TransferProgress event) noexcept;

// A sink that owns the channel; the channel lives as long as any copy of the sink.
transfer::ProgressSink make_sink(std::shared_ptr<Channel> channel);

}  // namespace tessary::desktop::shims
