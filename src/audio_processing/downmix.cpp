#include "audio_processing/downmix.hpp"

#include "audio_processing/sample_math.hpp"

namespace audio_processing {
namespace {

float channel_weight(std::size_t channel) {
  constexpr float front[] = {0.3f, 0.3f, 0.4f};
  return channel < 3 ? front[channel] : 0.15f;
}

float weighted_mix(std::span<const float> frame) {
  // The weight sum is accumulated in the same order and precision as the products, so that
  // equal samples mix back to exactly themselves.
  float sum = 0.0f;
  float weights = 0.0f;
  for (std::size_t ch = 0; ch < frame.size(); ++ch) {
    sum += channel_weight(ch) * frame[ch];
    weights += channel_weight(ch);
  }
  return frame.size() == 3 ? sum : sum / weights;
}

float mix_frame(std::span<const float> frame) {
  switch (frame.size()) {
    case 1:
      return frame[0];
    case 2:
      return (frame[0] + frame[1]) * 0.5f;
    default:
      return weighted_mix(frame);
  }
}

}  // namespace

std::vector<float> downmix_interleaved_to_mono(std::span<const float> samples, std::uint16_t channels) {
  const std::size_t width = channels == 0 ? 1 : channels;
  const std::size_t frames = samples.size() / width;
  std::vector<float> mono;
  mono.reserve(frames);
  for (std::size_t f = 0; f < frames; ++f) {
    mono.push_back(sanitize_and_clamp(mix_frame(samples.subspan(f * width, width))));
  }
  return mono;
}

}  // namespace audio_processing
