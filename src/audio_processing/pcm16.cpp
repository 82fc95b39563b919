/*
 * Converts float samples to 16-bit integers, appending them in order after what the buffer already
 * holds.
 */
#include "audio_processing/pcm16.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "audio_processing/sample_math.hpp"

namespace audio_processing {

std::int16_t to_pcm16(float v) {
  const float clamped = sanitize_and_clamp(v);
  // Scaling alone would take -1 to -32767, so the lowest value is returned here.
  if (clamped <= -1.0f) {
    return -32768;
  }
  return static_cast<std::int16_t>(std::clamp(std::round(clamped * 32767.0f), -32768.0f, 32767.0f));
}

void append_pcm16(std::span<const float> samples, std::vector<std::int16_t>& out) {
  out.reserve(out.size() + samples.size());
  std::transform(samples.begin(), samples.end(), std::back_inserter(out), to_pcm16);
}

}  // namespace audio_processing
