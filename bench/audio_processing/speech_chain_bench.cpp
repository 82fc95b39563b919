// Cost of the capture chain, printed as the share of one core that real-time audio needs
// ("cpu_per_audio_s": processing seconds per second of audio) and per 10 ms block.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <random>
#include <vector>

#include "audio_processing/capture_pcm_sink.hpp"
#include "audio_processing/rnnoise_suppressor.hpp"
#include "audio_processing/speech_dynamics_processor.hpp"
#include "audio_processing/streaming_mono_resampler.hpp"

namespace {

using namespace audio_processing;

constexpr std::uint32_t rate = 48000;
constexpr std::size_t block_frames = rate / 100;  // 10 ms
constexpr int seconds = 60;

// Speech-like audio: a gliding voiced tone with harmonics, cut into syllables at about 4 Hz,
// over a little brown noise.
std::vector<float> speech_like_mono(std::size_t frames) {
  std::vector<float> out(frames);
  std::mt19937 gen(1);
  std::normal_distribution<float> white(0.0f, 1.0f);
  double phase = 0.0;
  float brown = 0.0f;
  for (std::size_t n = 0; n < frames; ++n) {
    const double t = static_cast<double>(n) / rate;
    const double pitch = 150.0 + 40.0 * std::sin(2.0 * std::numbers::pi * 0.7 * t);
    phase += 2.0 * std::numbers::pi * pitch / rate;
    double voice = 0.0;
    for (int h = 1; h <= 8; ++h) {
      voice += std::sin(h * phase) / h;
    }
    const double syllable = std::max(0.0, std::sin(2.0 * std::numbers::pi * 4.0 * t));
    brown = 0.995f * brown + 0.02f * white(gen);
    out[n] = static_cast<float>(0.15 * voice * syllable) + 0.05f * brown;
  }
  return out;
}

std::vector<float> speech_like_stereo(std::size_t frames) {
  const auto mono = speech_like_mono(frames);
  std::vector<float> out(2 * frames);
  for (std::size_t n = 0; n < frames; ++n) {
    out[2 * n] = mono[n];
    out[2 * n + 1] = 0.8f * mono[n];
  }
  return out;
}

class PassThrough final : public SpeechSuppressor {
 public:
  float process(std::span<float, frame_length> output, std::span<const float, frame_length> input) override {
    std::copy(input.begin(), input.end(), output.begin());
    return 0.9f;
  }
};

void report(benchmark::State& state, double audio_seconds_per_iteration) {
  const double blocks = audio_seconds_per_iteration * 100.0 * static_cast<double>(state.iterations());
  state.counters["cpu_per_audio_s"] =
      benchmark::Counter(audio_seconds_per_iteration * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["per_10ms_block"] = benchmark::Counter(blocks, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// One minute of 48 kHz stereo through the whole sink (downmix, resampling, RNNoise, dynamics,
// 24 kHz PCM16 chunks), in 10 ms device blocks; the session side keeps up with the chunks.
void BM_CaptureSinkOneMinuteStereo(benchmark::State& state) {
  const auto input = speech_like_stereo(rate * seconds);
  const std::size_t block = 2 * block_frames;
  for (auto _ : state) {
    auto chunks = common::make_channel<Pcm16Chunk>(64);
    auto levels = common::make_unbounded_channel<float>();
    auto sink = CapturePcmSink::create(rate, std::move(chunks.sender), std::move(levels.sender));
    if (!sink) {
      state.SkipWithError(sink.error().c_str());
      return;
    }
    for (std::size_t at = 0; at + block <= input.size(); at += block) {
      sink->push_interleaved(std::span(input).subspan(at, block), 2);
      while (chunks.receiver.try_receive().has_value()) {
      }
      while (levels.receiver.try_receive().has_value()) {
      }
    }
    sink->finish();
  }
  report(state, seconds);
}
BENCHMARK(BM_CaptureSinkOneMinuteStereo)->Unit(benchmark::kMillisecond);

void BM_Resampler(benchmark::State& state) {
  const auto in_rate = static_cast<std::uint32_t>(state.range(0));
  const auto out_rate = static_cast<std::uint32_t>(state.range(1));
  const auto input = speech_like_mono(static_cast<std::size_t>(in_rate) * seconds);
  const std::size_t block = in_rate / 100;
  for (auto _ : state) {
    StreamingMonoResampler resampler(in_rate, out_rate);
    for (std::size_t at = 0; at + block <= input.size(); at += block) {
      benchmark::DoNotOptimize(resampler.process(std::span(input).subspan(at, block)));
    }
  }
  report(state, seconds);
}
BENCHMARK(BM_Resampler)->Args({48000, 24000})->Args({44100, 48000})->Unit(benchmark::kMillisecond);

void BM_DynamicsWithoutSuppressor(benchmark::State& state) {
  const auto input = speech_like_mono(rate * seconds);
  for (auto _ : state) {
    SpeechDynamicsProcessor processor(rate, std::make_unique<PassThrough>());
    for (std::size_t at = 0; at + block_frames <= input.size(); at += block_frames) {
      benchmark::DoNotOptimize(processor.process_48khz(std::span(input).subspan(at, block_frames)));
    }
  }
  report(state, seconds);
}
BENCHMARK(BM_DynamicsWithoutSuppressor)->Unit(benchmark::kMillisecond);

void BM_RnnoiseFrame(benchmark::State& state) {
  auto suppressor = RnnoiseSuppressor::create();
  if (!suppressor) {
    state.SkipWithError(suppressor.error().c_str());
    return;
  }
  const auto input = speech_like_mono(SpeechSuppressor::frame_length);
  std::vector<float> scaled(input.size());
  std::transform(input.begin(), input.end(), scaled.begin(), [](float v) { return v * 32767.0f; });
  std::array<float, SpeechSuppressor::frame_length> out{};
  for (auto _ : state) {
    benchmark::DoNotOptimize((*suppressor)->process(out, std::span<const float, SpeechSuppressor::frame_length>(scaled)));
  }
  report(state, 0.01);
}
BENCHMARK(BM_RnnoiseFrame)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
