/*
 * Checks with tables how a float sample becomes PCM16 and how a block of samples becomes a level
 * from 0 to 1.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "audio_processing/input_level.hpp"
#include "audio_processing/pcm16.hpp"
#include "signals.hpp"

namespace {

using audio_processing::input_level;
using audio_processing::to_pcm16;

constexpr float nan = std::numeric_limits<float>::quiet_NaN();

TEST(Pcm16, ConversionTable) {
  // Values between the limits are scaled by 32767 and rounded: -0.99999 gives about -32766.67, so
  // -32767. Only the clamp reaches -32768. Infinity becomes 0 like NaN, unlike the finite 2.0,
  // which is clamped.
  const std::pair<float, std::int16_t> cases[] = {
      {1.0f, 32767},     {2.0f, 32767},       {-1.0f, -32768}, {-1.5f, -32768},
      {-0.99999f, -32767},  // scaled, not the clamp
      {0.5f, 16384},        // 16383.5 rounds away from zero
      {-0.5f, -16384},   {0.0f, 0},           {nan, 0},        {std::numeric_limits<float>::infinity(), 0},
      {1.0f / 32767.0f, 1},
  };
  for (auto [in, out] : cases) {
    EXPECT_EQ(to_pcm16(in), out) << in;
  }
}

TEST(InputLevel, Table) {
  struct Case {
    std::string covers;
    std::vector<float> block;
    float level;
  };
  // The level is (20 * log10(rms) + 60) / 60, but not below 0: rms 0.1 is -20 dBFS, and 40 / 60 is
  // 2/3. NaN samples still count in the length, so two ones out of four give a mean square of 0.5.
  const Case cases[] = {
      {"full-scale square wave: rms 1", std::vector<float>(480, 1.0f), 1.0f},
      {"rms 0.1 is -20 dBFS", std::vector<float>(480, -0.1f), 2.0f / 3.0f},
      {"rms 0.001 is -60 dBFS", std::vector<float>(480, 0.001f), 0.0f},
      {"below -60 dBFS is 0", std::vector<float>(480, 0.0001f), 0.0f},
      {"at most 1e-6 is 0 without a logarithm", std::vector<float>(480, 1.0e-7f), 0.0f},
      {"digital silence", std::vector<float>(480, 0.0f), 0.0f},
      {"an empty block", {}, 0.0f},
      {"non-finite samples count as 0", {1.0f, nan, 1.0f, nan}, (20.0f * std::log10(std::sqrt(0.5f)) + 60.0f) / 60.0f},
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(input_level(c.block), c.level, 1e-5) << c.covers;
  }
  EXPECT_NEAR(input_level(signals::sine(1000, 48000, 4800, 1.0)), (20.0f * std::log10(std::sqrt(0.5f)) + 60.0f) / 60.0f, 1e-4)
      << "a full-scale sine reads -3 dBFS";
}

}  // namespace
