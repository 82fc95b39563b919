#pragma once

#include <algorithm>
#include <cmath>

namespace audio_processing {

// Non-finite samples never travel down the chain: they become silence.
inline float sanitize(float v) {
  return std::isfinite(v) ? v : 0.0f;
}

inline float clamp_unit(float v) {
  return std::clamp(v, -1.0f, 1.0f);
}

inline float sanitize_and_clamp(float v) {
  return clamp_unit(sanitize(v));
}

}  // namespace audio_processing
