/*
 * Generates repeatable test signals and measures their level, accumulating in double to limit
 * rounding error over long signals.
 */
#pragma once

#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <span>
#include <vector>

// Signal fixtures made in the test itself.
namespace signals {

// The phase starts at zero on each call, so consecutive blocks join smoothly only if each holds
// whole periods.
inline std::vector<float> sine(double frequency, double rate, std::size_t count, double amplitude = 1.0) {
  std::vector<float> out(count);
  for (std::size_t n = 0; n < count; ++n) {
    out[n] = static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * frequency * n / rate));
  }
  return out;
}

// A fixed seed gives the same samples on each call. The RMS is close to amplitude / sqrt(3).
inline std::vector<float> white_noise(std::size_t count, double amplitude, std::uint32_t seed = 7) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> dist(static_cast<float>(-amplitude), static_cast<float>(amplitude));
  std::vector<float> out(count);
  for (float& v : out) {
    v = dist(gen);
  }
  return out;
}

inline double rms(std::span<const float> samples) {
  if (samples.empty()) {
    return 0.0;
  }
  double sum = 0.0;
  for (float v : samples) {
    sum += static_cast<double>(v) * v;
  }
  return std::sqrt(sum / samples.size());
}

// A NaN sample is passed over, because comparing it with p is false.
inline double peak(std::span<const float> samples) {
  double p = 0.0;
  for (float v : samples) {
    p = std::max(p, static_cast<double>(std::fabs(v)));
  }
  return p;
}

}  // namespace signals
