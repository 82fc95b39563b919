// The device audio backend on a private sound server with null sinks: playback refusals as the
// session sees them, and a whole session whose capture runs on the real microphone chain.
#include "realtime/device_audio_backend.hpp"
#include "realtime/key_source.hpp"
#include "realtime/manager.hpp"

#include "test_support/runtime.hpp"
#include "fake_provider/fake_provider.hpp"
#include "fake_provider/loopback_network.hpp"
#include "test_support/recording_sink.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace realtime {
namespace {

using namespace std::chrono_literals;
using test_support::status_json;

// Tells the two kinds of refusal apart: a full queue is worth another try later, while a malformed
// chunk is not.
TEST(DevicePlayback, AFullQueueIsATransientRefusal) {
  DeviceAudioBackend audio;
  auto playback = audio.start_playback(std::nullopt, 0);
  ASSERT_TRUE(playback) << playback.error();
  std::vector<std::uint8_t> chunk(kMaxPlaybackChunkBytes, 0);
  std::optional<Playback::PushRefused> refused;
  // Pushing largest-size chunks without pause outruns playback, so the queue fills. The loop ends
  // at the first refusal; 2000 tries only keep an unbounded queue from looping forever.
  for (int i = 0; i < 2000 && !refused; ++i) {
    auto pushed = (*playback)->push_pcm16(chunk);
    if (!pushed) refused = pushed.error();
  }
  // This has to be an ASSERT, because the lines below dereference the optional.
  ASSERT_TRUE(refused) << "the queue holds a bounded number of chunks";
  EXPECT_TRUE(refused->queue_full);
  EXPECT_EQ(refused->message, "Audio playback queue is full");

  // Three bytes cannot be whole 16-bit samples: one sample and half of another. Coming right after
  // a full queue, the refusal must still report the bad shape and not queue_full.
  auto odd = (*playback)->push_pcm16(std::vector<std::uint8_t>{1, 2, 3});
  ASSERT_FALSE(odd);
  EXPECT_FALSE(odd.error().queue_full) << "a malformed chunk ends the session";
  (*playback)->set_volume_db(-12);
  (*playback)->set_volume_db(100); // out of range: ignored, never a crash
  EXPECT_TRUE((*playback)->stop());
}

// An unknown device id is reported by start_playback itself; there is no fallback to the default
// output and no wait for the first push.
TEST(DevicePlayback, AMissingDeviceFailsToStart) {
  DeviceAudioBackend audio;
  auto playback = audio.start_playback(std::string("no-such-device"), 0);
  EXPECT_FALSE(playback);
}

class FixedKey final : public OpenAiKeySource {
public:
  // There is nothing to await here, so the coroutine finishes with the key as soon as it is
  // resumed.
  common::Awaitable<std::expected<std::string, std::string>> read_openai_api_key() override {
    co_return std::string("sk-test");
  }
};

TEST(DeviceSession, MicrophoneAudioReachesTheProvider) {
  auto certificate = test_support::TestCertificate::make();
  test_support::FakeProvider provider(certificate);
  test_support::RecordingSink sink;
  FixedKey keys;
  DeviceAudioBackend audio;
  Timings timings;
  // Set before the timings are handed to the manager below, like everything else the session uses.
  timings.graceful_close = 1s;
  SessionRegistry channels;
  RealtimeManager manager(RealtimeServices{sink, keys, audio, channels,
                                           realtime::test_support::local_endpoint(provider.port()),
                                           realtime::test_support::loopback_network(certificate),
                                           timings});
  // Declared last, so it is destroyed first, before the manager, sink, backend and provider that
  // session tasks may still use.
  common::Runtime runtime(2);

  auto started = ::test_support::run(
      runtime.executor(),
      manager.start({.channel = RealtimeChannel::microphone, .mode = RealtimeMode::translate,
                     .playback_enabled = true, .playback_volume_db = -6, .input_device_id = std::nullopt,
                     .output_device_id = std::nullopt, .target_language = std::string("de")}));
  ASSERT_TRUE(started) << started.error();
  // The null sink's monitor delivers silence at the device rate: chunks flow all the same.
  EXPECT_TRUE(::test_support::eventually([&] { return provider.appends_received() >= 5; }));
  // The payload decodes to the two samples 1 and -1, enough to send provider audio down the real
  // playback path.
  provider.send_text(R"({"type":"session.output_audio.delta","delta":"AQD//w=="})");

  // Drops what the start emitted, so the checks below cover only payloads from here on.
  sink.clear();
  ::test_support::run(runtime.executor(), manager.stop(RealtimeChannel::microphone));
  // The stop has been awaited to its end, so idle must already be the last payload.
  EXPECT_EQ(sink.payloads().back(), status_json("microphone", "idle"));
  // The search includes the quotes, so it matches error as a JSON value or key, not the word
  // inside a longer text.
  for (const auto& payload : sink.payloads())
    EXPECT_EQ(payload.find("\"error\""), std::string::npos) << payload;
  runtime.stop();
}

} // namespace
} // namespace realtime
