#pragma once
// Starting the audio workers a session uses. The application wires this to the audio layer;
// tests use fakes.
#include "common/queue.hpp"
#include "realtime/audio_edge.hpp"

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace realtime {

// A running capture worker.
class Capture {
public:
  virtual ~Capture() = default;
  // Blocks until the worker has ended (after it flushed its last chunks); call it on the
  // blocking pool. The error is the worker's first.
  virtual std::expected<void, std::string> stop() = 0;
};

// PCM16 samples, mono, 24 kHz; 960 per chunk (40 ms), the last one of a capture shorter.
using PcmChunk = std::vector<std::int16_t>;

inline constexpr std::size_t kCaptureChunkCapacity = 64;

// Starts the audio workers. Both calls block until the worker reports ready (at most 5 s).
class AudioBackend {
public:
  virtual ~AudioBackend() = default;
  virtual std::expected<std::unique_ptr<Playback>, std::string> start_playback(
      const std::optional<std::string>& device_id, float volume_db) = 0;
  // `system`: the monitor of the default output instead of a microphone. The worker only
  // try_sends into both queues; input levels are 0 to 1.
  virtual std::expected<std::unique_ptr<Capture>, std::string> start_capture(
      bool system, const std::optional<std::string>& device_id, common::Sender<PcmChunk> chunks,
      common::Sender<float> levels) = 0;
};

} // namespace realtime
