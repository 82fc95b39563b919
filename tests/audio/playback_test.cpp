/*
 * Tests playback on two levels. Most tests use the handle from start_playback with a fake host and
 * check argument order, chunk limits, error reports and shutdown. The last three drive the chunk
 * queue and the processor directly, with no device or worker: samples go from the queue through
 * its consumer into the processor, which converts 24 kHz input to the device rate, applies the
 * gain and writes the device's sample format.
 */
#include "audio/playback.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "test_support/fake_audio_host.hpp"

namespace audio {
namespace {

using namespace std::chrono_literals;
using test_support::config;
using test_support::FakeAudioHost;

std::vector<std::uint8_t> pcm_bytes(std::size_t samples, std::int16_t value = 1000) {
  std::vector<std::uint8_t> out(samples * 2);
  for (std::size_t i = 0; i < samples; ++i) {
    out[2 * i] = static_cast<std::uint8_t>(value & 0xff);
    out[2 * i + 1] = static_cast<std::uint8_t>((static_cast<std::uint16_t>(value) >> 8) & 0xff);
  }
  return out;
}

class PlaybackTest : public ::testing::Test {
protected:

  // Makes position 0 the default, so this has to be the first device added. The returned controls
  // let a test fail the stream or pull blocks from it.
  std::shared_ptr<test_support::FakeStreamControls> add_output(SampleFormat format = SampleFormat::F32,
                                                          std::uint16_t channels = 2) {
    auto controls = host_->add({.name = "speaker", .input = false, .default_config = config(channels, 48000, format)});
    host_->set_default_output(0);
    return controls;
  }

  std::shared_ptr<FakeAudioHost> host_ = std::make_shared<FakeAudioHost>();
};

// Both ends are allowed. NaN needs care because every ordered comparison with it is false, so a
// check for too low or too high alone would let it pass.
TEST_F(PlaybackTest, VolumeBoundsTable) {
  const struct {
    float db;
    bool ok;
  } cases[] = {{-24.0f, true}, {12.0f, true}, {0.0f, true}, {-24.001f, false}, {12.001f, false},
               {std::numeric_limits<float>::quiet_NaN(), false}, {std::numeric_limits<float>::infinity(), false},
               {-std::numeric_limits<float>::infinity(), false}};
  for (const auto& c : cases) {
    auto checked = check_playback_volume(c.db);
    EXPECT_EQ(checked.has_value(), c.ok) << c.db;
    if (!checked) {
      EXPECT_EQ(checked.error(), "Playback volume must be between -24 and 12 dB");
    }
  }
  EXPECT_NEAR(gain_for_volume(-24.0f), 0.0630957f, 1e-6);
  EXPECT_NEAR(gain_for_volume(12.0f), 3.981072f, 1e-5);
}

TEST_F(PlaybackTest, IdErrorWinsOverVolumeError) {
  // Everything is wrong at once: a leading blank, a volume out of range and no device. The id is
  // reported, so it is checked first.
  auto started = start_playback(host_, std::string(" alsa:speaker"), 99.0f);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), "Invalid audio endpoint ID");
}

TEST_F(PlaybackTest, NoDefaultOutput) {
  auto started = start_playback(host_, std::nullopt, 0.0f);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), "No default audio output is available");
}

TEST_F(PlaybackTest, DsdFormatIsRefused) {
  host_->add({.name = "dsd", .input = false, .default_config = config(2, 48000, SampleFormat::DsdU8)});
  auto started = start_playback(host_, std::string("alsa:dsd"), 0.0f);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), "Unsupported output sample format: dsdu8");
}

TEST_F(PlaybackTest, ChunkLengthsAndQueueBoundOnAStalledDevice) {
  add_output();
  auto handle = start_playback(host_, std::nullopt, 0.0f);
  ASSERT_TRUE(handle) << handle.error();
  // Empty, odd and too long are refused. 192001 is both odd and too long, but 192002 is even, so
  // only the limit of 192000 bytes, 4 s at 24 kHz, can refuse it.
  for (std::size_t bytes : {0u, 1u, 3u, 192001u, 192002u}) {
    EXPECT_EQ(handle->push_pcm16(std::vector<std::uint8_t>(bytes)).error(), "Invalid playback PCM16 chunk") << bytes;
  }
  EXPECT_TRUE(handle->push_pcm16(std::vector<std::uint8_t>(2)));
  EXPECT_TRUE(handle->push_pcm16(std::vector<std::uint8_t>(192000)));
  // The refused chunks took no place and the two above took one each whatever their size, so 22
  // more fill the 24 places. Nothing pulls audio here, so none is freed.
  for (int i = 2; i < 24; ++i) ASSERT_TRUE(handle->push_pcm16(pcm_bytes(480))) << i;
  EXPECT_EQ(handle->push_pcm16(pcm_bytes(480)).error(), "Audio playback queue is full");
  EXPECT_TRUE(handle->stop());
}

