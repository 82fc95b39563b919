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
#include "common/queue.hpp"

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
    auto [chunk_tx, chunk_rx] = common::make_queue<Chunk>(64);
    auto [level_tx, level_rx] = common::make_unbounded_queue<float>();
    chunks = std::move(chunk_rx);
    levels = std::move(level_rx);
    auto started = start_capture(device_capture_sources(), system, id, std::move(chunk_tx), std::move(level_tx));
    if (started) handle.emplace(std::move(*started));
    else error = started.error();
  }

  // Collects chunks for `duration`, or until the queue closes or `enough` chunks arrived.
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
// audio, with the flushed tail) the queue closes.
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

// The server delivers one 20 ms read at a time. Left to its defaults a server may fill a
// fragment of about two seconds first: 50 chunks would then arrive at once, and a stop would
// wait for the read under way and flush all it brought. Counted in chunks, not timed: a busy
// machine only delays the reader, which then finds a few chunks waiting.
TEST(SystemCapture, ChunksArriveInSmallBatchesAndAStopWaitsForNoLongRead) {
  constexpr std::size_t second_of_chunks = 25;
  CaptureRun run(true, std::string("linux-default-monitor:anything"));
  ASSERT_TRUE(run.handle) << run.error;
  Player player("kt_out");
  std::vector<std::size_t> batches;
  for (std::size_t taken = 0; taken < 2 * second_of_chunks;) {
    auto next = run.chunks.try_receive();
    ASSERT_FALSE(next.is_closed());
    if (!next.has_value()) {
      std::this_thread::sleep_for(1ms);
      continue;
    }
    std::size_t batch = 1;
    while (run.chunks.try_receive().has_value()) ++batch;
    batches.push_back(batch);
    taken += batch;
  }
  EXPECT_LT(*std::max_element(batches.begin(), batches.end()), second_of_chunks)
      << "chunks found waiting at once: " << ::testing::PrintToString(batches);
  EXPECT_TRUE(run.handle->stop());
  bool closed = false;
  auto tail = run.collect(5000ms, &closed);
  EXPECT_TRUE(closed);
  EXPECT_LT(tail.size(), second_of_chunks) << "the stop waited for a long read";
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
