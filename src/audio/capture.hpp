#pragma once
// Starts and stops a capture: a microphone through the device layer, or the system's own sound
// through the sound server. Each runs on a named worker thread feeding a `CapturePcmSink`.
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "audio/worker.hpp"
#include "audio_processing/capture_pcm_sink.hpp"
#include "common/queue.hpp"

namespace audio {

using ChunkSender = common::Sender<audio_processing::Pcm16Chunk>;
using LevelSender = common::Sender<float>;

class AudioHost;
class SystemAudioSource;

// Where a capture reads: a microphone of the device layer, or the sound server's monitor.
struct CaptureSources {
  std::shared_ptr<AudioHost> host;
  std::shared_ptr<SystemAudioSource> system;
};
// The ALSA device layer and the PulseAudio server.
CaptureSources device_capture_sources();

class CaptureHandle {
public:
  CaptureHandle(StopFlag stop, SharedErrorSlot slot, WorkerThread worker);
  CaptureHandle(CaptureHandle&&) noexcept = default;
  CaptureHandle& operator=(CaptureHandle&&) noexcept = default;
  ~CaptureHandle(); // sets the stop flag; the worker still flushes its tail and ends by itself

  // Blocks until the worker has ended. The tail is offered before the chunk channel closes, so
  // read the chunk receiver until it reports closed.
  std::expected<void, std::string> stop();

private:
  StopFlag stop_;
  SharedErrorSlot slot_;
  WorkerThread worker_;
};

// Blocks up to 5 s for the worker's readiness (and, after a failed start, for its end). On
// failure both channels are closed.
std::expected<CaptureHandle, std::string> start_capture(const CaptureSources& sources, bool system,
                                                        const std::optional<std::string>& device_id,
                                                        ChunkSender chunks, LevelSender levels);

} // namespace audio
