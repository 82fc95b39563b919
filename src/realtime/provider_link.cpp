#include "realtime/provider_link.hpp"

namespace realtime {
namespace {

bool is_last(const ProviderRead& read) {
  return read.kind != ProviderRead::Kind::frame || read.frame.kind == ProviderFrame::Kind::close;
}

common::Awaitable<void> pump(ProviderStream* stream, common::Sender<ProviderRead> out) {
  for (;;) {
    auto reading = stream->read();
    auto read = co_await std::move(reading);
    bool last = is_last(read);
    out.try_send(std::move(read));
    if (last) co_return;
  }
}

} // namespace

ProviderLink::ProviderLink(std::unique_ptr<ProviderStream> stream, const common::Executor& executor)
    : stream_(std::move(stream)) {
  auto ends = common::make_unbounded_channel<ProviderRead>();
  frames_ = std::move(ends.receiver);
  common::spawn(executor, pump(stream_.get(), std::move(ends.sender)));
}

common::Awaitable<void> ProviderLink::shut_down(bool graceful, std::chrono::milliseconds bound) {
  if (graceful) {
    auto closing = stream_->close(bound);
    co_await std::move(closing);
  } else {
    auto aborting = stream_->abort();
    co_await std::move(aborting);
  }
  // The close ends the pending read; the reader then drops its sender and the queue closes.
  for (;;) {
    auto receiving = frames_.async_receive();
    auto read = co_await std::move(receiving);
    if (!read) break;
  }
}

} // namespace realtime
