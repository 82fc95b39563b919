/*
 * Drives CapturePcmSink from interleaved float audio to its two outputs, PCM16 chunks of 960
 * samples at 24 kHz and level readings. SinkFixture keeps the receiving ends of both queues and
 * hands the sending ends to the sink, together with a hand-moved clock and a FakeSuppressor of
 * fixed probability. Tests push blocks, call finish() when the tail matters, then drain the
 * queues. Everything runs on one thread, so a push that waited for a reader would hang.
 */
#include "audio_processing/capture_pcm_sink.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <random>
#include <vector>

#include "audio_processing/downmix.hpp"
#include "audio_processing/pcm16.hpp"
#include "common/queue.hpp"
#include "fake_suppressor.hpp"
#include "signals.hpp"

namespace {

using audio_processing::CapturePcmSink;
using audio_processing::Pcm16Chunk;
using namespace std::chrono_literals;

// A clock the test moves by hand.
struct ManualClock {
  // Shared, so that the copy held by the sink's clock function sees later calls of advance(). It
  // starts an hour past the epoch, which leaves a default time point far in the past.
  std::shared_ptr<std::chrono::steady_clock::time_point> now =
      std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::time_point{} + 1h);

  audio_processing::MonotonicClock function() const {
    return [now = now] { return *now; };
  }
  void advance(std::chrono::milliseconds by) const { *now += by; }
};

// Takes what is queued without waiting, and stops alike at an empty and at a closed queue. A test
// that must tell them apart calls try_receive() once more and asks is_closed().
template <class T>
std::vector<T> drain(common::Receiver<T>& receiver) {
  std::vector<T> items;
  for (auto next = receiver.try_receive(); next.has_value(); next = receiver.try_receive()) {
    items.push_back(std::move(*next.value));
  }
  return items;
}

struct SinkFixture {
  explicit SinkFixture(std::uint32_t rate = 48000, std::size_t chunk_capacity = 64, float probability = 1.0f) {
    auto chunks = common::make_queue<Pcm16Chunk>(chunk_capacity);
    auto levels = common::make_unbounded_queue<float>();
    chunk_receiver = std::move(chunks.receiver);
    level_receiver = std::move(levels.receiver);
    // The sink becomes the only owner of the sending ends, so destroying it closes both queues.
    sink = std::make_unique<CapturePcmSink>(rate, FakeSuppressor::constant(probability), std::move(chunks.sender),
                                            std::move(levels.sender), clock.function());
  }

  ManualClock clock;
  common::Receiver<Pcm16Chunk> chunk_receiver;
  common::Receiver<float> level_receiver;
  std::unique_ptr<CapturePcmSink> sink;
};

std::vector<std::size_t> chunk_sizes(const std::vector<Pcm16Chunk>& chunks) {
  std::vector<std::size_t> sizes;
  for (const auto& c : chunks) {
    sizes.push_back(c.size());
  }
  return sizes;
}

TEST(CapturePcmSink, OneSecondOfMonoGivesTwentyFiveChunks) {
  SinkFixture f;
  const auto audio = signals::sine(440, 48000, 48000, 0.2);
  std::mt19937 gen(4);
  // One second at 48 kHz becomes 24000 samples at 24 kHz, which is 25 chunks of 960, however the
  // input is cut. The fixed seed makes the cuts repeatable.
  std::uniform_int_distribution<std::size_t> size(1, 1500);
  for (std::size_t at = 0; at < audio.size();) {
    const std::size_t n = std::min(size(gen), audio.size() - at);
    f.sink->push_interleaved(std::span(audio).subspan(at, n), 1);
    at += n;
    drain(f.level_receiver);
  }
  f.sink->finish();
  EXPECT_EQ(chunk_sizes(drain(f.chunk_receiver)), std::vector<std::size_t>(25, 960));
}

TEST(CapturePcmSink, FinishSendsAShortLastChunk) {
  SinkFixture f;
  // These are 51 whole frames of 480 samples; halved to 24 kHz they give 12240 samples, 12 chunks
  // of 960 and 720 left over.
  f.sink->push_interleaved(signals::sine(440, 48000, 24480, 0.2), 1);  // 510 ms
  f.sink->finish();
  std::vector<std::size_t> expected(12, 960);
  expected.push_back(720);
  EXPECT_EQ(chunk_sizes(drain(f.chunk_receiver)), expected);
  EXPECT_EQ(drain(f.level_receiver).size(), 1u) << "finish reports no level";
}

