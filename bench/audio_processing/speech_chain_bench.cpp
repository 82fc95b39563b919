// Cost of the capture chain, printed as the share of one core that real-time audio needs
// ("cpu_per_audio_s": processing seconds per second of audio) and per 10 ms block. At the end, the
// application's chain and RNNoise beside the same with RNNoise built the plain way (every memory
// access bounds-checked, the generated code untouched, -O3: the build before guard pages),
// measured in alternating rounds so that the machine's load falls on both alike.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <memory>
#include <numbers>
#include <random>
#include <vector>

#include "audio_processing/capture_pcm_sink.hpp"
#include "audio_processing/rnnoise/rnnoise_checked.h"
#include "audio_processing/rnnoise_suppressor.hpp"
#include "audio_processing/speech_dynamics_processor.hpp"
#include "audio_processing/streaming_mono_resampler.hpp"

namespace {

using namespace audio_processing;

// Builds synthetic speech in memory and pushes it through the sink, the resampler, the dynamics
// and the suppressor, each timed by its own registered benchmark. Those benchmarks share the
// generators for input and report() for turning iterations into seconds of audio. The closing
// comparison stands outside the library: alternate() times two workloads on the calling thread's
// CPU clock and print_pair() sets their medians side by side. Both timing paths rest on one unit,
// the 10 ms block, so the amount of audio processed must match the amount claimed.
constexpr std::uint32_t rate = 48000;
constexpr std::size_t block_frames = rate / 100;  // 10 ms
// Both the length of the generated input and the number of comparison rounds, since each round
// consumes one second of it.
constexpr int seconds = 60;

// Speech-like audio: a gliding voiced tone with harmonics, cut into syllables at about 4 Hz,
// over a little brown noise.
std::vector<float> speech_like_mono(std::size_t frames) {
  std::vector<float> out(frames);
  // The fixed seed gives each run the same noise, so figures from different runs rest on the same
  // input.
  std::mt19937 gen(1);
  std::normal_distribution<float> white(0.0f, 1.0f);
  double phase = 0.0;
  float brown = 0.0f;
  for (std::size_t n = 0; n < frames; ++n) {
    const double t = static_cast<double>(n) / rate;
    const double pitch = 150.0 + 40.0 * std::sin(2.0 * std::numbers::pi * 0.7 * t);
    // The phase is accumulated because the pitch moves between 110 and 190 Hz; computing it as
    // pitch times t would make the frequency swing grow with time.
    phase += 2.0 * std::numbers::pi * pitch / rate;
    double voice = 0.0;
    for (int h = 1; h <= 8; ++h) {
      voice += std::sin(h * phase) / h;
    }
    // Clamping the negative half of the sine leaves about 125 ms of voice and then 125 ms of gap
    // in each 250 ms cycle; the gaps still carry the noise.
    const double syllable = std::max(0.0, std::sin(2.0 * std::numbers::pi * 4.0 * t));
    // A leaky sum of white noise: the 0.995 keeps it from drifting without bound. Its level
    // settles near 0.02 / sqrt(1 - 0.995^2), about 0.2, so the mix below adds roughly 0.01.
    brown = 0.995f * brown + 0.02f * white(gen);
    out[n] = static_cast<float>(0.15 * voice * syllable) + 0.05f * brown;
  }
  return out;
}

// Interleaves left and right, so the result holds two samples per frame; the right channel is the
// left at 0.8, which keeps the two from being identical.
std::vector<float> speech_like_stereo(std::size_t frames) {
  const auto mono = speech_like_mono(frames);
  std::vector<float> out(2 * frames);
  for (std::size_t n = 0; n < frames; ++n) {
    out[2 * n] = mono[n];
    out[2 * n + 1] = 0.8f * mono[n];
  }
  return out;
}

// Stands in for RNNoise at the cost of one copy, so that a benchmark using it measures the
// dynamics around the suppressor. It reports the same speech probability for any frame.
class PassThrough final : public SpeechSuppressor {
 public:
  float process(std::span<float, frame_length> output, std::span<const float, frame_length> input) override {
    std::copy(input.begin(), input.end(), output.begin());
    return 0.9f;
  }
};

// RNNoise built the plain way, as a suppressor, the way RnnoiseSuppressor runs the application's.
class CheckedRnnoise final : public SpeechSuppressor {
 public:
  CheckedRnnoise() : instance_(kt_rnnoise_checked_create()) {}
  ~CheckedRnnoise() override { kt_rnnoise_checked_destroy(instance_); }
  // The object owns its instance and destroys it; a copy would destroy the same instance a second
  // time.
  CheckedRnnoise(const CheckedRnnoise&) = delete;
  CheckedRnnoise& operator=(const CheckedRnnoise&) = delete;

