/*
 * Checks the noise suppressor on its own and inside the full speech chain, using a spoken sentence
 * made by command-line tools. The clean speech decides which frames count as speech, the mix of
 * speech and noise goes through the chain, and the output is judged frame by frame against those
 * labels. The fixture is built on first use and then shared by the tests that need speech, while
 * every chain run creates its own suppressor and processor. Exact comparison of runs on separate
 * threads shows that no state leaks between instances.
 */
#include "audio_processing/rnnoise_suppressor.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "audio_processing/speech_dynamics_processor.hpp"
#include "signals.hpp"

namespace {

using audio_processing::RnnoiseSuppressor;
using audio_processing::SpeechDynamicsProcessor;

constexpr std::size_t N = SpeechDynamicsProcessor::frame_length;
constexpr const char* raw_f32 = "-t raw -e floating-point -b 32 -r 48000 -c 1";

// Opening at the end makes tellg give the file size in bytes, and the division turns that into a
// count of whole floats. The file has no header and is read in the machine's own byte order.
std::vector<float> read_raw(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  std::vector<float> samples(static_cast<std::size_t>(in.tellg()) / sizeof(float));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(samples.data()), static_cast<std::streamsize>(samples.size() * sizeof(float)));
  return samples;
}

// The command goes through the shell with its output discarded, so success is known from a zero
// exit status alone.
bool run(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// A spoken sentence with 1.5 s of silence either side, and brown noise to mix under it, both
// made with espeak-ng and sox at 48 kHz.
struct SpeechFixture {
  std::vector<float> clean;
  std::vector<float> noise;

  static SpeechFixture make() {
    // The process id in the name keeps test processes running at the same time out of each other's
    // files.
    const auto dir = std::filesystem::temp_directory_path() / ("kt-speech-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string d = dir.string();
    SpeechFixture f;
    const bool made =
        run("espeak-ng -s 150 -w " + d + "/speech.wav 'The quick brown fox jumps over the lazy dog. "
            "Please call Stella and ask her to bring these things with her from the store.'") &&
        run("sox " + d + "/speech.wav " + raw_f32 + " " + d + "/clean.raw pad 1.5 1.5");
    if (made) {
      f.clean = read_raw(dir / "clean.raw");
      // The noise is made 0.1 s longer than the speech so that rounding of the duration can't
      // leave it shorter, because mixed() reads a noise sample for every clean one.
      const double seconds = static_cast<double>(f.clean.size()) / 48000.0 + 0.1;
      if (run("sox -R -n " + std::string(raw_f32) + " " + d + "/noise.raw synth " + std::to_string(seconds) +
              " brownnoise vol 0.05")) {
        f.noise = read_raw(dir / "noise.raw");
      }
    }
    // The directory goes whether or not the tools succeeded. After a failure the vectors stay
    // empty, which is how the tests notice that the fixture is unusable.
    std::filesystem::remove_all(dir);
    return f;
  }

  // Needs noise to be at least as long as clean, since the clean length sets the loop.
  std::vector<float> mixed() const {
    std::vector<float> out(clean.size());
    for (std::size_t i = 0; i < out.size(); ++i) {
      out[i] = clean[i] + noise[i];
    }
    return out;
  }
};

const SpeechFixture& fixture() {
  // The function-local static runs the external tools once per process, and its initialisation is
  // thread-safe.
  static const SpeechFixture f = SpeechFixture::make();
  return f;
}

std::vector<float> run_chain(const std::vector<float>& input) {
  auto suppressor = RnnoiseSuppressor::create();
  EXPECT_TRUE(suppressor.has_value());
  // The processor takes ownership of the suppressor, so each call starts with fresh state.
  SpeechDynamicsProcessor processor(48000, std::move(*suppressor));
  std::vector<float> out;
  for (std::size_t at = 0; at < input.size(); at += 960) {
    // The last block may be shorter than 960. For 2000 samples the blocks are 960, 960 and 80; the
    // first two fill whole frames and the 80 come out of finish().
    const auto part = processor.process_48khz(std::span(input).subspan(at, std::min<std::size_t>(960, input.size() - at)));
    out.insert(out.end(), part.begin(), part.end());
  }
  const auto tail = processor.finish();
  out.insert(out.end(), tail.begin(), tail.end());
  return out;
}

// The frame must lie wholly inside samples, so callers limit the index to size / N.
double frame_rms(const std::vector<float>& samples, std::size_t frame) {
  return signals::rms(std::span(samples).subspan(frame * N, N));
}

TEST(RnnoiseSuppressor, GatesNoiseAndLevelsSpeech) {
  const auto& f = fixture();
  ASSERT_FALSE(f.clean.empty()) << "espeak-ng and sox are needed to make the speech fixture";
  ASSERT_GE(f.noise.size(), f.clean.size());

  const auto out = run_chain(f.mixed());
  ASSERT_EQ(out.size(), f.clean.size());

  const std::size_t frames = f.clean.size() / N;
  std::vector<bool> speech(frames);
  // These starting values make the later first < last check fail when no frame is speech.
  std::size_t first = frames, last = 0;
  for (std::size_t i = 0; i < frames; ++i) {
    // Labels come from the clean signal, so the added noise can't turn a silent frame into speech.
    speech[i] = frame_rms(f.clean, i) > 0.01;
    if (speech[i]) {
      first = std::min(first, i);
      last = i;
    }
  }
  ASSERT_LT(first, last);

  std::size_t speech_frames = 0, open = 0, noise_frames = 0, quiet = 0;
  std::vector<double> speech_levels;
  for (std::size_t i = 0; i < frames; ++i) {
    const double level = frame_rms(out, i);
    if (speech[i]) {
      ++speech_frames;
      open += level > 0.0316;  // -30 dBFS
      speech_levels.push_back(level);
    } else if (i + 5 < first || i > last + 50) {
      // Only frames well away from the sentence count as noise. With first = 150 and last = 500,
      // these are frames 0 to 144 and 551 onwards. The 50 frames after speech give the hangover
      // and the gate's decay time to end, and pauses between words fall in neither group. Adding 5
      // to i avoids an unsigned underflow when first is small.
      ++noise_frames;
      quiet += level < 0.01;  // -40 dBFS
    }
  }
  // Only the middle element is needed, so a partial ordering is enough. For an even count this
  // takes the upper of the two middle values.
  std::nth_element(speech_levels.begin(), speech_levels.begin() + speech_levels.size() / 2, speech_levels.end());
  const double median = speech_levels[speech_levels.size() / 2];
  const double open_share = static_cast<double>(open) / speech_frames;
  const double quiet_share = static_cast<double>(quiet) / noise_frames;
  std::printf("speech frames open: %.1f %%, noise-only frames quiet: %.1f %%, median speech RMS %.3f, peak %.3f\n",
              100 * open_share, 100 * quiet_share, median, signals::peak(out));

  EXPECT_GT(open_share, 0.8) << "the gate opens on most speech frames";
  EXPECT_GT(quiet_share, 0.8) << "the gate rests on noise-only stretches";
  EXPECT_NEAR(median, 0.12, 0.04) << "speech settles near the target";
  EXPECT_LE(signals::peak(out), 0.98);
}

TEST(RnnoiseSuppressor, InstancesAreIndependentAcrossThreads) {
  // The mix is made before the threads start, and they only read it.
  const auto input = fixture().mixed();
  ASSERT_FALSE(input.empty());
  const auto reference = run_chain(input);
  std::vector<float> a, b;
  std::thread first([&] { a = run_chain(input); });
  std::thread second([&] { b = run_chain(input); });
  first.join();
  second.join();
  // Equality is exact, with no tolerance, since the same input must give the same samples even
  // while another instance runs.
  EXPECT_EQ(a, reference);
  EXPECT_EQ(b, reference);
}

TEST(RnnoiseSuppressor, DigitalSilenceIsNotSpeech) {
  auto suppressor = RnnoiseSuppressor::create();
  ASSERT_TRUE(suppressor.has_value());
  std::array<float, N> in{}, out{};
  float highest = 0.0f;
  // The same instance takes 50 frames in a row, so the limit on highest also covers what its
  // internal state builds up to. The peak check afterwards sees the last frame only, as each call
  // overwrites out.
  for (int frame = 0; frame < 50; ++frame) {
    const float p = (*suppressor)->process(out, in);
    EXPECT_GE(p, 0.0f);
    EXPECT_LE(p, 1.0f);
    highest = std::max(highest, p);
  }
  EXPECT_LT(highest, 0.08f) << "digital silence is not speech";
  EXPECT_EQ(signals::peak(out), 0.0);
}

}  // namespace