TEST(CapturePcmSink, StereoAtAnotherRateIsConverted) {
  SinkFixture f(44100);
  const auto mono = signals::sine(300, 44100, 44100, 0.2);
  std::vector<float> stereo;
  for (float v : mono) {
    stereo.insert(stereo.end(), {v, v});
  }
  // 882 interleaved values are 441 stereo frames, or 10 ms, so no frame is split between two
  // calls.
  for (std::size_t at = 0; at < stereo.size(); at += 882) {
    f.sink->push_interleaved(std::span(stereo).subspan(at, std::min<std::size_t>(882, stereo.size() - at)), 2);
  }
  f.sink->finish();
  std::size_t total = 0;
  for (const auto& chunk : drain(f.chunk_receiver)) {
    total += chunk.size();
  }
  EXPECT_NEAR(static_cast<double>(total), 24000.0, 2.0);
}

TEST(CapturePcmSink, ChunksCarryTheChainsOutputInOrder) {
  // The same stages run by hand on the same stereo 44.1 kHz input give the same samples.
  const auto left = signals::sine(700, 44100, 44100, 0.3);
  // The channels differ, so a sink that read only one of them would not match.
  const auto right = signals::white_noise(44100, 0.1);
  std::vector<float> stereo;
  for (std::size_t i = 0; i < left.size(); ++i) {
    stereo.insert(stereo.end(), {left[i], right[i]});
  }

  SinkFixture f(44100);
  audio_processing::SpeechDynamicsProcessor dynamics(44100, FakeSuppressor::constant(1.0f));
  audio_processing::StreamingMonoResampler to_24k(48000, 24000);
  std::vector<std::int16_t> expected;
  auto expect_from = [&](const std::vector<float>& processed) {
    audio_processing::append_pcm16(to_24k.process(processed), expected);
  };
  for (std::size_t at = 0; at < stereo.size(); at += 1764) {
    const auto block = std::span(stereo).subspan(at, std::min<std::size_t>(1764, stereo.size() - at));
    f.sink->push_interleaved(block, 2);
    expect_from(dynamics.process_48khz(dynamics.input_resampler().process(audio_processing::downmix_interleaved_to_mono(block, 2))));
  }
  f.sink->finish();
  // The order matters: the tail released by the dynamics stage still has to pass through to_24k,
  // so that resampler is finished last.
  expect_from(dynamics.finish());
  audio_processing::append_pcm16(to_24k.finish(), expected);

  std::vector<std::int16_t> sent;
  for (const auto& chunk : drain(f.chunk_receiver)) {
    sent.insert(sent.end(), chunk.begin(), chunk.end());
  }
  EXPECT_EQ(sent, expected);
  // Two silent outputs would also be equal, so the peak, in 16-bit units, shows that signal got
  // through.
  EXPECT_GT(signals::peak(std::vector<float>(sent.begin(), sent.end())), 1000.0) << "speech passes the open gate";
}

TEST(CapturePcmSink, LevelsAtMostEveryFiftyMilliseconds) {
  SinkFixture f;
  const auto block = signals::sine(1000, 48000, 960, 0.5);
  f.sink->push_interleaved(block, 1);
  EXPECT_EQ(drain(f.level_receiver).size(), 1u) << "the first call reports at once";
  f.clock.advance(30ms);
  f.sink->push_interleaved(block, 1);
  EXPECT_TRUE(drain(f.level_receiver).empty()) << "30 ms later: nothing";
  // Exactly 50 ms have now passed since the first report, so the limit itself already counts as
  // due.
  f.clock.advance(20ms);
  f.sink->push_interleaved(block, 1);
  EXPECT_EQ(drain(f.level_receiver).size(), 1u) << "50 ms after the last report";
  // Counted from the report at 50 ms, this call comes at 99 ms and falls one millisecond short.
  f.clock.advance(49ms);
  f.sink->push_interleaved(block, 1);
  EXPECT_TRUE(drain(f.level_receiver).empty());
}

