/*
 * Maps a frame's RMS to a gain, and single samples through a compressor and a limiter; no state is
 * kept between calls.
 */
#include "audio_processing/dynamics_curves.hpp"

#include <algorithm>
#include <cmath>

namespace audio_processing {
namespace {

constexpr float threshold_db = -15.0f;
constexpr float ratio = 3.5f;
constexpr float limiter_knee = 0.82f;
constexpr float limiter_ceiling = 0.98f;
constexpr float smallest_kept = 1.1920929e-7f;  // 2^-23

constexpr float target_rms = 0.12f;
constexpr float quietest_speech_rms = 0.00035f;
constexpr float gain_min = 0.35f;
constexpr float gain_max = 24.0f;

}  // namespace

float speech_target_gain(float rms) {
  // The floor keeps silence from dividing by zero; the 24 cap already applies below 0.005 RMS.
  return std::clamp(target_rms / std::max(rms, quietest_speech_rms), gain_min, gain_max);
}

float compress(float v) {
  if (!std::isfinite(v) || std::fabs(v) <= smallest_kept) {
    return 0.0f;
  }
  const float level_db = 20.0f * std::log10(std::fabs(v));
  if (level_db <= threshold_db) {
    return v;
  }
  // For 0.5, about -6.02 dB, the 8.98 dB excess shrinks to 2.57, giving -12.43 dB or 0.239.
  const float magnitude = std::pow(10.0f, (threshold_db + (level_db - threshold_db) / ratio) / 20.0f);
  return std::copysign(magnitude, v);
}

float soft_limit(float v) {
  const float magnitude = std::fabs(v);
  // Negated so that NaN also returns unchanged.
  if (!(magnitude > limiter_knee)) {
    return v;
  }
  const float limited = limiter_knee + (limiter_ceiling - limiter_knee) * (1.0f - std::exp(-5.0f * (magnitude - limiter_knee)));
  return std::copysign(std::min(limited, limiter_ceiling), v);
}

}  // namespace audio_processing
