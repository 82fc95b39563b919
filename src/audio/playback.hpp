#pragma once
// Plays mono 24 kHz PCM16 on an output device at a set, changeable volume.
#include <atomic>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "audio/chunk_queue.hpp"
#include "audio/sample_format.hpp"
#include "audio/worker.hpp"
#include "audio_processing/streaming_mono_resampler.hpp"

namespace audio {

inline constexpr float min_playback_volume_db = -24.0f;
inline constexpr float max_playback_volume_db = 12.0f;
inline constexpr std::size_t max_playback_chunk_bytes = 192'000;

// The linear gain as float bits; the session rewrites it to change a running playback's volume.
using GainCell = std::shared_ptr<std::atomic<std::uint32_t>>;

// "Playback volume must be between -24 and 12 dB" unless finite and within the range.
std::expected<void, std::string> check_playback_volume(float volume_db);
float gain_for_volume(float volume_db);
std::uint32_t gain_bits(float gain);

// The data callback's state: chunks in, device-rate mono samples out.
class PlaybackProcessor {
public:
  PlaybackProcessor(std::uint32_t device_rate, GainCell gain);

  // Moves every waiting chunk into the sample queue, keeping only the newest five seconds.
  void ingest_available(ChunkQueueConsumer& chunks);
  // Fills one interleaved buffer of `frame_width`-sample frames, same value on every channel.
  void render(SampleFormat format, std::size_t frame_width, std::span<std::byte> buffer);
  std::size_t buffered_samples() const { return sample_queue_.size(); }

private:
  audio_processing::StreamingMonoResampler resampler_;
  std::deque<float> sample_queue_;
  GainCell gain_;
  std::size_t max_buffered_samples_;
};

// Fills a buffer with the format's silence.
void fill_silence(SampleFormat format, std::span<std::byte> buffer);

class PlaybackHandle {
public:
  PlaybackHandle(std::shared_ptr<ChunkQueue> queue, GainCell gain, StopFlag stop, SharedErrorSlot slot,
                 WorkerThread worker);
  PlaybackHandle(PlaybackHandle&&) noexcept = default;
  PlaybackHandle& operator=(PlaybackHandle&&) noexcept = default;
  ~PlaybackHandle(); // sets the stop flag; the worker ends by itself

  std::expected<void, std::string> push_pcm16(std::span<const std::uint8_t> bytes);
  // Joins the worker and returns the first error it recorded. Queued audio is not played.
  std::expected<void, std::string> stop();
  const GainCell& volume() const { return gain_; }

private:
  std::shared_ptr<ChunkQueue> queue_;
  GainCell gain_;
  StopFlag stop_;
  SharedErrorSlot slot_;
  WorkerThread worker_;
};

class AudioHost;

// Blocks up to 5 s for the worker's readiness (and, after a failed start, for its end).
std::expected<PlaybackHandle, std::string> start_playback(std::shared_ptr<AudioHost> host,
                                                          const std::optional<std::string>& device_id,
                                                          float volume_db);

} // namespace audio
