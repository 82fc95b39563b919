#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "audio_processing/speech_dynamics_processor.hpp"
#include "audio_processing/speech_suppressor.hpp"
#include "audio_processing/streaming_mono_resampler.hpp"
#include "common/queue.hpp"

namespace audio_processing {

// Mono signed 16-bit samples at 24 kHz: 960 (40 ms) each, except the last one of a capture,
// which has 1 to 959.
using Pcm16Chunk = std::vector<std::int16_t>;

using MonotonicClock = std::function<std::chrono::steady_clock::time_point()>;

// The whole capture chain of one capture, from device blocks to what the live session sends:
// downmix, device rate to 48 kHz, the speech chain, an input level at most every 50 ms, 48 kHz to
// 24 kHz PCM16, and chunks of 960 samples.
//
// Nothing here blocks or fails: chunks are offered with try_send, and a chunk that finds its
// channel full or closed is dropped. The sink has no lock of its own; its owner serialises
// calls. Destroying the sink releases its two senders, which closes both queues.
class CapturePcmSink {
 public:
  static constexpr std::uint32_t output_rate = 24000;
  static constexpr std::size_t chunk_samples = 960;
  static constexpr std::chrono::milliseconds level_interval{50};

  // A sink denoising with RNNoise; fails only if the suppressor cannot be set up.
  static std::expected<CapturePcmSink, std::string> create(std::uint32_t device_rate, common::Sender<Pcm16Chunk> chunks,
                                                           common::Sender<float> levels);

  CapturePcmSink(std::uint32_t device_rate, std::unique_ptr<SpeechSuppressor> suppressor, common::Sender<Pcm16Chunk> chunks,
                 common::Sender<float> levels, MonotonicClock clock = std::chrono::steady_clock::now);

  CapturePcmSink(CapturePcmSink&&) = default;
  CapturePcmSink& operator=(CapturePcmSink&&) = default;

  // Runs one block of interleaved samples at the device rate through the chain.
  void push_interleaved(std::span<const float> samples, std::uint16_t channels);

  // Flushes every stage and sends what is left, ending with a short chunk if needed. Called once,
  // when the capture ends; no level is reported.
  void finish();

 private:
  void report_level(std::span<const float> processed);
  void append_resampled(std::span<const float> samples_48khz);
  void append_pcm(std::span<const float> samples_24khz);
  void send_complete_chunks();
  void offer(Pcm16Chunk chunk);

  SpeechDynamicsProcessor dynamics_;
  StreamingMonoResampler output_resampler_;
  std::vector<std::int16_t> pending_pcm_;
  MonotonicClock clock_;
  std::chrono::steady_clock::time_point last_level_at_;
  common::Sender<Pcm16Chunk> chunk_sender_;
  common::Sender<float> level_sender_;
};

}  // namespace audio_processing