  // Creation can fail and leave a null instance, so callers ask this before the first process().
  bool ready() const { return instance_ != nullptr; }
  float process(std::span<float, frame_length> output, std::span<const float, frame_length> input) override {
    float probability = 0.0f;
    kt_rnnoise_checked_process(instance_, output.data(), input.data(), &probability);
    return probability;
  }

 private:
  kt_rnnoise* instance_;
};

// Call it after the timing loop, when the iteration count is final. A rate divides by elapsed CPU
// time and the inversion turns that into time per unit: an iteration of 60 s of audio that takes
// 0.3 s gives 0.005 for the first counter and, over 6000 blocks, 50 us for the second.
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
  // Counted in samples, not frames: 480 frames of two channels make 960.
  const std::size_t block = 2 * block_frames;
  for (auto _ : state) {
    // The queues and the sink are made anew in each iteration because finish() ends the sink's
    // stream; their set-up is therefore part of the measured time.
    auto chunks = common::make_queue<Pcm16Chunk>(64);
    auto levels = common::make_unbounded_queue<float>();
    auto sink = CapturePcmSink::create(rate, std::move(chunks.sender), std::move(levels.sender));
    if (!sink) {
      state.SkipWithError(sink.error().c_str());
      return;
    }
    for (std::size_t at = 0; at + block <= input.size(); at += block) {
      sink->push_interleaved(std::span(input).subspan(at, block), 2);
      // Emptied after each block so that the queue of 64 chunks does not fill up over the minute.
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
  // 10 ms at the input rate, for example 441 frames at 44100 Hz.
  const std::size_t block = in_rate / 100;
  for (auto _ : state) {
    StreamingMonoResampler resampler(in_rate, out_rate);
    for (std::size_t at = 0; at + block <= input.size(); at += block) {
      benchmark::DoNotOptimize(resampler.process(std::span(input).subspan(at, block)));
    }
  }
  report(state, seconds);
}
// One plain halving and one awkward ratio, 160/147, as a 44.1 kHz device would need.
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
  // RNNoise works on floats in the 16-bit sample range, not on -1 to 1.
  std::transform(input.begin(), input.end(), scaled.begin(), [](float v) { return v * 32767.0f; });
  std::array<float, SpeechSuppressor::frame_length> out{};
  for (auto _ : state) {
    benchmark::DoNotOptimize((*suppressor)->process(out, std::span<const float, SpeechSuppressor::frame_length>(scaled)));
  }
  // One iteration is one frame, counted as 10 ms of audio.
  report(state, 0.01);
}
BENCHMARK(BM_RnnoiseFrame)->Unit(benchmark::kMicrosecond);

std::array<float, SpeechSuppressor::frame_length> scaled_frame() {
  const auto input = speech_like_mono(SpeechSuppressor::frame_length);
  std::array<float, SpeechSuppressor::frame_length> scaled{};
  std::transform(input.begin(), input.end(), scaled.begin(), [](float v) { return v * 32767.0f; });
  return scaled;
}

void BM_RnnoiseFrameChecked(benchmark::State& state) {
  CheckedRnnoise suppressor;
  if (!suppressor.ready()) {
    state.SkipWithError("the checked build could not be set up");
    return;
  }
  const auto scaled = scaled_frame();
  std::array<float, SpeechSuppressor::frame_length> out{};
  for (auto _ : state) {
    benchmark::DoNotOptimize(suppressor.process(out, scaled));
  }
  report(state, 0.01);
}
BENCHMARK(BM_RnnoiseFrameChecked)->Unit(benchmark::kMicrosecond);

// Time during which the thread is scheduled out does not count, and neither does work done on
// other threads.
double thread_cpu_seconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Takes a copy because nth_element reorders it. The list must not be empty; with an even count the
// upper middle value is returned, so 60 rounds give the 31st smallest.
double median(std::vector<double> values) {
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2), values.end());
  return values[values.size() / 2];
}