TEST(CapturePcmSink, LevelCoversOnlyThisCallsProcessedBlock) {
  SinkFixture f;
  // 479 samples make no whole frame: the reading is 0 even though audio is flowing.
  f.sink->push_interleaved(signals::sine(1000, 48000, 479, 0.5), 1);
  auto first = drain(f.level_receiver);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0], 0.0f);

  f.clock.advance(50ms);
  // The 479 samples held back plus 4800 make 5279: ten whole frames, again with 479 left over.
  f.sink->push_interleaved(signals::sine(1000, 48000, 4800, 0.5), 1);
  auto second = drain(f.level_receiver);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_GT(second[0], 0.5f);
}

TEST(CapturePcmSink, BlockShorterThanItsChannelsStillReportsALevel) {
  SinkFixture f;
  // One sample cannot fill a stereo frame, so the downmix is empty, and the level of an empty
  // block is 0.
  f.sink->push_interleaved(std::vector<float>{0.5f}, 2);
  EXPECT_EQ(drain(f.level_receiver), std::vector<float>{0.0f});
  EXPECT_TRUE(drain(f.chunk_receiver).empty());
}

TEST(CapturePcmSink, FullChannelDropsChunksSilently) {
  SinkFixture f;
  const auto second = signals::sine(440, 48000, 48000, 0.2);
  // Nothing is read until all three seconds are in: the 11 chunks that do not fit have to be
  // dropped, not waited for.
  for (int s = 0; s < 3; ++s) {  // 75 chunks into 64 slots
    f.sink->push_interleaved(second, 1);
  }
  EXPECT_EQ(f.chunk_receiver.size(), 64u);
  EXPECT_EQ(drain(f.chunk_receiver).size(), 64u);
  f.sink->push_interleaved(second, 1);
  EXPECT_EQ(drain(f.chunk_receiver).size(), 25u) << "room again once the session has read";
}

// A gone receiver loses its own items only: the other one still gets all of its.
TEST(CapturePcmSink, GoneReceiversCostOnlyTheirItems) {
  struct Row {
    const char* gone;
    bool chunks_gone;
  };
  for (const Row row : {Row{"levels", false}, Row{"chunks", true}}) {
    SCOPED_TRACE(row.gone);
    SinkFixture f;
    if (row.chunks_gone)
      f.chunk_receiver.close();
    else
      f.level_receiver.close();
    const auto block = signals::sine(440, 48000, 4800, 0.2);
    for (int i = 0; i < 10; ++i) {  // one second in 100 ms blocks, a level due for each
      f.sink->push_interleaved(block, 1);
      f.clock.advance(100ms);
    }
    f.sink->finish();
    if (row.chunks_gone)
      EXPECT_EQ(drain(f.level_receiver).size(), 10u);
    else
      EXPECT_EQ(chunk_sizes(drain(f.chunk_receiver)), std::vector<std::size_t>(25, 960));
  }
}

TEST(CapturePcmSink, DroppingTheSinkClosesBothChannels) {
  SinkFixture f;
  f.sink->push_interleaved(signals::sine(440, 48000, 4800, 0.2), 1);
  // Only the senders go away; items already queued stay readable, which is why each queue is
  // drained before is_closed() is expected.
  f.sink.reset();
  EXPECT_FALSE(drain(f.chunk_receiver).empty());
  EXPECT_TRUE(f.chunk_receiver.try_receive().is_closed());
  EXPECT_EQ(drain(f.level_receiver).size(), 1u);
  EXPECT_TRUE(f.level_receiver.try_receive().is_closed());
}

TEST(CapturePcmSink, RealSuppressorSinkStarts) {
  auto chunks = common::make_queue<Pcm16Chunk>(64);
  auto levels = common::make_unbounded_queue<float>();
  auto sink = CapturePcmSink::create(48000, std::move(chunks.sender), std::move(levels.sender));
  ASSERT_TRUE(sink.has_value()) << sink.error();
  sink->push_interleaved(signals::white_noise(9600, 0.1), 1);
  sink->finish();
  // 9600 samples halve to 4800, which is five chunks. Only sizes are compared, as the real
  // suppressor's samples cannot be worked out by hand.
  EXPECT_EQ(chunk_sizes(drain(chunks.receiver)), (std::vector<std::size_t>(5, 960)));
}

}  // namespace
