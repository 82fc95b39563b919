// System and microphone capture of spoken words played into the private server's sinks.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <csignal>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>
#include <unistd.h>

#include "audio/capture.hpp"
#include "common/channel.hpp"

namespace audio {
namespace {

using namespace std::chrono_literals;
using Chunk = std::vector<std::int16_t>;

// Plays the test's speech file into a sink with paplay, in the background.
class Player {
public:
  explicit Player(const std::string& sink) {
    const char* wav = std::getenv("KT_SPEECH_WAV");
    pid_ = fork();
    if (pid_ == 0) {
      execlp("paplay", "paplay", "--device", sink.c_str(), wav ? wav : "", static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~Player() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }

private:
  pid_t pid_ = -1;
};

struct CaptureRun {
  common::Receiver<Chunk> chunks;
  common::Receiver<float> levels;
  std::optional<CaptureHandle> handle;
  std::string error;

  CaptureRun(bool system, std::optional<std::string> id) {
    auto [chunk_tx, chunk_rx] = common::make_channel<Chunk>(64);
    auto [level_tx, level_rx] = common::make_unbounded_channel<float>();
    chunks = std::move(chunk_rx);
    levels = std::move(level_rx);
    auto started = start_capture(device_capture_sources(), system, id, std::move(chunk_tx), std::move(level_tx));
    if (started) handle.emplace(std::move(*started));
    else error = started.error();
  }

  // Collects chunks for `duration`, or until the channel closes or `enough` chunks arrived.
  std::vector<Chunk> collect(std::chrono::milliseconds duration, bool* closed = nullptr,
                             std::size_t enough = SIZE_MAX) {
    std::vector<Chunk> out;
    const auto deadline = std::chrono::steady_clock::now() + duration;
    while (std::chrono::steady_clock::now() < deadline && out.size() < enough) {
      auto next = chunks.try_receive();
      if (next.is_closed()) {
        if (closed) *closed = true;
        break;
      }
      if (next.has_value()) out.push_back(std::move(*next.value));
      else std::this_thread::sleep_for(5ms);
    }
    return out;
  }
};

double energy(const std::vector<Chunk>& chunks) {
  double sum = 0;
  std::size_t n = 0;
  for (const auto& chunk : chunks)
    for (auto s : chunk) {
      sum += (s / 32768.0) * (s / 32768.0);
      ++n;
    }
  return n ? std::sqrt(sum / static_cast<double>(n)) : 0.0;
}

// Speech played into each source's sink arrives as chunks, then after the stop (for system
// audio, with the flushed tail) the channel closes.
TEST(Capture, SpeechPlayedIntoItsSourceArrivesThenClosed) {
  struct Row {
    const char* what;
    bool system;
    const char* id;
    const char* sink;
    bool flushed_tail;
  };
  const Row rows[] = {
      {"system audio from the default sink's monitor", true, "linux-default-monitor:anything", "kt_out", true},
      {"the microphone through ALSA", false, "alsa:default", "kt_micbus", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    CaptureRun run(row.system, std::string(row.id));
    EXPECT_TRUE(run.handle) << run.error;
    if (!run.handle) continue;
    std::vector<Chunk> chunks;
    {
      Player player(row.sink);
      // Some servers deliver a record stream in large bursts; wait for a second of audio.
      chunks = run.collect(8000ms, nullptr, 25);
    }
    EXPECT_GE(chunks.size(), 25u);
    EXPECT_GT(energy(chunks), 0.01) << "speech, not silence";
    EXPECT_TRUE(run.handle->stop());
    bool closed = false;
    auto tail = run.collect(3000ms, &closed);
    EXPECT_TRUE(closed);
    if (!row.flushed_tail) continue;
    EXPECT_FALSE(tail.empty()) << "the flushed tail";
    if (tail.empty()) continue;
    for (std::size_t i = 0; i + 1 < tail.size(); ++i) EXPECT_EQ(tail[i].size(), 960u);
    // The tail may end on a chunk boundary; otherwise its last chunk is the short one.
    EXPECT_GE(tail.back().size(), 1u);
    EXPECT_LE(tail.back().size(), 960u);
  }
}

// The server delivers one 20 ms read at a time: chunks (40 ms each) arrive steadily rather than
// in bursts of seconds, and a stop is noticed within one read.
TEST(SystemCapture, ChunksArriveSteadilyAndAStopIsQuick) {
  CaptureRun run(true, std::string("linux-default-monitor:anything"));
  ASSERT_TRUE(run.handle) << run.error;
  Player player("kt_out");
  ASSERT_FALSE(run.collect(8000ms, nullptr, 1).empty()) << "the stream started";
  // Left to the server's defaults the gaps are about two seconds, with bursts in between. The
  // bounds leave room for a loaded machine's scheduling; the fault is twenty times past them.
  std::vector<std::chrono::steady_clock::duration> gaps;
  auto last = std::chrono::steady_clock::now();
  for (auto end = last + 1500ms; std::chrono::steady_clock::now() < end;) {
    auto next = run.chunks.try_receive();
    ASSERT_FALSE(next.is_closed());
    if (!next.has_value()) {
      std::this_thread::sleep_for(1ms);
      continue;
    }
    auto now = std::chrono::steady_clock::now();
    gaps.push_back(now - last);
    last = now;
  }
  ASSERT_GE(gaps.size(), 25u) << "about one chunk per 40 ms";
  std::sort(gaps.begin(), gaps.end());
  auto ms = [](auto d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); };
  EXPECT_LT(gaps[gaps.size() * 95 / 100], 100ms) << "95th percentile gap " << ms(gaps[gaps.size() * 95 / 100]) << " ms";
  EXPECT_LT(gaps.back(), 500ms) << "largest gap " << ms(gaps.back()) << " ms";
  auto begin = std::chrono::steady_clock::now();
  EXPECT_TRUE(run.handle->stop());
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 250ms) << "the stop waited for a long read";
}

TEST(SystemCapture, NoServerIsNamedInTheError) {
  const std::string saved = std::getenv("PULSE_SERVER") ? std::getenv("PULSE_SERVER") : "";
  setenv("PULSE_SERVER", "unix:/nonexistent/kt-no-server", 1);
  CaptureRun run(true, std::nullopt);
  setenv("PULSE_SERVER", saved.c_str(), 1);
  ASSERT_FALSE(run.handle);
  EXPECT_TRUE(run.error.starts_with("Could not open the default PipeWire/PulseAudio monitor: ")) << run.error;
  EXPECT_TRUE(run.error.ends_with(". Ensure PipeWire Pulse or PulseAudio is running.")) << run.error;
  EXPECT_TRUE(run.chunks.try_receive().is_closed());
}

// Ends the server: run on a server of its own.
TEST(ServerLoss, KillingTheServerEndsBothCapturesWithTheirTexts) {
  const char* pid_text = std::getenv("KT_PULSE_PID");
  if (!pid_text) GTEST_SKIP() << "needs the PulseAudio launcher's server pid";
  CaptureRun system(true, std::nullopt);
  CaptureRun mic(false, std::string("alsa:default"));
  ASSERT_TRUE(system.handle) << system.error;
  ASSERT_TRUE(mic.handle) << mic.error;
  system.collect(300ms);
  mic.collect(300ms);

  kill(static_cast<pid_t>(std::atoi(pid_text)), SIGKILL);
  bool system_closed = false;
  auto system_tail = system.collect(5000ms, &system_closed);
  EXPECT_TRUE(system_closed);
  for (const auto& chunk : system_tail) EXPECT_EQ(chunk.size(), 960u) << "no flushed tail after a read failure";
  auto system_result = system.handle->stop();
  ASSERT_FALSE(system_result);
  EXPECT_TRUE(system_result.error().starts_with("PipeWire/PulseAudio system capture failed: ")) << system_result.error();

  bool mic_closed = false;
  mic.collect(5000ms, &mic_closed);
  EXPECT_TRUE(mic_closed) << "the stream error stopped the microphone worker";
  auto mic_result = mic.handle->stop();
  ASSERT_FALSE(mic_result);
  EXPECT_TRUE(mic_result.error().starts_with("Audio input failed: ")) << mic_result.error();
}

} // namespace
} // namespace audio
