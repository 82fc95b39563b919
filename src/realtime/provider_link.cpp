#include "realtime/provider_link.hpp"

namespace realtime {
namespace {

bool is_last(const ProviderRead& read) {
  return read.kind != ProviderRead::Kind::frame || read.frame.kind == ProviderFrame::Kind::close;
}

common::Awaitable<void> pump(ProviderStream* stream, common::Sender<ProviderRead> out, FrameMask mask) {
  for (;;) {
    auto read = co_await stream->read();
    bool last = is_last(read);
    if (read.kind == ProviderRead::Kind::frame) mask.apply(read.frame);
    // Waits for room: the reader never runs ahead of the session by more than the queue.
    if (!co_await out.async_send(std::move(read)) || last) co_return;
  }
}

} // namespace

ProviderLink::ProviderLink(std::unique_ptr<ProviderStream> stream, const common::Executor& executor,
                           FrameMask mask)
    : stream_(std::move(stream)) {
  auto ends = common::make_queue<ProviderRead>(kProviderReadAhead);
  frames_ = std::move(ends.receiver);
  common::spawn(executor, pump(stream_.get(), std::move(ends.sender), std::move(mask)));
}

common::Awaitable<void> ProviderLink::shut_down(bool graceful, std::chrono::milliseconds bound) {
  if (graceful)
    co_await stream_->close(bound);
  else
    co_await stream_->abort();
  // The close ends the pending read; the reader then drops its sender and the queue closes.
  // g++ 12 miscompiles a co_await whose non-trivial result is the condition of a loop (the
  // frame's state is read uninitialised), so the result is named first.
  for (;;) {
    std::optional<ProviderRead> read = co_await frames_.async_receive();
    if (!read)
      break;
  }
}

} // namespace realtime
