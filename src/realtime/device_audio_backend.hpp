#pragma once
// The audio workers of a live session on the real devices: capture and playback of the audio
// layer behind the session's small audio interfaces.
#include "audio/capture.hpp"
#include "realtime/audio_backend.hpp"

namespace realtime {

class DeviceAudioBackend final : public AudioBackend {
public:
  // The ALSA device layer and the PulseAudio server.
  DeviceAudioBackend();
  explicit DeviceAudioBackend(audio::CaptureSources sources) : sources_(std::move(sources)) {}

  std::expected<std::unique_ptr<Playback>, std::string> start_playback(
      const std::optional<std::string>& device_id, float volume_db) override;
  std::expected<std::unique_ptr<Capture>, std::string> start_capture(
      bool system, const std::optional<std::string>& device_id, common::Sender<PcmChunk> chunks,
      common::Sender<float> levels) override;

private:
  audio::CaptureSources sources_;
};

} // namespace realtime
