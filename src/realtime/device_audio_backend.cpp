/*
 * Puts the audio layer's playback and capture handles behind the session's own interfaces. The
 * backend starts a worker from its stored sources; a failed start returns the audio layer's error
 * text, and a successful one moves the handle into a wrapper that the caller then owns. From there
 * the wrapper passes pushes, volume changes and stops on to its handle.
 */
#include "realtime/device_audio_backend.hpp"

#include "audio/capture.hpp"
#include "audio/playback.hpp"

#include <string_view>
#include <type_traits>

namespace realtime {
namespace {

static_assert(std::is_same_v<PcmChunk, audio_processing::Pcm16Chunk>,
              "capture chunks go to the session as they are");
// The limit is defined on both sides; changing only one stops the build here.
static_assert(kMaxPlaybackChunkBytes == audio::max_playback_chunk_bytes);

// The playback's refusal when its queue has no room: the only one a session rides out.
constexpr std::string_view kQueueFullText = "Audio playback queue is full";

class DevicePlayback final : public Playback {
public:
  explicit DevicePlayback(audio::PlaybackHandle handle) : handle_(std::move(handle)) {}

  std::expected<void, PushRefused> push_pcm16(std::span<const std::uint8_t> bytes) override {
    auto pushed = handle_.push_pcm16(bytes);
    if (pushed) return {};
    // Compared before the error is moved from on the next line. The match is on the exact text, so
    // if the audio layer words it differently a full queue is reported with queue_full false.
    const bool full = pushed.error() == kQueueFullText;
    return std::unexpected(PushRefused{full, std::move(pushed.error())});
  }

  void set_volume_db(float volume_db) override {
    // The session checks the range first; a value that slips through leaves the gain alone.
    if (!audio::check_playback_volume(volume_db)) return;
    // What is stored is the gain's bit form, not decibels: volume_db must pass through both
    // conversions first.
    handle_.volume()->store(audio::gain_bits(audio::gain_for_volume(volume_db)));
  }

  std::expected<void, std::string> stop() override { return handle_.stop(); }

private:
  audio::PlaybackHandle handle_;
};

class DeviceCapture final : public Capture {
public:
  explicit DeviceCapture(audio::CaptureHandle handle) : handle_(std::move(handle)) {}
  std::expected<void, std::string> stop() override { return handle_.stop(); }

private:
  audio::CaptureHandle handle_;
};

} // namespace

DeviceAudioBackend::DeviceAudioBackend() : sources_(audio::device_capture_sources()) {}

std::expected<std::unique_ptr<Playback>, std::string> DeviceAudioBackend::start_playback(
    const std::optional<std::string>& device_id, float volume_db) {
  // Playback needs only the host part of the sources, while capture is given all of them.
  auto started = audio::start_playback(sources_.host, device_id, volume_db);
  if (!started) return std::unexpected(std::move(started.error()));
  return std::make_unique<DevicePlayback>(std::move(*started));
}

std::expected<std::unique_ptr<Capture>, std::string> DeviceAudioBackend::start_capture(
    bool system, const std::optional<std::string>& device_id, common::Sender<PcmChunk> chunks,
    common::Sender<float> levels) {
  // Both senders are moved on, so the backend keeps no end of either channel.
  auto started = audio::start_capture(sources_, system, device_id, std::move(chunks), std::move(levels));
  if (!started) return std::unexpected(std::move(started.error()));
  return std::make_unique<DeviceCapture>(std::move(*started));
}

} // namespace realtime