// Thread CPU time per 10 ms block of each of two workloads, run in alternating one-second rounds:
// the median round of each, in microseconds.
template <class First, class Second>
std::pair<double, double> alternate(int rounds, First first, Second second) {
  std::vector<double> a, b;
  for (int round = 0; round < rounds; ++round) {
    double start = thread_cpu_seconds();
    first(round);
    // Seconds to microseconds, then divided by the 100 blocks that a workload must process per
    // round: 0.005 s becomes 50 us.
    a.push_back((thread_cpu_seconds() - start) * 1e6 / 100.0);
    start = thread_cpu_seconds();
    second(round);
    b.push_back((thread_cpu_seconds() - start) * 1e6 / 100.0);
  }
  return {median(a), median(b)};
}

void print_pair(const char* what, std::pair<double, double> figures) {
  const auto [ours, reference] = figures;
  std::printf("%s per channel per 10 ms (median of alternating one-second rounds, thread CPU time):\n", what);
  // A block lasts 10000 us, so microseconds divided by 100 are already percent: 150 us is 1.5 %.
  std::printf("  application build  %7.1f us  %5.2f %% of a core\n", ours, ours / 100.0);
  std::printf("  reference build    %7.1f us  %5.2f %% of a core\n", reference, reference / 100.0);
  std::printf("  ratio              %7.2f      goal 1.5 %% of a core (150 us): %s\n", ours / reference,
              ours <= 150.0 ? "met" : "not met");
}

// One minute of stereo through the whole sink with either build of RNNoise, and RNNoise alone.
void print_comparison() {
  constexpr int rounds = seconds;
  const auto stereo = speech_like_stereo(rate * seconds);
  auto drain = [](auto& receiver) {
    while (receiver.try_receive().has_value()) {
    }
  };
  auto chunks_a = common::make_queue<Pcm16Chunk>(64);
  auto levels_a = common::make_unbounded_queue<float>();
  auto chunks_b = common::make_queue<Pcm16Chunk>(64);
  auto levels_b = common::make_unbounded_queue<float>();
  auto ours = CapturePcmSink::create(rate, std::move(chunks_a.sender), std::move(levels_a.sender));
  auto checked = std::make_unique<CheckedRnnoise>();
  // Checked here because the next step moves the suppressor into the reference sink.
  if (!ours || !checked->ready()) {
    std::printf("RNNoise could not be set up\n");
    return;
  }
  CapturePcmSink reference(rate, std::move(checked), std::move(chunks_b.sender), std::move(levels_b.sender));
  const std::size_t block = 2 * block_frames;
  auto one_second = [&](CapturePcmSink& sink, auto& chunks, auto& levels, int round) {
    for (std::size_t b = 0; b < 100; ++b) {
      // The offset is in samples: round 2, b 5 is block 205, starting at sample 196800. The last
      // round ends exactly at the end of the minute. Both sinks live through all rounds, so each
      // hears the audio in order with its state carried on.
      sink.push_interleaved(std::span(stereo).subspan((static_cast<std::size_t>(round) * 100 + b) * block, block), 2);
      drain(chunks.receiver);
      drain(levels.receiver);
    }
  };
  print_pair("Whole capture chain",
             alternate(rounds, [&](int round) { one_second(*ours, chunks_a, levels_a, round); },
                       [&](int round) { one_second(reference, chunks_b, levels_b, round); }));

  auto suppressor = RnnoiseSuppressor::create();
  CheckedRnnoise plain;
  const auto scaled = scaled_frame();
  std::array<float, SpeechSuppressor::frame_length> out{};
  print_pair("RNNoise alone",
             alternate(
                 rounds,
                 [&](int) {
                   // 100 frames make the one second that alternate() divides by; the round number
                   // is ignored because the same frame is repeated.
                   for (int f = 0; f < 100; ++f) {
                     benchmark::DoNotOptimize((*suppressor)->process(out, scaled));
                   }
                 },
                 [&](int) {
                   for (int f = 0; f < 100; ++f) {
                     benchmark::DoNotOptimize(plain.process(out, scaled));
                   }
                 }));
  std::printf("The reference build is RNNoise with every memory access bounds-checked, the generated code\n"
              "untouched, at -O3: the application's build before guard pages.\n");
}

}  // namespace

int main(int argc, char** argv) {
  // Takes the library's own flags out of argv, so what remains afterwards is unrecognized and ends
  // the program.
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Not a registered benchmark, so it runs whatever filter was given on the command line.
  print_comparison();
  return 0;
}
