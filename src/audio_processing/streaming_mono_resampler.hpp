#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace audio_processing {

// The one sample-rate converter of the application. Blocks of any length go in and the state
// carries across them, so block boundaries leave no seam; the price is that the last filtered
// sample of each block is held back until the next block or finish().
//
// Downsampling first runs a 127-tap Blackman-windowed sinc low-pass at the input rate; then, in
// every direction, the output is read from the filtered signal by linear interpolation.
class StreamingMonoResampler {
 public:
  static constexpr std::size_t tap_count = 127;
  static constexpr std::size_t history_length = tap_count - 1;

  // Rates are in Hz; 0 counts as 1.
  StreamingMonoResampler(std::uint32_t input_rate, std::uint32_t output_rate);

  // Resamples one block and updates the state. An empty block changes nothing.
  std::vector<float> process(std::span<const float> block);

  // Returns the tail still owed by earlier blocks and resets to the freshly created state
  // (the filter stays). A second call in a row returns nothing.
  std::vector<float> finish();

  std::uint32_t input_rate() const { return input_rate_; }
  std::uint32_t output_rate() const { return output_rate_; }
  // The low-pass filter; present only when downsampling.
  const std::optional<std::array<double, tap_count>>& taps() const { return taps_; }

 private:
  std::vector<float> filter(std::span<const float> block);
  void interpolate(std::span<const float> filtered, std::vector<float>& out);
  double step() const { return static_cast<double>(input_rate_) / output_rate_; }

  std::vector<float> history_;
  std::optional<std::array<double, tap_count>> taps_;
  std::optional<float> previous_sample_;
  double position_ = 0.0;
  std::uint32_t input_rate_;
  std::uint32_t output_rate_;
};

}  // namespace audio_processing
