#pragma once
// A connected provider stream with a task that keeps one read pending while its queue has room,
// so that Pings are answered at once and frames wait in a queue that a session polls beside its
// other sources. The queue is small, so a busy session holds at most a few frames in memory.
#include "common/queue.hpp"
#include "common/runtime.hpp"
#include "realtime/frame_mask.hpp"
#include "realtime/provider_stream.hpp"

#include <chrono>
#include <memory>

namespace realtime {

// Frames read ahead at most (each up to the read limit), besides the one being read.
inline constexpr std::size_t kProviderReadAhead = 4;

class ProviderLink {
public:
  // Starts the reader task on `executor`. Every frame is read through `mask` before it is
  // queued, so no part of the program sees the key in what the provider says.
  ProviderLink(std::unique_ptr<ProviderStream> stream, const common::Executor& executor, FrameMask mask = {});
  ProviderLink(const ProviderLink&) = delete;
  ProviderLink& operator=(const ProviderLink&) = delete;
  // Call shut_down first: the reader must have ended.
  ~ProviderLink() = default;

  ProviderStream& stream() { return *stream_; }
  // Every read in order; closed once the reader has ended (after an end, a failure or a Close).
  common::Receiver<ProviderRead>& frames() { return frames_; }

  // Sends a Close frame (waiting at most `bound` for the peer) or, when not graceful, drops the
  // connection; then waits until the reader has ended. Frames still queued are discarded.
  common::Awaitable<void> shut_down(bool graceful, std::chrono::milliseconds bound);

private:
  std::unique_ptr<ProviderStream> stream_;
  common::Receiver<ProviderRead> frames_;
};

} // namespace realtime
