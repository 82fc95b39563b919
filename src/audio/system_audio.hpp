#pragma once
// The system's own sound: a record stream on the monitor of the default output, through the
// PulseAudio client library (also served by PipeWire's PulseAudio server).
#include <cstddef>
#include <expected>
#include <memory>
#include <span>
#include <string>

namespace audio {

// One read of the system-audio worker: 20 ms of S16LE stereo at 48 kHz. The record stream is
// opened with it as its fragment, so the server delivers one read at a time.
inline constexpr std::size_t kSystemReadBytes = 3840;

// An open record stream of S16LE, 48000 Hz, 2 channels.
class SystemAudioStream {
public:
  virtual ~SystemAudioStream() = default;
  // Fills `buffer` completely; the error is the sound server's text.
  virtual std::expected<void, std::string> read(std::span<std::byte> buffer) = 0;
};

class SystemAudioSource {
public:
  virtual ~SystemAudioSource() = default;
  // Checks the sample format; false if the client library refuses it.
  virtual bool sample_format_valid() const = 0;
  // The error is the sound server's text.
  virtual std::expected<std::unique_ptr<SystemAudioStream>, std::string> open() = 0;
};

std::shared_ptr<SystemAudioSource> make_pulse_system_audio_source();

// The default sink's monitor source name, asked of the server; empty when it cannot be resolved.
std::string resolve_default_monitor_name();

} // namespace audio
