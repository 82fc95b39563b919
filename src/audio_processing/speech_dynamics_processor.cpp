/*
 * Turns 48 kHz samples into denoised, levelled and gated speech, 480 samples at a time.
 * process_48khz queues input and hands each whole frame to denoise_frame, which denoises it,
 * removes DC, measures its RMS, and from that and the suppressor's probability picks a gain and a
 * gate target. Gain, gate, noise floor, hangover and DC memory carry from frame to frame, so
 * frames must go through in stream order. finish drains the resampler and the leftover samples by
 * the same path.
 */
#include "audio_processing/speech_dynamics_processor.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <iterator>

#include "audio_processing/dynamics_curves.hpp"
#include "audio_processing/sample_math.hpp"

namespace audio_processing {
namespace {

constexpr float pcm_scale = 32767.0f;

// The probability thresholds are tuned to RNNoise's voice activity estimate.
constexpr float noise_probability = 0.08f;   // below: the floor may adapt
constexpr float speech_probability = 0.18f;  // at or above: speech
// Absolute level that a frame of middling probability must reach, however low the noise floor has
// sunk.
constexpr double quietest_speech_rms = 0.00035;
constexpr float speech_above_floor = 1.65f;

// The floor drops faster than it climbs: one 10 ms frame covers about 11.8 % of the way down but
// only 2.2 % of the way up, so a brief noise hardly raises it.
constexpr float floor_fall_seconds = 0.08f;
constexpr float floor_rise_seconds = 0.45f;
constexpr float floor_min = 0.00001f;
constexpr float floor_max = 0.04f;

constexpr float hangover_seconds = 0.22f;
constexpr float gain_fall_seconds = 0.025f;
constexpr float speech_gain_rise_seconds = 0.09f;
constexpr float idle_gain_rise_seconds = 0.25f;
constexpr float gate_open_seconds = 0.006f;
constexpr float gate_close_seconds = 0.08f;

constexpr float frame_seconds = SpeechDynamicsProcessor::frame_length / 48000.0f;

// Share of the way to a target covered in one frame by a one-pole smoother.
float frame_step(float time_constant) {
  // With 10 ms frames, a time constant of 0.025 s gives 1 - exp(-0.4), about 0.33 of the remaining
  // distance per frame.
  return 1.0f - std::exp(-frame_seconds / time_constant);
}

}  // namespace

SpeechDynamicsProcessor::SpeechDynamicsProcessor(std::uint32_t input_rate, std::unique_ptr<SpeechSuppressor> suppressor,
                                                 State start)
    : input_resampler_(input_rate, processing_rate), denoiser_(std::move(suppressor)), state_(start) {
  pending_frame_.reserve(2 * frame_length);
}

std::vector<float> SpeechDynamicsProcessor::process_48khz(std::span<const float> samples) {
  std::transform(samples.begin(), samples.end(), std::back_inserter(pending_frame_), sanitize);
  std::vector<float> out;
  // Integer division rounds down to whole frames: 1000 queued samples give 960, and 40 stay
  // queued.
  const std::size_t whole = pending_frame_.size() / frame_length * frame_length;
  out.reserve(whole);
  for (std::size_t at = 0; at < whole; at += frame_length) {
    const auto frame = denoise_frame(std::span(pending_frame_).subspan(at).first<frame_length>());
    out.insert(out.end(), frame.begin(), frame.end());
  }
  // The frames above are views into this buffer, so it may shrink only after the loop.
  pending_frame_.erase(pending_frame_.begin(), pending_frame_.begin() + static_cast<std::ptrdiff_t>(whole));
  return out;
}

std::vector<float> SpeechDynamicsProcessor::finish() {
  // The resampler's tail belongs before the padding, so it goes through the queue first. Fewer
  // than 480 samples are left afterwards.
  std::vector<float> out = process_48khz(input_resampler_.finish());
  const std::size_t remaining = pending_frame_.size();
  if (remaining == 0) {
    return out;
  }
  std::array<float, frame_length> padded{};
  std::copy(pending_frame_.begin(), pending_frame_.end(), padded.begin());
  pending_frame_.clear();
  const auto frame = denoise_frame(padded);
  out.insert(out.end(), frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(remaining));
  return out;
}

SpeechDynamicsProcessor::Suppressed SpeechDynamicsProcessor::suppress(std::span<const float, frame_length> frame) {
  std::array<float, frame_length> scaled;
  // Samples here lie within ±1 while the suppressor expects the 16-bit range: 0.5 goes in as
  // 16383.5, and the result is divided by the same factor.
  std::transform(frame.begin(), frame.end(), scaled.begin(), [](float v) { return sanitize_and_clamp(v) * pcm_scale; });
  std::array<float, frame_length> denoised{};
  const float probability = denoiser_->process(denoised, scaled);
  std::vector<float> out(frame_length);
  std::transform(denoised.begin(), denoised.end(), out.begin(), [](float v) { return sanitize_and_clamp(v / pcm_scale); });
  return {std::move(out), probability};
}

// First-order high-pass: a constant input of 0.5 comes out as 0.5, then about 0.496, and decays
// towards zero. The feedback keeps the unclamped output, so clipping a sample does not disturb the
// filter, and sanitize keeps a non-finite value from staying in the loop.
std::vector<float> SpeechDynamicsProcessor::block_dc(std::span<const float> denoised) {
  std::vector<float> out(denoised.size());
  for (std::size_t k = 0; k < denoised.size(); ++k) {
    const float x = sanitize_and_clamp(denoised[k]);
    const float y = sanitize(dc_previous_output_ * dc_coefficient_ + (x - dc_previous_input_));
    dc_previous_input_ = x;
    dc_previous_output_ = y;
    out[k] = clamp_unit(y);
  }
  return out;
}

void SpeechDynamicsProcessor::track_noise_floor(float probability, float rms32) {
  // Frames that may hold speech leave the floor alone; otherwise speech would raise the level it
  // is compared with.
  if (probability >= noise_probability) {
    return;
  }
  const float tau = state_.noise_floor > rms32 ? floor_fall_seconds : floor_rise_seconds;
  state_.noise_floor += (rms32 - state_.noise_floor) * frame_step(tau);
  state_.noise_floor = std::clamp(state_.noise_floor, floor_min, floor_max);
}

bool SpeechDynamicsProcessor::is_speech(float probability, double rms, float rms32) const {
  if (probability >= speech_probability) {
    return true;
  }
  // Between 0.08 and 0.18 the level decides: with a floor of 0.001, the RMS must reach 0.00165.
  return probability >= noise_probability && rms >= quietest_speech_rms && rms32 >= speech_above_floor * state_.noise_floor;
}

SpeechDynamicsProcessor::Targets SpeechDynamicsProcessor::choose_targets(bool speech, float rms32) {
  const std::uint64_t previous_hangover = state_.hangover_samples;
  if (speech) {
    state_.hangover_samples = static_cast<std::uint64_t>(hangover_seconds * sample_rate_);
  } else {
    // The counter is unsigned, so subtracting from less than one frame would wrap to a huge
    // hangover.
    state_.hangover_samples = previous_hangover < frame_length ? 0 : previous_hangover - frame_length;
  }
  // Short pauses between words keep the speech settings, so the gate does not chop them.
  if (speech || previous_hangover > frame_length) {
    // Speech sets 10560 samples, or 22 frames. The 21 frames after the last speech frame still
    // come here; the next finds exactly 480 left and goes idle.
    return {speech_target_gain(rms32), speech_gain_rise_seconds, 1.0f};
  }
  return {1.0f, idle_gain_rise_seconds, 0.0f};
}

float SpeechDynamicsProcessor::smooth_gain(Targets targets) {
  // Gain drops quickly and rises slowly. From 1.0 towards 2.0 in speech, one frame reaches about
  // 1.105.
  const float tau = targets.gain < state_.gain ? gain_fall_seconds : targets.gain_rise_seconds;
  state_.gain += (targets.gain - state_.gain) * frame_step(tau);
  return state_.gain;
}

std::vector<float> SpeechDynamicsProcessor::denoise_frame(std::span<const float, frame_length> frame) {
  const Suppressed suppressed = suppress(frame);
  const std::vector<float> blocked = block_dc(suppressed.samples);

  double sum_of_squares = 0.0;
  for (float v : blocked) {
    const double s = sanitize(v);
    sum_of_squares += s * s;
  }
  const double rms = std::sqrt(sum_of_squares / frame_length);
  const auto rms32 = static_cast<float>(rms);
  const float probability = std::clamp(sanitize(suppressed.probability), 0.0f, 1.0f);

  track_noise_floor(probability, rms32);
  const Targets targets = choose_targets(is_speech(probability, rms, rms32), rms32);
  // Must be read before smooth_gain, which overwrites state_.gain.
  const float start_gain = state_.gain;
  const float end_gain = smooth_gain(targets);
  const float gate_tau = targets.gate > state_.gate ? gate_open_seconds : gate_close_seconds;
  // The gate moves per sample, not per frame. Opening takes a time constant of 288 samples, so one
  // frame covers about 81 % of the way.
  const float gate_step = 1.0f - std::exp(-1.0f / (sample_rate_ * gate_tau));

  std::vector<float> out(frame_length);
  for (std::size_t k = 0; k < frame_length; ++k) {
    // The gain ramps across the frame to avoid a step. The last sample takes end_gain itself, free
    // of rounding, and the next frame's ramp starts from that value.
    const float gain = k + 1 == frame_length
                           ? end_gain
                           : start_gain + (end_gain - start_gain) * static_cast<float>(k + 1) / static_cast<float>(frame_length);
    state_.gate += (targets.gate - state_.gate) * gate_step;
    out[k] = soft_limit(sanitize(compress(gain * blocked[k] * state_.gate)));
  }
  return out;
}

}  // namespace audio_processing
