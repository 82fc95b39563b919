/*
 * Tests a mono resampler that takes its input in blocks and carries its read position and the
 * samples it still needs from one call to the next. Output is interpolated linearly between
 * neighbouring inputs, so the newest sample is held until its successor arrives or finish()
 * releases it. Downsampling adds a low-pass filter first. The cases cover output counts, exact
 * values, the filter's shape, independence from block sizes and the frequency response.
 */
#include "audio_processing/streaming_mono_resampler.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "signals.hpp"

namespace {

using audio_processing::StreamingMonoResampler;

// The entries of blocks and expected pair up by index, so both need the same length. The finish()
// calls come after all the blocks.
struct CountCase {
  std::string covers;
  std::uint32_t input_rate;
  std::uint32_t output_rate;
  std::vector<std::size_t> blocks;
  std::vector<std::size_t> expected;
  std::vector<std::size_t> finishes;  // counts of successive finish() calls
};

TEST(StreamingMonoResampler, OutputCounts) {
  // An output is given while its read position lies below the last input index, and finish()
  // continues up to the input count. From 24k to 48k the position moves by 0.5: 100 samples give
  // positions 0 to 98.5, which is 198 outputs, the next 50 give 99 to 148.5, and finish() gives
  // 149 and 149.5. From 44.1k to 48k the step is 0.91875, so 441 samples give 479 outputs and
  // leave one at about 440.08.
  const CountCase cases[] = {
      {"equal rates hold back one sample", 48000, 48000, {10, 10}, {9, 10}, {1}},
      {"48k to 24k in 960-sample blocks", 48000, 24000, {960, 960, 960}, {480, 480, 480}, {0}},
      {"24k to 48k doubles after the held sample", 24000, 48000, {100, 50}, {198, 100}, {2}},
      {"an empty block changes nothing", 48000, 48000, {10, 0, 10}, {9, 0, 10}, {1}},
      {"an empty first block leaves the initial state", 48000, 48000, {0}, {0}, {0}},
      {"a first block of one sample is held", 48000, 48000, {1, 1}, {0, 1}, {1}},
      {"rates 0/0 act as 1 Hz to 1 Hz", 0, 0, {10, 10}, {9, 10}, {1}},
      {"finish twice gives the tail once", 24000, 48000, {10}, {18}, {2, 0}},
      {"finish resets to a fresh state", 48000, 48000, {5}, {4}, {1, 0}},
      {"44.1k to 48k owes its last sample to finish", 44100, 48000, {441}, {479}, {1}},
  };
  for (const auto& c : cases) {
    StreamingMonoResampler resampler(c.input_rate, c.output_rate);
    for (std::size_t b = 0; b < c.blocks.size(); ++b) {
      // The value is irrelevant here, as only the counts are compared.
      const std::vector<float> block(c.blocks[b], 0.25f);
      EXPECT_EQ(resampler.process(block).size(), c.expected[b]) << c.covers << ", block " << b;
    }
    for (std::size_t f = 0; f < c.finishes.size(); ++f) {
      EXPECT_EQ(resampler.finish().size(), c.finishes[f]) << c.covers << ", finish " << f;
    }
  }
}

TEST(StreamingMonoResampler, AfterFinishBehavesAsNew) {
  StreamingMonoResampler used(48000, 24000);
  (void)used.process(signals::white_noise(1000, 0.5));
  (void)used.finish();
  StreamingMonoResampler fresh(48000, 24000);
  // A different seed keeps this block from repeating the earlier noise, so filter history or a
  // read position surviving finish() would show up as a difference.
  const auto block = signals::white_noise(960, 0.5, 11);
  EXPECT_EQ(used.process(block), fresh.process(block));
}

TEST(StreamingMonoResampler, EqualRatesLagOneSample) {
  StreamingMonoResampler resampler(16000, 16000);
  EXPECT_EQ(resampler.process(std::vector<float>{0.1f, 0.2f, 0.3f}), (std::vector<float>{0.1f, 0.2f}));
  EXPECT_EQ(resampler.process(std::vector<float>{0.4f}), (std::vector<float>{0.3f}));
  EXPECT_EQ(resampler.finish(), (std::vector<float>{0.4f}));
}

TEST(StreamingMonoResampler, NonFiniteInputCountsAsZero) {
  StreamingMonoResampler resampler(48000, 48000);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The third sample is still held, so only two come out, with NaN replaced by zero.
  EXPECT_EQ(resampler.process(std::vector<float>{0.5f, nan, 0.25f}), (std::vector<float>{0.5f, 0.0f}));

  StreamingMonoResampler filtered(48000, 24000);
  std::vector<float> block(960, 0.0f);
  block[10] = nan;
  block[11] = std::numeric_limits<float>::infinity();
  // Without the replacement, one non-finite sample would spoil every output whose filter window
  // covers it. All other inputs are zero, so the result must be exactly zero.
  for (float v : filtered.process(block)) {
    EXPECT_EQ(v, 0.0f);
  }
}

TEST(StreamingMonoResampler, UpsamplingInterpolatesLinearly) {
  StreamingMonoResampler resampler(24000, 48000);
  EXPECT_EQ(resampler.process(std::vector<float>{0.0f, 1.0f, 0.5f}), (std::vector<float>{0.0f, 0.5f, 1.0f, 0.75f}));
  // The remaining positions are 2 and 2.5. The second has no right neighbour, so the last sample
  // is repeated in its place.
  EXPECT_EQ(resampler.finish(), (std::vector<float>{0.5f, 0.5f}));
}

TEST(StreamingMonoResampler, FilterOnlyWhenDownsampling) {
  // Equal and rising rates can't fold high frequencies down, so they need no filter. Even the
  // small step from 48k to 44.1k does.
  const std::pair<std::uint32_t, std::uint32_t> unfiltered[] = {{24000, 48000}, {44100, 48000}, {48000, 48000}};
  for (auto [in, out] : unfiltered) {
    EXPECT_FALSE(StreamingMonoResampler(in, out).taps().has_value()) << in << " -> " << out;
  }
  EXPECT_TRUE(StreamingMonoResampler(48000, 24000).taps().has_value());
  EXPECT_TRUE(StreamingMonoResampler(48000, 44100).taps().has_value());
}

TEST(StreamingMonoResampler, FilterTapsAreANormalisedSymmetricLowPass) {
  const StreamingMonoResampler resampler(48000, 24000);
  // The reference points into the resampler, which therefore has to be a named object that
  // outlives it.
  const auto& taps = *resampler.taps();
  ASSERT_EQ(taps.size(), 127u);
  // A sum of 1 keeps the level of a constant signal unchanged.
  EXPECT_NEAR(std::accumulate(taps.begin(), taps.end(), 0.0), 1.0, 1e-12);
  for (std::size_t n = 0; n < taps.size(); ++n) {
    EXPECT_NEAR(taps[n], taps[126 - n], 1e-15) << "tap " << n;
  }
  // Symmetry around tap 63 delays all frequencies equally, by 63 input samples.
  EXPECT_EQ(std::max_element(taps.begin(), taps.end()) - taps.begin(), 63);
}

TEST(StreamingMonoResampler, ImpulsePeaksAtTheCentreTap) {
  // An impulse at input sample 1 peaks in the filtered signal at input sample 64, which the
  // 2:1 read position reaches as output sample 32.
  StreamingMonoResampler resampler(48000, 24000);
  std::vector<float> block(960, 0.0f);
  // The delay of 63 moves the impulse to the even index 64, which a read position hits exactly. An
  // impulse at index 0 would peak at 63, between two outputs.
  block[1] = 1.0f;
  const auto out = resampler.process(block);
  // Magnitudes are compared so that a large negative sample would also count as the peak.
  const auto peak = std::max_element(out.begin(), out.end(), [](float a, float b) { return std::fabs(a) < std::fabs(b); });
  EXPECT_EQ(peak - out.begin(), 32);
}

// The sizes are used in rotation until the input runs out, so at least one must be above zero or
// the loop would not end. The closing finish() adds the tail and leaves the resampler reset.
std::vector<float> run_in_blocks(StreamingMonoResampler& resampler, const std::vector<float>& input,
                                 const std::vector<std::size_t>& sizes) {
  std::vector<float> out;
  std::size_t at = 0;
  for (std::size_t i = 0; at < input.size(); ++i) {
    // The last block is cut to what is left of the input.
    const std::size_t n = std::min(sizes[i % sizes.size()], input.size() - at);
    const auto part = resampler.process(std::span(input).subspan(at, n));
    out.insert(out.end(), part.begin(), part.end());
    at += n;
  }
  const auto tail = resampler.finish();
  out.insert(out.end(), tail.begin(), tail.end());
  return out;
}

std::vector<std::size_t> random_sizes(std::uint32_t seed) {
  std::mt19937 gen(seed);
  // Zero is in the range, so empty blocks can occur in the middle of a stream.
  std::uniform_int_distribution<std::size_t> dist(0, 700);
  std::vector<std::size_t> sizes(64);
  for (auto& s : sizes) {
    s = dist(gen);
  }
  return sizes;
}

TEST(StreamingMonoResampler, BlockSplitDoesNotChangeTheOutput) {
  const auto input = signals::white_noise(20000, 0.8);
  {
    // The step here is exactly 2, which floating point represents without rounding, so the split
    // may not change a single bit.
    StreamingMonoResampler whole(48000, 24000), split(48000, 24000);
    EXPECT_EQ(run_in_blocks(whole, input, {input.size()}), run_in_blocks(split, input, random_sizes(3)))
        << "48k -> 24k is bit-exact";
  }
  // These rate ratios have no exact binary form, so rounding of the read position may depend on
  // where blocks end. The test therefore allows one sample of difference in length and a small one
  // in value.
  for (auto [in, out] : {std::pair<std::uint32_t, std::uint32_t>{44100, 48000}, {48000, 44100}}) {
    StreamingMonoResampler whole(in, out), split(in, out);
    const auto a = run_in_blocks(whole, input, {input.size()});
    const auto b = run_in_blocks(split, input, random_sizes(5));
    EXPECT_NEAR(static_cast<double>(a.size()), static_cast<double>(b.size()), 1.0) << in << " -> " << out;
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
      if (std::abs(a[i] - b[i]) <= 1e-4f) continue;
      ADD_FAILURE() << in << " -> " << out << " differs first at " << i << ": " << a[i] << " against " << b[i];
      // Stopping at the first difference keeps one shift from producing thousands of failures.
      break;
    }
  }
}

double steady_rms(double frequency) {
  StreamingMonoResampler resampler(48000, 24000);
  const auto out = resampler.process(signals::sine(frequency, 48000, 48000, 0.5));
  // Skipping 200 samples at each end keeps out the filter's start-up, which lasts 126 input
  // samples or 63 outputs.
  return signals::rms(std::span(out).subspan(200, out.size() - 400));
}

TEST(StreamingMonoResampler, PassesSpeechBandAndRejectsAliases) {
  const double input_rms = 0.5 / std::sqrt(2.0);
  EXPECT_NEAR(steady_rms(1000) / input_rms, 1.0, 0.01) << "1 kHz is kept within 1 %";
  // At 24 kHz output nothing above 12 kHz can be represented, so 14 kHz would fold to 24 - 14 = 10
  // kHz. The limit of -80 dB means that at most a ten-thousandth of the amplitude remains.
  EXPECT_LT(20 * std::log10(steady_rms(14000) / input_rms), -80.0) << "14 kHz would alias to 10 kHz";
}

}  // namespace
