/*
 * Compares the mono mix of small interleaved blocks with exact results, covering partial frames,
 * channel weights, non-finite samples and the clamp to [-1, 1].
 */
#include "audio_processing/downmix.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace {

using audio_processing::downmix_interleaved_to_mono;

constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

struct DownmixCase {
  std::string covers;
  std::vector<float> samples;
  std::uint16_t channels;
  std::vector<float> expected;
};

TEST(Downmix, Table) {
  // With four channels the weighted sum is divided by the total weight, so that equal channels
  // keep their value. The first three weights add up to 1 and the fourth is 0.15: {1, 1, 1, 4}
  // gives (1 + 0.6) / 1.15, about 1.39, which is clamped to 1.
  const DownmixCase cases[] = {
      {"zero channels count as one", {0.25f, -0.5f}, 0, {0.25f, -0.5f}},
      {"mono passes through", {0.1f, 0.2f, 0.3f}, 1, {0.1f, 0.2f, 0.3f}},
      {"a trailing partial frame is ignored", {0.1f, 0.1f, 0.2f, 0.2f, 0.9f}, 2, {0.1f, 0.2f}},
      {"stereo is averaged", {0.8f, 0.9f}, 2, {(0.8f + 0.9f) * 0.5f}},
      {"a NaN in any channel silences its frame", {1.0f, nan, 0.5f, 0.5f}, 2, {0.0f, 0.5f}},
      {"an infinity silences its frame", {inf, 0.0f}, 2, {0.0f}},
      {"fewer samples than channels give nothing", {0.5f}, 2, {}},
      {"three channels weigh the centre most", {1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f}, 3, {0.3f, 0.4f}},
      {"four equal channels mix back exactly", {1.0f, 1.0f, 1.0f, 1.0f}, 4, {1.0f}},
      {"a fourth channel weighs 0.15", {0.0f, 0.0f, 0.0f, 1.0f}, 4, {0.15f / 1.15f}},
      {"six equal channels mix back exactly", {-0.5f, -0.5f, -0.5f, -0.5f, -0.5f, -0.5f}, 6, {-0.5f}},
      {"a sum above 1 is clamped", {1.0f, 1.0f, 1.0f, 4.0f}, 4, {1.0f}},
      {"a sum below -1 is clamped", {-3.0f, -3.0f}, 2, {-1.0f}},
      {"an empty block stays empty", {}, 2, {}},
  };
  for (const auto& c : cases) {
    // The comparison is exact, so some expected values repeat the float arithmetic, as in (0.8f +
    // 0.9f) * 0.5f.
    EXPECT_EQ(downmix_interleaved_to_mono(c.samples, c.channels), c.expected) << c.covers;
  }
}

}  // namespace
