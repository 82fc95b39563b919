/*
 * Tests the speech dynamics chain with a fake suppressor that returns a chosen speech probability,
 * so that gate, gain and noise floor can be driven without real speech. Samples mostly go straight
 * into process_48khz, and a preset State skips the run-in that a case doesn't need. The results
 * are read from the returned samples or from state() after a call. The gain, compression and
 * limiting curves are also checked directly as free functions.
 */
#include "audio_processing/speech_dynamics_processor.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "audio_processing/dynamics_curves.hpp"
#include "fake_suppressor.hpp"
#include "signals.hpp"

namespace {

using audio_processing::SpeechDynamicsProcessor;
using State = SpeechDynamicsProcessor::State;

constexpr std::size_t N = SpeechDynamicsProcessor::frame_length;
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

// The same probability is reported for every frame, so a test picks speech or non-speech for the
// whole run.
SpeechDynamicsProcessor processor_with(float probability, State start = {}) {
  return SpeechDynamicsProcessor(48000, FakeSuppressor::constant(probability), start);
}

TEST(SpeechDynamicsProcessor, OutputComesInWholeFrames) {
  auto processor = processor_with(0.0f);
  EXPECT_TRUE(processor.process_48khz(std::vector<float>(479, 0.1f)).empty());
  EXPECT_EQ(processor.process_48khz(std::vector<float>(1, 0.1f)).size(), N);
  // The two earlier calls used up exactly one frame, so this block gives two more and leaves 7
  // samples pending.
  EXPECT_EQ(processor.process_48khz(std::vector<float>(2 * N + 7, 0.1f)).size(), 2 * N);
}

TEST(SpeechDynamicsProcessor, FinishFlushesTheResamplerAndAPaddedFrame) {
  // 580 samples through the equal-rate input resampler leave 480 processed, 99 pending and one
  // held by the resampler; finish owes exactly the 100.
  auto processor = processor_with(0.0f);
  // The input resampler belongs to the processor, so finish() can drain it: 579 samples come out
  // here and the last one stays inside until then. The final frame is padded for processing, but
  // only the 100 real samples are returned.
  const auto resampled = processor.input_resampler().process(std::vector<float>(580, 0.2f));
  EXPECT_EQ(processor.process_48khz(resampled).size(), N);
  EXPECT_EQ(processor.finish().size(), 100u);
  EXPECT_TRUE(processor.finish().empty()) << "nothing is left after finish";
}

TEST(SpeechDynamicsProcessor, SuppressorSeesTheSixteenBitRange) {
  auto fake = FakeSuppressor::constant(0.0f);
  // The pointer is taken before ownership moves into the processor and stays valid as long as the
  // processor lives.
  FakeSuppressor* seen = fake.get();
  SpeechDynamicsProcessor processor(48000, std::move(fake));
  std::vector<float> frame(N, 0.0f);
  frame[0] = 1.0f;
  frame[1] = -2.0f;
  frame[2] = 0.5f;
  frame[3] = nan;
  (void)processor.process_48khz(frame);
  ASSERT_EQ(seen->inputs().size(), 1u);
  EXPECT_EQ(seen->inputs()[0][0], 32767.0f);
  // The value -2 is clamped to -1 before scaling by 32767, and NaN is replaced by 0. The exact
  // 16383.5 for 0.5 shows that the suppressor gets the input before DC blocking, which would have
  // mixed in the earlier samples.
  EXPECT_EQ(seen->inputs()[0][1], -32767.0f);
  EXPECT_EQ(seen->inputs()[0][2], 16383.5f);
  EXPECT_EQ(seen->inputs()[0][3], 0.0f);
}

TEST(SpeechDynamicsProcessor, HangoverKeepsTwentyOneFramesAfterSpeech) {
  // Frame 0 is speech; frames 1..21 find a hangover of 10560 down to 960 and still count as
  // speech, keeping the gate open; frame 22 finds 480 and lets the gate close.
  SpeechDynamicsProcessor processor(48000, std::make_unique<FakeSuppressor>([](std::size_t f) { return f == 0 ? 1.0f : 0.0f; }),
                                    State{.gate = 1.0f});
  const auto tone = signals::sine(1000, 48000, N, 0.05);
  std::vector<std::uint64_t> hangovers;
  std::vector<float> gates;
  for (int frame = 0; frame < 24; ++frame) {
    (void)processor.process_48khz(tone);
    // The value is read after the frame, so hangovers[f] is what frame f + 1 finds. Frame 21 finds
    // 960 and leaves 480.
    hangovers.push_back(processor.state().hangover_samples);
    gates.push_back(processor.state().gate);
  }
  for (std::size_t f = 0; f <= 21; ++f) {
    EXPECT_EQ(hangovers[f], 10560 - 480 * f) << "frame " << f;
    EXPECT_FLOAT_EQ(gates[f], 1.0f) << "gate stays open in frame " << f;
  }
  EXPECT_EQ(hangovers[22], 0u);
  // One 10 ms frame at a time constant of 80 ms multiplies the gate by exp(-0.125), about 0.8825.
  EXPECT_NEAR(gates[22], std::exp(-0.01f / 0.08f), 1e-4) << "frame 22 closes with 80 ms";
  EXPECT_LT(gates[23], gates[22]);
}

// The gain is 0.12 / rms held between 0.35 and 24. An RMS of 0.001 asks for 120 and gets 24, while
// 0.5 asks for 0.24 and gets 0.35. Silence would ask for about 343, so it is capped too.
TEST(SpeechDynamicsProcessor, TargetGainTable) {
  const std::pair<float, float> cases[] = {
      {0.001f, 24.0f},    // capped
      {0.012f, 10.0f},    // 0.12 / 0.012
      {0.5f, 0.35f},      // floor
      {0.0f, 24.0f},      // silence counts as 0.00035
      {0.12f, 1.0f},      // already on target
  };
  for (auto [rms, gain] : cases) {
    EXPECT_NEAR(audio_processing::speech_target_gain(rms), gain, 1e-5) << "rms " << rms;
  }
}

TEST(SpeechDynamicsProcessor, SpeechGainSettlesOnTheTarget) {
  auto processor = processor_with(1.0f);
  // A sine's RMS is its amplitude / sqrt(2), so this tone measures 0.012 and calls for a gain of
  // 0.12 / 0.012 = 10. Each frame holds ten whole periods, so restarting the sine for every call
  // leaves no jump.
  const double amplitude = 0.012 * std::sqrt(2.0);
  for (int frame = 0; frame < 300; ++frame) {
    (void)processor.process_48khz(signals::sine(1000, 48000, N, amplitude));
  }
  EXPECT_NEAR(processor.state().gain, 10.0f, 0.1f);
}

TEST(SpeechDynamicsProcessor, CompressorAndLimiterTable) {
  struct Case {
    float in;
    float out;
    const char* covers;
  };
  // Above -15 dBFS the excess is reduced, not cut off: full scale lies 15 dB over the threshold
  // and comes out at 0.2913, about -10.7 dBFS, or 4.3 dB over.
  const Case cases[] = {
      {1.0f, 0.2913f, "full scale"},
      {-1.0f, -0.2913f, "the sign is kept"},
      {0.5f, 0.2389f, "half scale"},
      {0.1f, 0.1f, "below -15 dBFS untouched"},
      {40.0f, 0.8320f, "compressed into the limiter"},
      {1.0e-7f, 0.0f, "at most 2^-23 becomes 0"},
      {nan, 0.0f, "NaN becomes 0"},
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(audio_processing::soft_limit(audio_processing::compress(c.in)), c.out, 1e-4) << c.covers;
  }
  // The steps grow geometrically to cover a wide range in few iterations, and the added 0.01 is
  // what gets v away from zero. The limiter must hold the ceiling without the compressor before it
  // as well.
  for (float v = 0.0f; v < 1.0e6f; v = v * 1.5f + 0.01f) {
    ASSERT_LE(audio_processing::soft_limit(audio_processing::compress(v)), 0.98f) << v;
    ASSERT_LE(audio_processing::soft_limit(v), 0.98f) << v;
  }
}

TEST(SpeechDynamicsProcessor, OpenGateAndUnitGainShapeEachSample) {
  // With the gate forced open and unit gain, a lone first sample passes the DC blocker as it is
  // and leaves through the compressor; the gate has moved one step towards closed.
  const float gate = 1.0f - (1.0f - std::exp(-1.0f / (48000.0f * 0.08f)));
  const std::pair<float, float> cases[] = {{1.0f, 0.2913f}, {0.5f, 0.2389f}, {0.1f, 0.1f}};
  for (auto [in, out] : cases) {
    auto processor = processor_with(0.0f, State{.gain = 1.0f, .gate = 1.0f});
    std::vector<float> frame(N, 0.0f);
    frame[0] = in;
    const auto result = processor.process_48khz(frame);
    // Below the threshold the gate factor reaches the output directly, so it is applied to the 0.1
    // case. For the louder cases its effect is well within the tolerance.
    EXPECT_NEAR(result[0], out * (in == 0.1f ? gate : 1.0f), 1e-3) << in;
  }
}

TEST(SpeechDynamicsProcessor, NonFiniteInputAndProbabilityCountAsZero) {
  auto clean = processor_with(0.0f);
  auto dirty = processor_with(nan);
  auto tone = signals::sine(300, 48000, 4 * N, 0.3);
  auto spoiled = tone;
  // Every seventh sample is zero in one signal and non-finite in the other, with infinity at even
  // positions and NaN at odd ones.
  for (std::size_t i = 0; i < spoiled.size(); i += 7) {
    tone[i] = 0.0f;
    spoiled[i] = i % 2 ? nan : std::numeric_limits<float>::infinity();
  }
  // NaN never equals itself, so this comparison would also fail if one got through to both
  // outputs.
  EXPECT_EQ(clean.process_48khz(tone), dirty.process_48khz(spoiled));
  EXPECT_EQ(clean.state().noise_floor, dirty.state().noise_floor);
}

TEST(SpeechDynamicsProcessor, NoiseFloorFollowsNonSpeech) {
  auto processor = processor_with(0.0f);
  (void)processor.process_48khz(std::vector<float>(N, 0.0f));
  // The floor decays towards zero and is clamped afterwards. Decaying towards the minimum of
  // 0.00001 would differ by about 1.2e-6, far more than the tolerance.
  EXPECT_NEAR(processor.state().noise_floor, 0.001f * std::exp(-0.01f / 0.08f), 1e-8) << "falls with 80 ms";
  // Falling from 0.001 to 0.00001 takes about 37 frames at this rate, so 100 are ample.
  for (int frame = 0; frame < 100; ++frame) {
    (void)processor.process_48khz(std::vector<float>(N, 0.0f));
  }
  EXPECT_FLOAT_EQ(processor.state().noise_floor, 0.00001f) << "clamped at its minimum";
  EXPECT_FLOAT_EQ(processor.state().gate, 0.0f);

  // Uniform noise has an RMS of amplitude / sqrt(3), so this measures 0.01. The 400 frames last 4
  // s, nearly nine time constants of 450 ms.
  const auto noise = signals::white_noise(400 * N, 0.01 * std::sqrt(3.0));
  (void)processor.process_48khz(noise);
  EXPECT_NEAR(processor.state().noise_floor, 0.01f, 0.001f) << "rises with 450 ms towards the noise";

  // A probability of 0.5 already counts as speech, so the floor keeps its initial 0.001 despite
  // the louder noise.
  auto speaking = processor_with(0.5f);
  (void)speaking.process_48khz(noise);
  EXPECT_FLOAT_EQ(speaking.state().noise_floor, 0.001f) << "speech leaves the floor alone";
}

TEST(SpeechDynamicsProcessor, GateOpensGraduallyOnSpeech) {
  auto processor = processor_with(1.0f);
  const auto out = processor.process_48khz(signals::sine(1000, 48000, 4 * N, 0.1));
  // After 40 ms the remaining distance is exp(-40 / 6), about 0.0013.
  EXPECT_NEAR(processor.state().gate, 1.0f, 2e-3) << "open after 40 ms at 6 ms";
  // The first 48 samples are 1 ms, one full period of the tone, so they include both of its
  // crests.
  const double first_ms = signals::peak(std::span(out).first(48));
  const double later = signals::peak(std::span(out).subspan(3 * N));
  EXPECT_LT(first_ms, 0.3 * later) << "the first samples leave attenuated";
}

TEST(SpeechDynamicsProcessor, DcOffsetIsRemoved) {
  auto processor = processor_with(0.0f, State{.gate = 1.0f});
  const auto out = processor.process_48khz(std::vector<float>(20 * N, 0.5f));
  // The DC blocker passes the first sample whole, so only one closing step of the gate and the
  // compressor change it.
  EXPECT_NEAR(out[0], audio_processing::compress(0.5f * (1.0f - (1.0f - std::exp(-1.0f / 3840.0f)))), 1e-4);
  EXPECT_LT(signals::peak(std::span(out).last(N)), 1e-3);
}

TEST(SpeechDynamicsProcessor, NothingExceedsTheCeiling) {
  auto processor = processor_with(1.0f);
  // The noise reaches three times full scale while the probability keeps the gate open, so the
  // limiter is what must hold the peak down.
  const auto out = processor.process_48khz(signals::white_noise(200 * N, 3.0));
  EXPECT_LE(signals::peak(out), 0.98);
}

}  // namespace