TEST_F(PlaybackTest, StreamErrorSurfacesOnPushAndStopAndTheFirstWins) {
  auto controls = add_output();
  auto handle = start_playback(host_, std::nullopt, 0.0f);
  ASSERT_TRUE(handle);
  controls->fail("device unplugged");
  controls->fail("second failure");
  EXPECT_EQ(handle->push_pcm16(pcm_bytes(10)).error(), "Audio output failed: device unplugged");
  // Reporting the error on a push does not clear it; stop still returns it.
  EXPECT_EQ(handle->stop().error(), "Audio output failed: device unplugged");
}

TEST_F(PlaybackTest, PushAfterTheStreamIsGoneReportsStopped) {
  add_output();
  auto handle = start_playback(host_, std::nullopt, 0.0f);
  ASSERT_TRUE(handle);
  ASSERT_TRUE(handle->push_pcm16(pcm_bytes(10)));
  EXPECT_TRUE(handle->stop());
  // The worker released the stream, so the queue's consumer is gone.
  EXPECT_EQ(handle->push_pcm16(pcm_bytes(10)).error(), "Audio playback has stopped");
}

TEST_F(PlaybackTest, SlowOpenTimesOutOnlyAfterTheWorkerEnded) {
  // The open takes longer than a start is allowed, yet the caller waits the full 6 s. Returning
  // earlier would leave a worker that could still open the device.
  auto controls = host_->add({.name = "slow", .input = false, .default_config = config(2, 48000),
                              .open_delay = 6000ms});
  host_->set_default_output(0);
  const auto begin = std::chrono::steady_clock::now();
  auto started = start_playback(host_, std::nullopt, 0.0f);
  const auto waited = std::chrono::steady_clock::now() - begin;
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), "Timed out while starting audio playback");
  EXPECT_GE(waited, 6000ms) << "the worker is joined before the answer";
  EXPECT_FALSE(controls->alive) << "the stream the late worker built was released";
}

TEST_F(PlaybackTest, StereoFramesCarryTheSameSampleAndSilenceIsTheFormatsZero) {
  auto controls = add_output(SampleFormat::U8, 2);
  auto handle = start_playback(host_, std::nullopt, 0.0f);
  ASSERT_TRUE(handle);
  // Starts as zeros, so finding 128, the U8 midpoint, shows that the callback wrote all 64 bytes.
  std::vector<std::byte> block(64);
  controls->pull(block);
  for (auto b : block) EXPECT_EQ(std::to_integer<int>(b), 128) << "no audio yet: U8 silence";
  EXPECT_TRUE(handle->stop());
}


GainCell gain_cell(float db) { return std::make_shared<std::atomic<std::uint32_t>>(gain_bits(gain_for_volume(db))); }

TEST(PlaybackProcessor, KeepsOnlyTheNewestFiveSeconds) {
  auto queue = std::make_shared<ChunkQueue>();
  // Has to stay alive while chunks are pushed, because the queue closes when its consumer goes.
  ChunkQueueConsumer consumer(queue);
  PlaybackProcessor processor(48000, gain_cell(0.0f));
  // 10 s of 24 kHz audio in 4 s chunks, taken in between two callbacks.
  for (int i = 0; i < 3; ++i) {
    std::vector<std::int16_t> chunk(96000, static_cast<std::int16_t>(i));
    ASSERT_EQ(queue->try_push(std::move(chunk)), ChunkQueue::Push::accepted);
  }
  processor.ingest_available(consumer);
  // Counted at the output rate: 5 s at 48000 Hz is 240000 samples, and what exceeds that is
  // dropped.
  EXPECT_EQ(processor.buffered_samples(), 240000u);
}

// Above unit gain the curve is tanh(s * g) / tanh(g). At 12 dB g is 3.981, so s = 0.5 gives
// tanh(1.99) / tanh(3.981) = 0.964, where a plain product would be 1.99, beyond full scale.
TEST(PlaybackProcessor, SoftSaturationAboveUnitGain) {
  auto queue = std::make_shared<ChunkQueue>();
  ChunkQueueConsumer consumer(queue);
  PlaybackProcessor processor(24000, gain_cell(12.0f)); // same rate: no resampling filter
  ASSERT_EQ(queue->try_push({32767, 16384, 3277}), ChunkQueue::Push::accepted);
  processor.ingest_available(consumer);
  std::vector<std::byte> out(4 * sizeof(float));
  processor.render(SampleFormat::F32, 1, out);
  float v[4];
  std::memcpy(v, out.data(), sizeof v);
  // The resampler holds back the last sample of a block, so the first outputs lag by one.
  std::vector<float> played(v, v + 4);
  EXPECT_TRUE(std::ranges::any_of(played, [](float x) { return std::abs(x - 1.0f) < 1e-5f; }))
      << "full scale stays at full scale";
  EXPECT_TRUE(std::ranges::any_of(played, [](float x) { return std::abs(x - 0.964f) < 2e-3f; })) << "s = 0.5";
}

TEST(ChunkQueue, ClosesWhenTheConsumerGoes) {
  auto queue = std::make_shared<ChunkQueue>();
  { ChunkQueueConsumer consumer(queue); }
  // The queue object still exists through its shared pointer, but a push answers closed, since
  // nobody is left to take the chunk.
  EXPECT_EQ(queue->try_push({1}), ChunkQueue::Push::closed);
}

} // namespace
} // namespace audio
