/*
 * Runs start_capture against a fake audio host and a scripted system-audio source, and checks
 * chunk sizes, error texts and the closing of the queues. Each test prepares its devices or source
 * first, then moves the two senders of a Queues into start_capture and keeps the receivers. Blocks
 * and failures are then pushed in through the fake's controls or come from the scripted reads.
 * Closure of the chunk queue is the sign that the worker has ended, so several tests drain it
 * before or after asking the handle for its result.
 */
#include "audio/capture.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "audio/system_audio.hpp"
#include "common/queue.hpp"
#include "test_support/fake_audio_host.hpp"

namespace audio {
namespace {

using namespace std::chrono_literals;
using test_support::config;
using test_support::FakeAudioHost;
using Chunk = std::vector<std::int16_t>;

// Once a test has moved both senders out, only the receiving ends stay here, so closing the queues
// is up to the capture side. A Queues therefore serves one start_capture call.
struct Queues {
  Queues() {
    auto [chunk_tx, chunk_rx] = common::make_queue<Chunk>(64);
    // Unbounded, so tests that never read the levels cannot fill it.
    auto [level_tx, level_rx] = common::make_unbounded_queue<float>();
    chunk_sender = std::move(chunk_tx);
    chunks = std::move(chunk_rx);
    level_sender = std::move(level_tx);
    levels = std::move(level_rx);
  }
  ChunkSender chunk_sender;
  LevelSender level_sender;
  common::Receiver<Chunk> chunks;
  common::Receiver<float> levels;

