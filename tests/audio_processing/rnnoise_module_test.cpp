// The module as the application builds it (guard pages, tuned generated code) against the same
// module built the plain way, and against the output recorded from the plain build.
#include "audio_processing/rnnoise/rnnoise_module.h"
#include "audio_processing/rnnoise/rnnoise_checked.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

constexpr std::size_t N = kt_rnnoise_frame_length;
constexpr std::size_t frames = 1000;  // 10 s

// Speech-like input in the 16-bit range from integer arithmetic only, so it is the same wherever
// the test runs: a buzz whose pitch glides, cut into syllables of changing loudness with pauses,
// over a little noise.
std::vector<float> speech_like_input() {
  std::vector<float> out(frames * N);
  std::uint32_t noise = 1;
  std::uint32_t phase = 0;
  for (std::size_t n = 0; n < out.size(); ++n) {
    const std::uint32_t pitch = 110 + static_cast<std::uint32_t>(n / 480 % 120);
    phase += pitch * 89478u;  // 2^32 / 48000 per hertz
    noise = noise * 1664525u + 1013904223u;
    const std::int32_t buzz = static_cast<std::int32_t>(phase) >> 18;
    const std::int32_t loudness = n / 12000 % 2 == 0 ? static_cast<std::int32_t>(n / 24000 % 4) : 0;
    out[n] = static_cast<float>(buzz * loudness + (static_cast<std::int32_t>(noise) >> 22));
  }
  return out;
}

struct ModuleRun {
  std::vector<float> output;
  std::vector<float> probability;
};

template <class Create, class Process, class Destroy>
ModuleRun run(Create create, Process process, Destroy destroy) {
  const auto input = speech_like_input();
  ModuleRun result{std::vector<float>(input.size()), std::vector<float>(frames)};
  kt_rnnoise* instance = create();
  EXPECT_NE(instance, nullptr);
  if (instance == nullptr) {
    return result;
  }
  for (std::size_t f = 0; f < frames; ++f) {
    EXPECT_TRUE(process(instance, &result.output[f * N], &input[f * N], &result.probability[f])) << "frame " << f;
  }
  destroy(instance);
  return result;
}

ModuleRun product() { return run(kt_rnnoise_create, kt_rnnoise_process, kt_rnnoise_destroy); }
ModuleRun checked() { return run(kt_rnnoise_checked_create, kt_rnnoise_checked_process, kt_rnnoise_checked_destroy); }

std::uint64_t digest(const ModuleRun& run) {
  std::uint64_t hash = 14695981039346656037u;
  const auto add = [&](const std::vector<float>& values) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(values.data());
    for (std::size_t i = 0; i < values.size() * sizeof(float); ++i) {
      hash = (hash ^ bytes[i]) * 1099511628211u;
    }
  };
  add(run.output);
  add(run.probability);
  return hash;
}

bool same_bits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(RnnoiseModule, ApplicationBuildGivesTheCheckedBuildsSamplesToTheBit) {
  const ModuleRun ours = product();
  const ModuleRun reference = checked();
  ASSERT_EQ(ours.output.size(), reference.output.size());
  for (std::size_t f = 0; f < frames; ++f) {
    ASSERT_TRUE(same_bits(ours.probability[f], reference.probability[f]))
        << "speech probability of frame " << f << ": " << ours.probability[f] << " against " << reference.probability[f];
    for (std::size_t i = 0; i < N; ++i) {
      ASSERT_TRUE(same_bits(ours.output[f * N + i], reference.output[f * N + i]))
          << "frame " << f << " sample " << i << ": " << ours.output[f * N + i] << " against "
          << reference.output[f * N + i];
    }
  }
}

// Recorded from the module built with per-access bounds checks at -O3, before guard pages: a
// flag that changes floating-point results (in either build) changes this.
constexpr std::uint64_t recorded_digest = 0xabe440f6f2202513;

TEST(RnnoiseModule, BothBuildsGiveTheRecordedOutput) {
  EXPECT_EQ(digest(checked()), recorded_digest) << "the checked build";
  EXPECT_EQ(digest(product()), recorded_digest) << "the application's build";
}

}  // namespace
