// A running session's audio sends against a recording stream: once a stop has been asked for,
// no captured audio goes out, also what was captured and queued before it.
#include "realtime/session.hpp"

#include "common/base64.hpp"
#include "test_support/fake_audio_backend.hpp"
#include "test_support/recording_sink.hpp"
#include "test_support/runtime.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <future>
#include <mutex>
#include <vector>

namespace realtime {
namespace {

using namespace std::chrono_literals;

// Every text a session sent, kept beyond the stream, which the session's end destroys.
class SentTexts {
public:
  void add(std::string text) {
    std::lock_guard lock(mutex_);
    texts_.push_back(std::move(text));
  }
  std::vector<std::string> all() const {
    std::lock_guard lock(mutex_);
    return texts_;
  }

private:
  mutable std::mutex mutex_;
  std::vector<std::string> texts_;
};

// Records every text the session sends and has nothing to read; the stop's own frame (commit
// or close) ends its reads, as a provider closing after it would.
class RecordingStream final : public ProviderStream {
public:
  explicit RecordingStream(std::shared_ptr<SentTexts> sent) : sent_(std::move(sent)) {
    auto ends = common::make_queue<int>(1);
    reads_open_ = std::move(ends.sender);
    reads_ = std::move(ends.receiver);
  }
  boost::asio::awaitable<ProviderRead> read() override {
    auto nothing = co_await reads_.async_receive();
    (void)nothing;
    co_return ProviderRead::ended();
  }
  boost::asio::awaitable<SendOutcome> send_text(std::string text, SendLimits) override {
    const bool stop_frame = text.find("commit") != std::string::npos || text.find("close") != std::string::npos;
    sent_->add(std::move(text));
    if (stop_frame) end_reads();
    co_return SendOutcome{};
  }
  boost::asio::awaitable<void> close(std::chrono::milliseconds) override {
    end_reads();
    co_return;
  }
  boost::asio::awaitable<void> abort() override {
    end_reads();
    co_return;
  }

private:
  void end_reads() {
    std::lock_guard lock(mutex_);
    reads_open_ = {};
  }

  std::shared_ptr<SentTexts> sent_;
  std::mutex mutex_;
  common::Sender<int> reads_open_;
  common::Receiver<int> reads_;
};

// The test feeds the chunks itself; a session reads them only while it has a capture.
class FedCapture final : public Capture {
public:
  std::expected<void, std::string> stop() override { return {}; }
};

class Host final : public SessionHost {
public:
  const Timings& timings() const override { return timings_; }
  AudioBackend& audio() override { return audio_; }
  void finish_session(RealtimeChannel, std::uint64_t, const std::optional<std::string>& failure,
                      bool stop_requested) override {
    failure_ = failure;
    stop_requested_ = stop_requested;
  }

  std::optional<std::string> failure_;
  bool stop_requested_ = false;

private:
  Timings timings_;
  test_support::FakeAudioBackend audio_;
};

// The number a chunk carries in every sample, read back from an append.
PcmChunk numbered_chunk(int number) { return PcmChunk(960, static_cast<std::int16_t>(number)); }

std::vector<int> appended_numbers(const std::vector<std::string>& sent) {
  std::vector<int> numbers;
  for (const auto& text : sent) {
    auto event = nlohmann::json::parse(text, nullptr, false);
    if (!event.is_object() || event.value("type", "").find("append") == std::string::npos) continue;
    auto bytes = common::base64::decode(event.value("audio", ""));
    if (bytes && bytes->size() >= 2) numbers.push_back(static_cast<std::int16_t>((*bytes)[0] | ((*bytes)[1] << 8)));
  }
  return numbers;
}

TEST(SessionAudio, NoAudioIsSentOnceAStopHasBeenAskedFor) {
  Host host;
  test_support::RecordingSink sink;
  common::Runtime runtime(2); // last, so it goes first
  auto provider = std::make_shared<SentTexts>();
  auto stream = std::make_unique<RecordingStream>(provider);
  // One slot: the session has handled chunk n once chunk n + 2 finds room.
  auto chunks = common::make_queue<PcmChunk>(1);
  auto levels = common::make_unbounded_queue<float>();
  auto commands = common::make_queue<SessionCommand>(kSessionCommandCapacity);
  auto control = std::make_shared<SessionControl>(sink);

  SessionParts parts;
  parts.control = control;
  parts.link = std::make_unique<ProviderLink>(std::move(stream), runtime.make_strand());
  parts.capture = std::make_unique<FedCapture>();
  parts.chunks = std::move(chunks.receiver);
  parts.levels = std::move(levels.receiver);
  parts.commands = std::move(commands.receiver);
  auto push = [&](int number) {
    return ::test_support::eventually([&] { return chunks.sender.try_send(numbered_chunk(number)) == common::SendResult::sent; });
  };
  ASSERT_TRUE(push(1));
  auto session = ::test_support::start(runtime.make_strand(), run_session(host, std::move(parts)));
  ASSERT_TRUE(::test_support::eventually([&] { return appended_numbers(provider->all()).size() == 1; }))
      << "audio flows while no stop is asked for";

  control->request_stop();
  for (int number = 2; number <= 6; ++number) ASSERT_TRUE(push(number));
  auto reply = common::make_oneshot<common::Unit>();
  ASSERT_EQ(commands.sender.try_send(SessionCommand{StopCommand{std::move(reply.sender)}}), common::SendResult::sent);
  ::test_support::finish(std::move(session));

  EXPECT_EQ(appended_numbers(provider->all()), std::vector<int>{1}) << "chunks 2 to 5 were handled after the stop was asked for";
  ASSERT_FALSE(provider->all().empty());
  EXPECT_EQ(provider->all().back(), R"({"type":"input_audio_buffer.commit"})") << "the stop itself still goes out";
  EXPECT_FALSE(host.failure_);
  EXPECT_TRUE(host.stop_requested_);
}

} // namespace
} // namespace realtime
