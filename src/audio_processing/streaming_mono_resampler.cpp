/*
 * Converts a mono stream between sample rates block by block. process low-passes the block when
 * downsampling and then reads it at fractional positions. Three things link the blocks: the last
 * 126 input samples for the filter, the last filtered sample, and the next read position relative
 * to that sample. Blocks must therefore arrive in stream order, with finish closing the stream.
 */
#include "audio_processing/streaming_mono_resampler.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "audio_processing/sample_math.hpp"

namespace audio_processing {
namespace {

using Taps = std::array<double, StreamingMonoResampler::tap_count>;

// Cut-off at 45 % of the output rate keeps speech up to about 10 kHz at 24 kHz output while the
// window's skirt is already deep below alias frequencies.
Taps design_low_pass(std::uint32_t input_rate, std::uint32_t output_rate) {
  constexpr double pi = std::numbers::pi;
  constexpr int centre = StreamingMonoResampler::tap_count / 2;
  constexpr double span = StreamingMonoResampler::tap_count - 1;
  // Cut-off in cycles per input sample: 48000 to 24000 Hz gives 0.225, which is 10800 Hz.
  const double fc = 0.45 * output_rate / input_rate;

  Taps taps{};
  double sum = 0.0;
  for (std::size_t n = 0; n < taps.size(); ++n) {
    const int m = static_cast<int>(n) - centre;
    // At the centre tap the sinc formula would divide zero by zero, so its limit 2 * fc is used.
    const double ideal = m == 0 ? 2.0 * fc : std::sin(2.0 * pi * fc * m) / (pi * m);
    const double window = 0.42 - 0.5 * std::cos(2.0 * pi * n / span) + 0.08 * std::cos(4.0 * pi * n / span);
    taps[n] = window * ideal;
    sum += taps[n];
  }
  // Scaling the taps to a sum of 1 lets a constant signal keep its level.
  for (double& tap : taps) {
    tap /= sum;
  }
  return taps;
}

}  // namespace

StreamingMonoResampler::StreamingMonoResampler(std::uint32_t input_rate, std::uint32_t output_rate)
    : input_rate_(std::max<std::uint32_t>(input_rate, 1)), output_rate_(std::max<std::uint32_t>(output_rate, 1)) {
  if (input_rate_ > output_rate_) {
    taps_ = design_low_pass(input_rate_, output_rate_);
    history_.assign(history_length, 0.0f);
  }
}

std::vector<float> StreamingMonoResampler::process(std::span<const float> block) {
  // interpolate reads the last filtered sample, so an empty block must not get that far.
  if (block.empty()) {
    return {};
  }
  std::vector<float> filtered = filter(block);
  std::vector<float> out;
  out.reserve(block.size() * output_rate_ / input_rate_ + 2);
  interpolate(filtered, out);
  return out;
}

std::vector<float> StreamingMonoResampler::filter(std::span<const float> block) {
  std::vector<float> y(block.size());
  std::transform(block.begin(), block.end(), y.begin(), sanitize);
  if (!taps_) {
    return y;
  }

  std::vector<float> buffer(history_);
  buffer.insert(buffer.end(), y.begin(), y.end());
  // Tap-major order runs the output samples side by side (so the loop vectorises) while each
  // sum still adds its terms in the order j = 0 ... 126.
  const Taps& taps = *taps_;
  std::vector<double> acc(block.size(), 0.0);
  for (std::size_t j = 0; j < tap_count; ++j) {
    const double tap = taps[j];
    // source[k] is the input j samples before sample k; for j = 126 and k = 0 it is the oldest
    // history sample.
    const float* source = buffer.data() + history_length - j;
    for (std::size_t k = 0; k < block.size(); ++k) {
      acc[k] += tap * static_cast<double>(source[k]);
    }
  }
  for (std::size_t k = 0; k < block.size(); ++k) {
    y[k] = sanitize(static_cast<float>(acc[k]));
  }
  // Taken from the joined buffer, so a block shorter than the history works too: after 10 new
  // samples, 116 old ones remain.
  history_.assign(buffer.end() - history_length, buffer.end());
  return y;
}

void StreamingMonoResampler::interpolate(std::span<const float> filtered, std::vector<float>& out) {
  // The points are the held-back sample of the previous block, if any, then this block.
  const std::size_t offset = previous_sample_ ? 1 : 0;
  const std::size_t points = filtered.size() + offset;
  auto point = [&](std::size_t i) { return i < offset ? *previous_sample_ : filtered[i - offset]; };

  const double last = static_cast<double>(points > 0 ? points - 1 : 0);
  const double increment = step();
  // Stops short of the last point, which has no right-hand neighbour yet. At 2:1, a first block of
  // 4 samples yields positions 0 and 2 and leaves 4.
  while (position_ < last) {
    const double whole = std::max(std::floor(position_), 0.0);
    const auto i = static_cast<std::size_t>(whole);
    const std::size_t j = std::min(i + 1, points - 1);
    const auto frac = static_cast<float>(position_ - whole);
    const float a = point(i);
    out.push_back(sanitize(a + (point(j) - a) * frac));
    position_ += increment;
  }
  // Rebases the position onto the held-back sample, point 0 of the next block: 4 - 3 = 1 in that
  // example, the first sample of the next block.
  position_ -= last;
  previous_sample_ = filtered.back();
}

std::vector<float> StreamingMonoResampler::finish() {
  if (!previous_sample_) {
    return {};
  }
  std::vector<float> tail;
  const double increment = step();
  // Repeats the held sample for its one input interval; at 1:2 from position 0 that is two
  // samples. The bound sits just under 1 so that rounding in the summed steps does not add an
  // extra one.
  while (position_ < 0.999999999) {
    tail.push_back(*previous_sample_);
    position_ += increment;
  }
  previous_sample_.reset();
  position_ = 0.0;
  std::fill(history_.begin(), history_.end(), 0.0f);
  return tail;
}

}  // namespace audio_processing