  // Everything the chunk queue delivers until it closes (or the wait runs out).
  std::vector<Chunk> drain_until_closed(std::chrono::milliseconds limit = 5000ms) {
    std::vector<Chunk> out;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      auto next = chunks.try_receive();
      // Only this branch sets closed. Running out of time returns the chunks gathered so far and
      // leaves it false, so callers check the flag to tell the two apart.
      if (next.is_closed()) {
        closed = true;
        return out;
      }
      if (next.has_value()) {
        out.push_back(std::move(*next.value));
        // Skips the sleep, so a backlog is taken without pauses and only an empty queue costs 2
        // ms.
        continue;
      }
      std::this_thread::sleep_for(2ms);
    }
    return out;
  }
  bool closed = false;
};

// Every sample has the same value, so the interleaving of channels does not matter. 480 frames of
// 2 channels give 960 floats, or 3840 bytes.
std::vector<std::byte> f32_block(std::size_t frames, std::uint16_t channels, float value) {
  std::vector<float> samples(frames * channels, value);
  std::vector<std::byte> bytes(samples.size() * sizeof(float));
  std::memcpy(bytes.data(), samples.data(), bytes.size());
  return bytes;
}

// GoogleTest builds a new fixture for each test, so devices added to one host do not reach the
// next test. A test that scripts system audio must replace system_ before it calls sources().
class CaptureTest : public ::testing::Test {
protected:
  CaptureSources sources() const { return {host_, system_}; }
  std::shared_ptr<FakeAudioHost> host_ = std::make_shared<FakeAudioHost>();
  std::shared_ptr<SystemAudioSource> system_ = make_pulse_system_audio_source();
};

// No device is added to the host, so the first row finds no default and "alsa:gone" matches
// nothing. The senders are consumed by each call, hence new queues per row.
TEST_F(CaptureTest, StartFailuresCloseBothQueues) {
  const struct {
    const char* what;
    bool system;
    std::optional<std::string> id;
    const char* message;
  } cases[] = {
      {"no default microphone", false, std::nullopt, "No default microphone is available"},
      {"a system id for the microphone", false, "linux-default-monitor:alsa:x", "Invalid input device ID"},
      {"an unplugged microphone", false, "alsa:gone", "Selected input device is no longer available: alsa:gone"},
      {"a device id for system audio", true, "alsa:default", "Selected Linux system-audio source is invalid"},
      {"a malformed id", false, "\tbad", "Invalid audio endpoint ID"},
  };
  for (const auto& c : cases) {
    Queues queues;
    auto handle = start_capture(sources(), c.system, c.id, std::move(queues.chunk_sender), std::move(queues.level_sender));
    EXPECT_FALSE(handle) << c.what;
    // EXPECT_FALSE does not end the test, and a successful result has no error to read.
    if (handle) continue;
    EXPECT_EQ(handle.error(), c.message) << c.what;
    // A single try_receive, without waiting: the queue must be closed and empty by the time
    // start_capture returns.
    EXPECT_TRUE(queues.chunks.try_receive().is_closed()) << c.what;
    EXPECT_TRUE(queues.levels.try_receive().is_closed()) << c.what;
  }
}

// The three devices fail at successive stages: sample format, opening and starting. No default is
// set, so each is chosen by its id, "alsa:" and the name it was added under.
TEST_F(CaptureTest, DeviceErrorsAreNamed) {
  host_->add({.name = "dsd", .output = false, .default_config = config(2, 48000, SampleFormat::DsdU32)});
  host_->add({.name = "unopenable", .output = false, .default_config = config(1, 48000), .build_error = "busy"});
  host_->add({.name = "unstartable", .output = false, .default_config = config(1, 48000), .start_error = "xrun"});
  const std::pair<const char*, const char*> cases[] = {
      {"alsa:dsd", "Unsupported input sample format: dsdu32"},
      {"alsa:unopenable", "Could not open audio input: busy"},
      {"alsa:unstartable", "Could not start audio input: xrun"},
  };
  for (const auto& [id, message] : cases) {
    Queues queues;
    auto handle = start_capture(sources(), false, std::string(id), std::move(queues.chunk_sender), std::move(queues.level_sender));
    EXPECT_FALSE(handle) << id;
    if (handle) continue;
    EXPECT_EQ(handle.error(), message);
    EXPECT_TRUE(queues.chunks.try_receive().is_closed()) << id;
  }
}

TEST_F(CaptureTest, MicrophoneChunksThenTailThenClosed) {
  auto controls = host_->add({.name = "mic", .output = false, .default_config = config(2, 48000)});
  host_->set_default_input(0);
  Queues queues;
  auto handle = start_capture(sources(), false, std::nullopt, std::move(queues.chunk_sender), std::move(queues.level_sender));
  ASSERT_TRUE(handle) << handle.error();
  // 250 ms of stereo audio in 10 ms blocks.
  for (int i = 0; i < 25; ++i) controls->feed(f32_block(480, 2, 0.25f));
  // Nothing reads the chunks until stop returns, so they wait in the 64-place queue. Even all
  // 24000 samples fed would fill only 25 chunks of 960.
  EXPECT_TRUE(handle->stop());
  const auto chunks = queues.drain_until_closed();
  ASSERT_TRUE(queues.closed);
  ASSERT_FALSE(chunks.empty());
  // Covers all chunks but the last; writing the bound as i + 1 avoids unsigned wrap-around on an
  // empty list.
  for (std::size_t i = 0; i + 1 < chunks.size(); ++i) EXPECT_EQ(chunks[i].size(), 960u) << i;
  // The tail may be short or happen to be full, but an empty chunk must not be sent.
  EXPECT_GE(chunks.back().size(), 1u);
  EXPECT_LE(chunks.back().size(), 960u);
  EXPECT_TRUE(queues.levels.try_receive().has_value()) << "a level was reported";
}

TEST_F(CaptureTest, StreamErrorStopsTheCaptureAndTheFirstErrorWins) {
  auto controls = host_->add({.name = "mic", .output = false, .default_config = config(1, 48000)});
  host_->set_default_input(0);
  Queues queues;
  auto handle = start_capture(sources(), false, std::string("alsa:mic"), std::move(queues.chunk_sender),
                              std::move(queues.level_sender));
  ASSERT_TRUE(handle);
  controls->feed(f32_block(4800, 1, 0.1f));
  controls->fail("device unplugged");
  controls->fail("a later failure");
  // Drained before stop is called, so the closure can only come from the stream error and not from
  // the stop.
  queues.drain_until_closed();
  EXPECT_TRUE(queues.closed) << "the worker ended by itself";
  EXPECT_EQ(handle->stop().error(), "Audio input failed: device unplugged");
}

// The elapsed time must cover the whole 6000 ms open delay: start_capture reports the timeout only
// after the slow open has returned, and no live stream is left behind. The test takes at least
// that long in real time.
TEST_F(CaptureTest, SlowOpenTimesOutOnlyAfterTheWorkerEnded) {
  auto controls = host_->add({.name = "slow", .output = false, .default_config = config(1, 48000), .open_delay = 6000ms});
  host_->set_default_input(0);
  Queues queues;
  const auto begin = std::chrono::steady_clock::now();
  auto handle = start_capture(sources(), false, std::nullopt, std::move(queues.chunk_sender), std::move(queues.level_sender));
  ASSERT_FALSE(handle);
  EXPECT_EQ(handle.error(), "Timed out while starting audio capture");
  EXPECT_GE(std::chrono::steady_clock::now() - begin, 6000ms);
  EXPECT_TRUE(queues.chunks.try_receive().is_closed());
  EXPECT_FALSE(controls->alive);
}

TEST_F(CaptureTest, DroppedHandleEndsTheWorkerAndClosesTheQueues) {
  auto controls = host_->add({.name = "mic", .output = false, .default_config = config(1, 16000)});
  host_->set_default_input(0);
  Queues queues;
  {
    // The handle goes out of scope without stop, so its destruction alone has to end the worker;
    // otherwise the drain below runs to its 5 s limit with closed still false.
    auto handle = start_capture(sources(), false, std::nullopt, std::move(queues.chunk_sender), std::move(queues.level_sender));
    ASSERT_TRUE(handle);
    controls->feed(f32_block(1600, 1, 0.2f));
  }
  queues.drain_until_closed();
  EXPECT_TRUE(queues.closed);
}

// A scripted system-audio source: a number of good reads, then an error.
class FakeSystemSource final : public SystemAudioSource {
public:
  explicit FakeSystemSource(int good_reads, std::optional<std::string> open_error = std::nullopt)
      : good_reads_(good_reads), open_error_(std::move(open_error)) {}
  bool sample_format_valid() const override { return true; }
  std::expected<std::unique_ptr<SystemAudioStream>, std::string> open() override {
    // Copies the text, so a repeated open fails the same way; good_reads_ then plays no part.
    if (open_error_) return std::unexpected(*open_error_);
    return std::make_unique<Stream>(good_reads_);
  }

private:
  struct Stream final : SystemAudioStream {
    explicit Stream(int reads) : left(reads) {}
    std::expected<void, std::string> read(std::span<std::byte> buffer) override {
      std::this_thread::sleep_for(2ms);
      // The count is tested before it drops: starting from 10, ten reads succeed and the eleventh
      // fails, as does every later one.
      if (left-- <= 0) return std::unexpected(std::string("Connection terminated"));
      // Sets the high byte of each little-endian 16-bit sample, 0x2000 being 8192 of 32768. The
      // low byte keeps what the buffer held, which adds at most 255.
      for (std::size_t i = 0; i + 1 < buffer.size(); i += 2) buffer[i + 1] = std::byte{0x20}; // about 0.25
      return {};
    }
    int left;
  };
  int good_reads_;
  std::optional<std::string> open_error_;
};

// Unlike a stop, a failed read must not flush a partial chunk, so every chunk delivered is exactly
// 960 samples. The stop afterwards still returns the read error, with its prefix.
TEST_F(CaptureTest, SystemReadFailureClosesTheQueuesWithoutATail) {
  system_ = std::make_shared<FakeSystemSource>(10);
  Queues queues;
  auto handle = start_capture(sources(), true, std::string("linux-default-monitor:anything"), std::move(queues.chunk_sender),
                              std::move(queues.level_sender));
  ASSERT_TRUE(handle) << handle.error();
  const auto chunks = queues.drain_until_closed();
  ASSERT_TRUE(queues.closed);
  for (const auto& chunk : chunks) EXPECT_EQ(chunk.size(), 960u) << "no short tail after a read failure";
  EXPECT_EQ(handle->stop().error(), "PipeWire/PulseAudio system capture failed: Connection terminated");
}

// The source's own error text must appear inside the message, between the name of the failed
// action and the advice to the user.
TEST_F(CaptureTest, SystemOpenFailureNamesTheServer) {
  system_ = std::make_shared<FakeSystemSource>(0, "Connection refused");
  Queues queues;
  auto handle = start_capture(sources(), true, std::nullopt, std::move(queues.chunk_sender), std::move(queues.level_sender));
  ASSERT_FALSE(handle);
  EXPECT_EQ(handle.error(), "Could not open the default PipeWire/PulseAudio monitor: Connection refused. Ensure "
                            "PipeWire Pulse or PulseAudio is running.");
}

} // namespace
} // namespace audio
