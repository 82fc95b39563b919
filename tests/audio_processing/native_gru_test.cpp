// The native layer step refuses, writing nothing, every layer that does not lie wholly inside the
// module's memory or that the module's own step would lay out otherwise; the generated step then
// runs. That its results match the module's to the bit is the module test's.
#include "audio_processing/rnnoise/native_gru.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

constexpr std::uint32_t kMemorySize = 1 << 16;
constexpr std::uint32_t kLayerAt = 0;
constexpr std::uint32_t kStateAt = 512;
constexpr std::uint32_t kInputAt = 640;

struct Layer {
  std::uint32_t bias = 64;
  std::uint32_t input_weights = 1024;
  std::uint32_t recurrent_weights = 4096; // room for the 129 neurons of the row that has them
  std::int32_t inputs = 3;
  std::int32_t neurons = 4;
  std::int32_t activation = 0;
};

// The memory the step is told of is kMemorySize; behind it lies more, so that a read just past
// the end stays inside this buffer and shows up as a wrong answer (a read far past it, as a
// wrapped address gives, crashes the test instead).
std::vector<std::uint8_t> memory_with(const Layer& layer, std::uint32_t layer_at = kLayerAt) {
  std::vector<std::uint8_t> memory(4 * kMemorySize);
  for (std::size_t i = 0; i < memory.size(); ++i) memory[i] = static_cast<std::uint8_t>(i * 7 % 13);
  std::memcpy(memory.data() + layer_at, &layer, sizeof layer);
  const float state[4] = {0.5f, -0.25f, 0.125f, 1.0f};
  const float input[3] = {1.0f, 2.0f, -1.0f};
  std::memcpy(memory.data() + kStateAt, state, sizeof state);
  std::memcpy(memory.data() + kInputAt, input, sizeof input);
  return memory;
}

float halve(void*, std::int32_t, float x) { return x / 2; }

struct Case {
  const char* what;
  Layer layer;
  std::uint32_t layer_at = kLayerAt;
  std::uint32_t state_at = kStateAt;
  std::uint32_t input_at = kInputAt;
};

// Each range ends one byte past the memory: bias 3N, input weights M * 3N, recurrent weights
// N * 3N, state 4N and input 4M bytes.
const Case kRefused[] = {
    {"the layer's own words", {}, kMemorySize - 23},
    {"the bias", {.bias = kMemorySize - 11}},
    {"the input weights", {.input_weights = kMemorySize - 35}},
    {"the recurrent weights", {.recurrent_weights = kMemorySize - 47}},
    {"the state", {}, kLayerAt, kMemorySize - 15},
    {"the input", {}, kLayerAt, kStateAt, kMemorySize - 11},
    {"weights whose end wraps past 2^32", {.bias = 0xFFFFFFF8u}},
    {"no neurons", {.neurons = 0}},
    {"more neurons than the module's step holds", {.neurons = 129}},
    {"a negative input count", {.inputs = -1}},
};

TEST(NativeGru, ALayerInsideTheMemoryIsStepped) {
  auto memory = memory_with(Layer{});
  const auto before = memory;
  ASSERT_TRUE(kt_native_gru(memory.data(), kMemorySize, kLayerAt, kStateAt, kInputAt, halve, nullptr));
  EXPECT_NE(0, std::memcmp(memory.data() + kStateAt, before.data() + kStateAt, 16)) << "the state was not written";
  memory.erase(memory.begin() + kStateAt, memory.begin() + kStateAt + 16);
  auto rest = before;
  rest.erase(rest.begin() + kStateAt, rest.begin() + kStateAt + 16);
  EXPECT_EQ(memory, rest) << "something beside the state was written";
}

TEST(NativeGru, RefusesWithoutWritingALayerItDoesNotTake) {
  for (const Case& c : kRefused) {
    auto memory = memory_with(c.layer, c.layer_at);
    const auto before = memory;
    EXPECT_FALSE(kt_native_gru(memory.data(), kMemorySize, c.layer_at, c.state_at, c.input_at, halve, nullptr)) << c.what;
    EXPECT_EQ(memory, before) << c.what;
  }
}

} // namespace
