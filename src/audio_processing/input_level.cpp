/*
 * Turns a block's RMS into a meter reading between 0 and 1.
 */
#include "audio_processing/input_level.hpp"

#include <algorithm>
#include <cmath>

#include "audio_processing/sample_math.hpp"

namespace audio_processing {

float input_level(std::span<const float> block) {
  if (block.empty()) {
    return 0.0f;
  }
  double sum_of_squares = 0.0;
  for (float v : block) {
    const double s = sanitize(v);
    sum_of_squares += s * s;
  }
  const auto rms = static_cast<float>(std::sqrt(sum_of_squares / static_cast<double>(block.size())));
  if (rms <= 0.000001f) {
    return 0.0f;
  }
  // An RMS of 0.1 is -20 dB and reads 40 / 60, about 0.67; anything above full scale stays at 1.
  return std::clamp((20.0f * std::log10(rms) + 60.0f) / 60.0f, 0.0f, 1.0f);
}

}  // namespace audio_processing
