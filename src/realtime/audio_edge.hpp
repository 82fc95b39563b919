#pragma once
// What the live session needs of the audio layer. The application wires these to the real
// capture and playback workers; tests use fakes.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace realtime {

// A running playback worker: mono PCM16 at 24 kHz.
class Playback {
public:
  virtual ~Playback() = default;

  struct PushRefused {
    bool queue_full = false; // a transient refusal: the chunk is dropped, the session goes on
    std::string message;
  };
  // Never blocks. Accepts an even number of bytes from 2 to kMaxPlaybackChunkBytes.
  virtual std::expected<void, PushRefused> push_pcm16(std::span<const std::uint8_t> bytes) = 0;
  // Writes the gain for `volume_db` into the running output; the caller has checked the range.
  virtual void set_volume_db(float volume_db) = 0;
  // Blocks until the worker has ended; call it on the blocking pool. The error is the worker's.
  virtual std::expected<void, std::string> stop() = 0;
};

inline constexpr std::size_t kMaxPlaybackChunkBytes = 192000;

} // namespace realtime
