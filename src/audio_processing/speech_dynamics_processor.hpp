#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "audio_processing/speech_suppressor.hpp"
#include "audio_processing/streaming_mono_resampler.hpp"

namespace audio_processing {

// What the speech chain carries from one frame to the next, besides its filters' memory.
struct SpeechDynamicsState {
  float gain = 1.0f;
  float gate = 0.0f;  // 0 mutes, 1 is open
  float noise_floor = 0.001f;  // RMS
  std::uint64_t hangover_samples = 0;  // speech settings kept this much longer
};

// The 48 kHz speech chain of a capture, in 10 ms frames: the suppressor (denoising, plus the
// speech probability that drives everything after it), a DC blocker, a running noise floor, a
// speech decision with 220 ms hangover, an automatic gain that levels speech towards 0.12 RMS,
// a voice gate that mutes the rest, a compressor and a soft limiter.
class SpeechDynamicsProcessor {
 public:
  using State = SpeechDynamicsState;
  static constexpr std::size_t frame_length = SpeechSuppressor::frame_length;
  static constexpr std::uint32_t processing_rate = 48000;

  // `input_rate` is the device rate; the owner brings audio to 48 kHz with input_resampler().
  // A chain starts from `start`; the defaults are those of a fresh capture.
  SpeechDynamicsProcessor(std::uint32_t input_rate, std::unique_ptr<SpeechSuppressor> suppressor, State start = {});

  StreamingMonoResampler& input_resampler() { return input_resampler_; }

  // Processes every whole frame now available; the rest waits for the next call. The result has
  // a multiple of 480 samples, possibly none.
  std::vector<float> process_48khz(std::span<const float> samples);

  // Flushes the input resampler and the last partial frame (zero-padded, trimmed back to its
  // length). Gain, gate, noise floor, hangover and DC state carry on.
  std::vector<float> finish();

  const State& state() const { return state_; }

 private:
  struct Suppressed {
    std::vector<float> samples;
    float probability;
  };

  struct Targets {
    float gain;
    float gain_rise_seconds;
    float gate;
  };

  std::vector<float> denoise_frame(std::span<const float, frame_length> frame);
  Suppressed suppress(std::span<const float, frame_length> frame);
  std::vector<float> block_dc(std::span<const float> denoised);
  void track_noise_floor(float probability, float rms32);
  bool is_speech(float probability, double rms, float rms32) const;
  Targets choose_targets(bool speech, float rms32);
  float smooth_gain(Targets targets);

  StreamingMonoResampler input_resampler_;
  std::vector<float> pending_frame_;
  std::unique_ptr<SpeechSuppressor> denoiser_;
  State state_;
  float sample_rate_ = static_cast<float>(processing_rate);
  float dc_coefficient_ = 0.9915276f;  // exp(-2*pi*65/48000): a 65 Hz corner
  float dc_previous_input_ = 0.0f;
  float dc_previous_output_ = 0.0f;
};

}  // namespace audio_processing
