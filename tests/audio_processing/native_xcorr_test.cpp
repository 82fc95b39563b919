// The native pitch correlation gives the module's own results to the bit, for the shapes the
// model uses and for shapes around them; it refuses, writing nothing, what does not lie wholly
// inside the module's memory. (The module's output barely depends on these sums: a pitch is the
// lag of the largest, so the module tests would let a wrong sum through.)
#include "audio_processing/rnnoise/native_xcorr.h"
#include "audio_processing/rnnoise/rnnoise_checked.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace {

constexpr std::uint32_t kMemorySize = 1 << 16;
constexpr std::uint32_t kX = 1024;
constexpr std::uint32_t kY = 8192;
constexpr std::uint32_t kXcorr = 20480;
constexpr std::uint32_t kStackTop = kMemorySize;

// Samples over a wide range of magnitudes, so that sums added in another order round otherwise.
std::vector<std::uint8_t> memory_with_samples(std::uint32_t seed) {
  std::vector<std::uint8_t> memory(kMemorySize);
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> mantissa(-1.0f, 1.0f);
  std::uniform_int_distribution<int> exponent(-12, 15);
  for (std::uint32_t at = kX; at < kXcorr; at += 4) {
    const float sample = std::ldexp(mantissa(random), exponent(random));
    std::memcpy(memory.data() + at, &sample, sizeof sample);
  }
  return memory;
}

struct Shape {
  std::int32_t length;
  std::int32_t lags;
};

// The model's two (a quarter-rate search and an autocorrelation), then the edges of the groups
// the native code sums in and of the module's own unrolling by four.
const Shape kShapes[] = {{240, 147}, {860, 5},  {1, 1},   {2, 3},   {3, 4},    {4, 7},
                         {5, 8},     {7, 9},    {31, 31}, {33, 32}, {100, 33}, {64, 40},
                         {17, 64},   {9, 65},   {1024, 1}, {1, 1024}};

TEST(NativeXcorr, GivesTheModulesOwnSumsToTheBit) {
  for (const Shape& shape : kShapes) {
    SCOPED_TRACE(testing::Message() << shape.length << " samples, " << shape.lags << " lags");
    auto native = memory_with_samples(static_cast<std::uint32_t>(shape.length * 4096 + shape.lags));
    auto module = native;
    ASSERT_TRUE(kt_native_pitch_xcorr(native.data(), kMemorySize, kX, kY, kXcorr, shape.length, shape.lags));
    kt_rnnoise_checked_pitch_xcorr(module.data(), kMemorySize, kStackTop, kX, kY, kXcorr, shape.length,
                                   shape.lags);
    const std::size_t bytes = static_cast<std::size_t>(shape.lags) * sizeof(float);
    EXPECT_EQ(0, std::memcmp(native.data() + kXcorr, module.data() + kXcorr, bytes));
    // Beside the results the module writes only its own stack frame, below the stack's top.
    EXPECT_EQ(0, std::memcmp(native.data(), module.data(), kStackTop - 16));
  }
}

struct Refusal {
  const char* what;
  std::uint32_t x = kX;
  std::uint32_t y = kY;
  std::uint32_t xcorr = kXcorr;
  std::int32_t length = 240;
  std::int32_t lags = 147;
};

// Each range ends one byte past the memory: x holds 4 * length bytes, y 4 * (lags + length - 1)
// and the results 4 * lags.
const Refusal kRefused[] = {
    {"x", kMemorySize - 959},
    {"y", kX, kMemorySize - 1543},
    {"the results", kX, kY, kMemorySize - 587},
    {"x whose end wraps past 2^32", 0xFFFFFFF0u},
    {"no samples", kX, kY, kXcorr, 0},
    {"a negative length", kX, kY, kXcorr, -1},
    {"no lags", kX, kY, kXcorr, 240, 0},
    {"more samples than it copies", kX, kY, kXcorr, 1025, 1},
    {"more lags than it holds", kX, kY, kXcorr, 1, 1025},
};

TEST(NativeXcorr, RefusesWithoutWritingWhatItDoesNotTake) {
  for (const Refusal& r : kRefused) {
    // Memory past the size it is told of, so that a read just past the end stays inside.
    std::vector<std::uint8_t> memory(4 * kMemorySize, 7);
    const auto before = memory;
    EXPECT_FALSE(kt_native_pitch_xcorr(memory.data(), kMemorySize, r.x, r.y, r.xcorr, r.length, r.lags)) << r.what;
    EXPECT_EQ(memory, before) << r.what;
  }
}

} // namespace
