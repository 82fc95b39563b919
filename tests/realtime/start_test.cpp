// A start that a stop supersedes while one of its steps runs: it goes no further than that step,
// and undoes what it built before it answers (success, silently).
#include "realtime/manager.hpp"

#include "fake_provider/fake_provider.hpp"
#include "fake_provider/loopback_network.hpp"
#include "realtime/key_source.hpp"
#include "test_support/fake_audio_backend.hpp"
#include "test_support/recording_sink.hpp"
#include "test_support/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>

namespace realtime {
namespace {

using namespace std::chrono_literals;
using test_support::FakeProvider;
using test_support::FakeProviderOptions;
using test_support::status_json;
using test_support::TestCertificate;

constexpr auto mic = RealtimeChannel::microphone;

// Stops the channel from inside the key read, once, when asked to.
class StoppingKeys final : public OpenAiKeySource {
public:
  common::Awaitable<std::expected<std::string, std::string>> read_openai_api_key() override {
    ++reads;
    if (auto* manager = std::exchange(stop_during_read, nullptr)) co_await manager->stop(mic);
    co_return std::string("sk-test-key");
  }
  RealtimeManager* stop_during_read = nullptr;
  std::atomic<int> reads{0};
};

// Counts the connects that got as far as resolving the provider's name.
boost::asio::awaitable<std::expected<std::vector<std::string>, std::string>> loopback(
    std::atomic<int>* resolves, std::string, std::uint16_t) {
  ++*resolves;
  co_return std::vector<std::string>{"127.0.0.1"};
}

class SupersededStart : public ::testing::Test {
protected:
  static void SetUpTestSuite() { certificate_ = new TestCertificate(TestCertificate::make()); }
  static void TearDownTestSuite() { delete certificate_; }

  SupersededStart() : runtime_(2) {}
  ~SupersededStart() override { runtime_.stop(); }

  void open(FakeProviderOptions options = {}) {
    provider_.emplace(*certificate_, std::move(options));
    Timings timings;
    timings.graceful_close = 1s;
    ProviderNetwork network{.resolve = [this](std::string host, std::uint16_t port) {
                              return loopback(&resolves_, std::move(host), port);
                            },
                            .ca_file = certificate_->cert_file()};
    manager_.emplace(RealtimeServices{sink_, keys_, audio_, registry_, test_support::local_endpoint(provider_->port()),
                                      std::move(network), timings});
  }

  static RealtimeStartRequest request() {
    return {.channel = mic, .mode = RealtimeMode::translate, .playback_enabled = true,
            .playback_volume_db = -6, .input_device_id = std::nullopt,
            .output_device_id = std::string("speakers"), .target_language = std::string("DE")};
  }
  std::expected<void, std::string> start() {
    return ::test_support::run(runtime_.executor(), manager_->start(request()));
  }
  // For the audio fakes, which run on the blocking pool.
  void stop_now() { ::test_support::run(runtime_.executor(), manager_->stop(mic)); }

  void expect_silent_success(const std::expected<void, std::string>& started) {
    EXPECT_TRUE(started) << "a superseded start answers success";
    EXPECT_EQ(sink_.payloads(), (std::vector<std::string>{status_json("microphone", "starting"),
                                                          status_json("microphone", "stopping"),
                                                          status_json("microphone", "idle")}));
    EXPECT_FALSE(manager_->registry().has_session(mic));
    EXPECT_FALSE(manager_->registry().route(mic));
  }

  static TestCertificate* certificate_;
  test_support::RecordingSink sink_;
  StoppingKeys keys_;
  test_support::FakeAudioBackend audio_;
  std::atomic<int> resolves_{0};
  std::optional<FakeProvider> provider_;
  SessionRegistry registry_;
  std::optional<RealtimeManager> manager_;
  // Last, so it goes first: session tasks still shutting down never outlive what they use.
  common::Runtime runtime_;
};

TestCertificate* SupersededStart::certificate_ = nullptr;

// The older session of the channel is stopped first; a stop that comes while it winds down
// (the provider leaves its close unanswered) ends the newer start before it reads the key.
TEST_F(SupersededStart, WhileTheOlderSessionStopsItReadsNoKey) {
  open({.on_session_close = FakeProviderOptions::OnSessionClose::ignore});
  ASSERT_TRUE(start());
  auto newer = ::test_support::start(runtime_.executor(), manager_->start(request()));
  for (;;) {
    auto frame = provider_->next_client_frame(5s);
    ASSERT_TRUE(frame) << "the older session never closed";
    if (frame->data.find("session.close") != std::string::npos) break;
  }
  sink_.clear();
  ::test_support::run(runtime_.executor(), manager_->stop(mic));
  EXPECT_TRUE(::test_support::finish(std::move(newer))) << "a superseded start answers success";
  EXPECT_EQ(keys_.reads, 1) << "only the older start read the key";
  EXPECT_FALSE(manager_->registry().has_session(mic));
  EXPECT_FALSE(manager_->registry().route(mic));
}

TEST_F(SupersededStart, DuringTheKeyReadItNeverConnects) {
  open();
  keys_.stop_during_read = &*manager_;
  expect_silent_success(start());
  EXPECT_EQ(resolves_, 0);
  EXPECT_EQ(audio_.playback_starts, 0);
}

TEST_F(SupersededStart, DuringThePlaybackStartItStartsNoCaptureAndClosesTheStream) {
  open();
  audio_.while_playback_starts = [this] { stop_now(); };
  expect_silent_success(start());
  EXPECT_EQ(audio_.line->starts, 0);
  EXPECT_TRUE(audio_.playback->stopped);
  auto close = provider_->wait_client_close(5s);
  ASSERT_TRUE(close) << "the stream ends with a Close frame";
  EXPECT_FALSE(close->code);
}

// The capture's stop is slow, so only a start that undoes before it answers has it stopped by
// then. It undoes in the reverse order of its steps: capture, playback, then the stream.
TEST_F(SupersededStart, DuringTheCaptureStartItStopsEverythingBeforeItAnswersInReverseOrder) {
  open();
  audio_.capture_stop_delay = 200ms;
  audio_.while_capture_starts = [this] { stop_now(); };
  expect_silent_success(start());
  EXPECT_EQ(audio_.line->starts, 1);
  EXPECT_FALSE(audio_.line->running);
  EXPECT_TRUE(audio_.playback->stopped);
  auto close = provider_->wait_client_close(5s);
  ASSERT_TRUE(close) << "the stream ends with a Close frame";
  std::scoped_lock lock(audio_.line->mutex, audio_.playback->mutex);
  EXPECT_LT(audio_.line->stopped_at, audio_.playback->stopped_at) << "capture stopped before playback";
  EXPECT_LT(audio_.playback->stopped_at, close->at) << "playback stopped before the stream was closed";
}

// The same start, not superseded, goes the whole way: the counts above mean what they say.
TEST_F(SupersededStart, UnsupersededItConnectsAndRuns) {
  open();
  ASSERT_TRUE(start());
  EXPECT_EQ(resolves_, 1);
  EXPECT_EQ(audio_.line->starts, 1);
  EXPECT_TRUE(audio_.line->running);
  EXPECT_TRUE(manager_->registry().has_session(mic));
  ::test_support::run(runtime_.executor(), manager_->stop_all());
}

} // namespace
} // namespace realtime
