// Starting, running and stopping whole sessions against the fake provider, with fake audio.
#include "realtime/manager.hpp"

#include "common/base64.hpp"
#include "common/event_backlog.hpp"
#include "test_support/runtime.hpp"
#include "test_support/fake_audio_backend.hpp"
#include "fake_provider/fake_provider.hpp"
#include "fake_provider/loopback_network.hpp"
#include "realtime/audio_backend.hpp"
#include "realtime/key_source.hpp"
#include "realtime/session.hpp"
#include "test_support/recording_sink.hpp"
#include "char_escapes.hpp"
#include "client_socket.hpp"

#include <gtest/gtest.h>

#include <iostream>

#include <stdexcept>
#include <nlohmann/json.hpp>

#include <cctype>
#include <cmath>
#include <map>
#include <cstdio>
#include <thread>

namespace realtime {
namespace {

using namespace std::chrono_literals;
using test_support::ClientClose;
using test_support::FakeProvider;
using test_support::FakeProviderOptions;
using test_support::status_json;
using test_support::TestCertificate;

class FakeKeys final : public OpenAiKeySource {
public:
  std::expected<std::string, std::string> answer = std::string("sk-test-key");
  common::Awaitable<std::expected<std::string, std::string>> read_openai_api_key() override {
    co_return answer;
  }
};

using FakeAudio = test_support::FakeAudioBackend;

// The window as a session sees it: every emission is recorded, and its backlog is full while
// the test holds it so, which keeps the session from reading the provider.
class HeldWindow final : public common::EventSink {
public:
  explicit HeldWindow(test_support::RecordingSink& record) : record_(record) {}
  void emit_to(std::string_view window, std::string_view event, std::string payload) override {
    record_.emit_to(window, event, std::move(payload));
  }
  void emit_all(std::string_view event, std::string payload) override {
    record_.emit_all(event, std::move(payload));
  }
  std::shared_ptr<common::EventBacklog> backlog(std::string_view) override { return backlog_; }

  void hold() { backlog_->add(0); }
  void make_room() { backlog_->remove(0); }

private:
  test_support::RecordingSink& record_;
  // Full at one event: each hold is one.
  std::shared_ptr<common::EventBacklog> backlog_ =
      std::make_shared<common::EventBacklog>(common::BacklogBounds{.events = 1, .bytes = 1 << 30});
};

class Session : public ::testing::Test {
protected:
  static void SetUpTestSuite() { certificate_ = new TestCertificate(TestCertificate::make()); }
  static void TearDownTestSuite() { delete certificate_; }

  Session() : runtime_(2) {}
  ~Session() override { runtime_.stop(); }

  void open(FakeProviderOptions options = {}) {
    provider_.emplace(*certificate_, std::move(options));
    timings_.graceful_close = 1s;
    manager_.emplace(RealtimeServices{window_, keys_, audio_, registry_, test_support::local_endpoint(provider_->port()),
                                      test_support::loopback_network(*certificate_), timings_});
  }

  RealtimeStartRequest request(RealtimeMode mode, bool playback = true,
                               RealtimeChannel channel = RealtimeChannel::microphone) {
    return {.channel = channel, .mode = mode, .playback_enabled = playback,
            .playback_volume_db = -6, .input_device_id = std::nullopt,
            .output_device_id = std::string("speakers"), .target_language = std::string("DE")};
  }

  template <class T> T run(common::Awaitable<T> task) {
    return ::test_support::run(runtime_.executor(), std::move(task));
  }

  // The type of the next client frame that is not an audio append.
  std::string next_client_type() {
    for (;;) {
      auto frame = provider_->next_client_frame(5s);
      if (!frame) return "<none>";
      auto type = nlohmann::json::parse(frame->data).value("type", "");
      if (type.find("append") == std::string::npos) return type;
    }
  }

  static TestCertificate* certificate_;
  test_support::RecordingSink sink_;
  HeldWindow window_{sink_};
  FakeKeys keys_;
  FakeAudio audio_;
  Timings timings_;
  std::optional<FakeProvider> provider_;
  SessionRegistry registry_;
  std::optional<RealtimeManager> manager_;
  // Last, so it goes first: session tasks still shutting down never outlive what they use.
  common::Runtime runtime_;
};

TestCertificate* Session::certificate_ = nullptr;
const std::string kMicStarting = status_json("microphone", "starting");
const std::string kMicListening = status_json("microphone", "listening");
const std::string kMicStopping = status_json("microphone", "stopping");
const std::string kMicIdle = status_json("microphone", "idle");

TEST_F(Session, TranslateRoundTrip) {
  open();
  auto started = run(manager_->start(request(RealtimeMode::translate)));
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ(sink_.payloads(), (std::vector<std::string>{kMicStarting, kMicListening}));
  auto update = provider_->next_client_frame(2s);
  ASSERT_TRUE(update);
  EXPECT_EQ(update->data, R"({"session":{"audio":{"output":{"language":"de"}}},"type":"session.update"})");

  ASSERT_EQ(audio_.line->push({1, -1}), common::SendResult::sent);
  auto append = provider_->next_client_frame(2s);
  ASSERT_TRUE(append);
  EXPECT_EQ(append->data, R"({"audio":"AQD//w==","type":"session.input_audio_buffer.append"})");

  provider_->send_text(R"({"type":"session.input_transcript.delta","item_id":"A","delta":"hal"})");
  provider_->send_text(R"({"type":"session.output_audio.delta","delta":"AQD//w=="})");
  ASSERT_TRUE(sink_.wait_for_count(3, 5s));
  EXPECT_EQ(sink_.payloads()[2],
            R"({"channel":"microphone","kind":"input_transcript_delta","segmentId":"A","delta":"hal"})");
  ASSERT_TRUE(::test_support::eventually([&] {
    std::lock_guard lock(audio_.playback->mutex);
    return audio_.playback->chunks.size() == 1;
  }));

  sink_.clear();
  run(manager_->stop(RealtimeChannel::microphone));
  EXPECT_EQ(next_client_type(), "session.close");
  EXPECT_EQ(sink_.payloads(), (std::vector<std::string>{kMicStopping, kMicStopping, kMicIdle}));
  auto close = provider_->wait_client_close(5s);
  ASSERT_TRUE(close);
  EXPECT_FALSE(close->code);
  EXPECT_FALSE(audio_.line->running);
  EXPECT_TRUE(audio_.playback->stopped);
  EXPECT_FALSE(manager_->registry().route(RealtimeChannel::microphone));
}

TEST_F(Session, TranscribeStopDrainsTheFinalTranscriptBeforeIdle) {
  open({.commit_transcript = "last words"});
  ASSERT_TRUE(run(manager_->start(request(RealtimeMode::transcribe))));
  EXPECT_EQ(audio_.playback_starts, 0) << "transcribe mode never plays";
  sink_.clear();
  run(manager_->stop(RealtimeChannel::microphone));
  auto payloads = sink_.payloads();
  ASSERT_EQ(payloads.size(), 4u);
  EXPECT_EQ(payloads[1], kMicStopping);
  EXPECT_EQ(payloads[2],
            R"({"channel":"microphone","kind":"input_transcript_completed","segmentId":"item-commit","text":"last words"})");
  EXPECT_EQ(payloads[3], kMicIdle);
}

// The provider sends its last transcript and ends the connection just as the user stops: the
// link has read both before the session takes the Stop, so the close or commit cannot be sent,
// and the transcript still reaches the window before "idle". The window is held full until the
// session has taken the Stop, so it cannot have handled the transcript before.
TEST_F(Session, AStopAsTheProviderEndsTheConnectionStillShowsTheLastTranscript) {
  struct Case {
    const char* what;
    RealtimeMode mode;
    void (FakeProvider::*end)();
    const char* type;
    const char* kind;
  };
  const char* input = "conversation.item.input_audio_transcription.completed";
  const char* output = "session.output_transcript.completed";
  const Case cases[] = {
      {"transcribe, Close", RealtimeMode::transcribe, &FakeProvider::send_close, input, "input_transcript_completed"},
      {"transcribe, FIN", RealtimeMode::transcribe, &FakeProvider::end_sending, input, "input_transcript_completed"},
      {"translate, Close", RealtimeMode::translate, &FakeProvider::send_close, output, "output_transcript_completed"},
      {"translate, FIN", RealtimeMode::translate, &FakeProvider::end_sending, output, "output_transcript_completed"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.what);
    open({.answer_commit = false, .on_session_close = FakeProviderOptions::OnSessionClose::ignore});
    ASSERT_TRUE(run(manager_->start(request(row.mode, false))));
    ASSERT_EQ(next_client_type(), "session.update");
    window_.hold();
    sink_.clear();
    provider_->send_text(nlohmann::json{{"type", row.type}, {"item_id", "last"}, {"transcript", "last words"}}.dump());
    ((*provider_).*row.end)();
    // The client has taken the end in: it answered the Close, or let go of the connection.
    ASSERT_TRUE(provider_->wait_disconnected(5s));
    auto stopping = ::test_support::start(runtime_.executor(), manager_->stop(RealtimeChannel::microphone));
    ASSERT_TRUE(sink_.wait_for_count(2, 5s)) << "the session's own stopping: it has taken the Stop";
    window_.make_room();
    ::test_support::finish(std::move(stopping));
    EXPECT_EQ(sink_.payloads(),
              (std::vector<std::string>{
                  kMicStopping, kMicStopping,
                  std::string(R"({"channel":"microphone","kind":")") + row.kind +
                      R"(","segmentId":"last","text":"last words"})",
                  kMicIdle}));
  }
}

// What a failed start leaves of its stream: a failed setup or playback start drops it without a
// Close frame; a failed capture start closes it with one, once playback has stopped.
enum class StreamEnd { never_opened, dropped, closed };

TEST_F(Session, StartFailures) {
  struct Case {
    const char* what;
    FakeProviderOptions options;
    std::optional<std::string> key_error;
    std::optional<std::string> playback_error;
    std::optional<std::string> capture_error;
    std::string text;
    StreamEnd stream;
  };
  const Case cases[] = {
      {"no key", {}, "OpenAI API key is not configured", {}, {}, "OpenAI API key is not configured",
       StreamEnd::never_opened},
      {"401", {.upgrade_status = 401}, {}, {}, {}, "OpenAI API key is invalid or cannot access Realtime",
       StreamEnd::never_opened},
      {"no session.created", {.send_session_created = false}, {}, {}, {},
       "OpenAI did not confirm session.created", StreamEnd::dropped},
      {"no session.updated", {.answer_session_update = false}, {}, {}, {},
       "OpenAI did not confirm session.updated", StreamEnd::dropped},
      {"playback cannot start", {}, {}, "No default audio output is available", {},
       "No default audio output is available", StreamEnd::dropped},
      {"capture cannot start", {}, {}, {}, "No default audio input is available",
       "No default audio input is available", StreamEnd::closed},
  };
  for (const auto& row : cases) {
    sink_.clear();
    timings_.setup_event = 300ms;
    keys_.answer = row.key_error ? std::expected<std::string, std::string>(std::unexpected(*row.key_error))
                                 : std::expected<std::string, std::string>("sk-test-key");
    audio_.playback_error = row.playback_error;
    audio_.capture_error = row.capture_error;
    open(row.options);
    auto started = run(manager_->start(request(RealtimeMode::translate)));
    EXPECT_FALSE(started) << row.what;
    if (started) continue;
    EXPECT_EQ(started.error(), row.text) << row.what;
    EXPECT_EQ(sink_.payloads(),
              (std::vector<std::string>{
                  kMicStarting, R"({"channel":"microphone","kind":"error","status":"error","message":")" +
                                    row.text + "\"}"}))
        << row.what;
    EXPECT_FALSE(manager_->registry().route(RealtimeChannel::microphone)) << row.what;
    EXPECT_EQ(audio_.line->starts, 0) << row.what << ": no capture was started";
    if (row.stream == StreamEnd::dropped) {
      EXPECT_TRUE(provider_->wait_disconnected(5s)) << row.what;
      EXPECT_FALSE(provider_->wait_client_close(0ms)) << row.what << ": dropped without a Close frame";
    } else if (row.stream == StreamEnd::closed) {
      auto close = provider_->wait_client_close(5s);
      EXPECT_TRUE(close) << row.what << ": closed with a Close frame";
      std::lock_guard lock(audio_.playback->mutex);
      EXPECT_LT(audio_.playback->stopped_at, close.value_or(ClientClose{}).at) << row.what << ": playback stopped first";
    } else {
      EXPECT_FALSE(provider_->wait_client_close(0ms)) << row.what;
    }
  }
}

// Providers quote the key they were given; what the window sees never holds it.
TEST_F(Session, AProviderErrorQuotingTheKeyReachesTheWindowMasked) {
  const std::string key = "sk-proj-abc123DEF456ghi789JKL0mnoPQRstuVWXwxyz";
  const std::string shown = "OpenAI Realtime error: Incorrect API key provided: [API key hidden].";
  const std::string quotes[] = {key, "sk-proj-********************wxyz", "sk-proj-ab...wxyz"};
  auto error_event = [](const std::string& quoted) {
    return nlohmann::json{{"type", "error"},
                          {"error", {{"message", "Incorrect API key provided: " + quoted + "."}}}}
        .dump();
  };
  for (bool during_setup : {true, false}) {
    for (const auto& quoted : quotes) {
      SCOPED_TRACE(std::string(during_setup ? "setup, " : "running, ") + quoted);
      sink_.clear();
      keys_.answer = key;
      open({.answer_session_update = !during_setup});
      auto starting = ::test_support::start(runtime_.executor(), manager_->start(request(RealtimeMode::transcribe)));
      if (during_setup) {
        EXPECT_EQ(next_client_type(), "session.update");
        provider_->send_text(error_event(quoted));
        auto started = ::test_support::finish(std::move(starting));
        EXPECT_FALSE(started);
        if (started) continue;
        EXPECT_EQ(started.error(), shown);
      } else {
        const bool started = ::test_support::finish(std::move(starting)).has_value();
        EXPECT_TRUE(started);
        if (!started) continue;
        provider_->send_text(error_event(quoted));
        EXPECT_TRUE(sink_.wait_for_count(3, 5s));
      }
      const auto payloads = sink_.payloads();
      EXPECT_FALSE(payloads.empty());
      if (payloads.empty()) continue;
      EXPECT_EQ(payloads.back(), R"({"channel":"microphone","kind":"error","status":"error","message":")" + shown + "\"}");
      for (const auto& payload : payloads) EXPECT_EQ(payload.find("wxyz"), std::string::npos) << payload;
    }
  }
}

// A provider echoing the key into transcripts, in every form it can take on the way, over Text
// and Binary frames: the window sees each transcript with the key hidden, and never the key.
TEST_F(Session, TranscriptsQuotingTheKeyInAnyFormReachTheWindowMasked) {
  const std::string key = "sk-rig/TEST_key.0123456789abcdefWXYZ";
  using realtime::test::each_char;
  std::string upper = key;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // As each stands between the quotes of the frame's JSON.
  const std::string forms[] = {
      upper,
      each_char(key, "%%%02X"),
      "sk%2Drig%2FTEST_key.0123456789abcdefWXYZ",
      each_char(key, "\\\\u%04x"), // \u escapes as text in the string
      each_char(key, "\\u%04x"),   // \u escapes of JSON
      "sk-rig\\/TEST_key.0123456789abcdefWXYZ",
      key.substr(0, 13),
      "sk-rig/\\u2026WXYZ",
  };
  keys_.answer = key;
  open();
  ASSERT_TRUE(run(manager_->start(request(RealtimeMode::transcribe))));
  sink_.clear();
  bool binary = false;
  for (const auto& form : forms) {
    auto frame = R"({"type":"conversation.item.input_audio_transcription.delta","item_id":"A","delta":"said )" + form + R"( ok"})";
    binary ? provider_->send_binary(frame) : provider_->send_text(frame);
    binary = !binary;
  }
  ASSERT_TRUE(sink_.wait_for_count(std::size(forms), 5s));
  const std::string shown =
      R"({"channel":"microphone","kind":"input_transcript_delta","segmentId":"A","delta":"said [API key hidden] ok"})";
  EXPECT_EQ(sink_.payloads(), std::vector<std::string>(std::size(forms), shown));
  run(manager_->stop(RealtimeChannel::microphone));
  std::string lower = key;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (auto payload : sink_.payloads()) {
    for (char& c : payload) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (std::size_t at = 0; at + 10 <= lower.size(); ++at)
      EXPECT_EQ(payload.find(lower.substr(at, 10)), std::string::npos) << payload;
  }
}

// The transcript rows as the page joins them: deltas appended per segment, a completion's text
// (when it has one) in their place.
std::map<std::string, std::string> joined_rows(const std::vector<std::string>& payloads) {
  std::map<std::string, std::string> rows;
  for (const auto& payload : payloads) {
    auto event = nlohmann::json::parse(payload);
    if (!event.contains("segmentId")) continue;
    auto& row = rows[event["segmentId"].get<std::string>()];
    if (event.contains("delta")) row += event["delta"].get<std::string>();
    if (event.contains("text") && !event["text"].get<std::string>().empty()) row = event["text"];
  }
  return rows;
}

// A provider echoing the key in pieces, into two transcript items at once: no row the page joins
// from the window's events ever holds ten of its characters in a row.
TEST_F(Session, AKeyEchoedInPiecesNeverShowsInAJoinedRow) {
  const std::string key = "sk-proj-abc123DEF456ghi789JKL0mnoPQRstuVWXwxyz";
  keys_.answer = key;
  open();
  ASSERT_TRUE(run(manager_->start(request(RealtimeMode::transcribe))));
  sink_.clear();
  auto delta = [](const std::string& item, const std::string& text) {
    return nlohmann::json{{"type", "conversation.item.input_audio_transcription.delta"}, {"item_id", item}, {"delta", text}}.dump();
  };
  std::vector<std::string> frames{delta("A", "my key is ")};
  // A in pieces of 9, 9, 8, 1, ... characters, B in pieces of 4 between them.
  const std::size_t sizes[] = {9, 9, 8, 1, 5, 9, 2, 3};
  for (std::size_t a = 0, b = 0, n = 0; a < key.size() || b < key.size(); ++n) {
    if (a < key.size()) frames.push_back(delta("A", key.substr(a, sizes[n % std::size(sizes)])));
    if (b < key.size()) frames.push_back(delta("B", key.substr(b, 4)));
    a += sizes[n % std::size(sizes)];
    b += 4;
  }
  frames.push_back(nlohmann::json{{"type", "conversation.item.input_audio_transcription.completed"},
                                  {"item_id", "A"}, {"transcript", "my key is " + key.substr(0, 20)}}.dump());
  frames.push_back(delta("A", key.substr(20, 9)));
  for (const auto& frame : frames) provider_->send_text(frame);
  ASSERT_TRUE(sink_.wait_for_count(frames.size(), 5s));
  std::string lower_key = key;
  for (char& c : lower_key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const auto rows = joined_rows(sink_.payloads());
  EXPECT_EQ(rows.size(), 2u);
  for (auto [segment, text] : rows) {
    EXPECT_NE(text.find(kKeyMaskText), std::string::npos) << segment << ": " << text;
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (std::size_t at = 0; at + 10 <= lower_key.size(); ++at)
      EXPECT_EQ(text.find(lower_key.substr(at, 10)), std::string::npos) << segment << ": " << text;
  }
  EXPECT_TRUE(rows.at("A").starts_with("my key is ")) << "the text around the key shows";
  run(manager_->stop(RealtimeChannel::microphone));
}

TEST_F(Session, APlaybackStartThatThrowsIsReportedAndUndone) {
  keys_.answer = std::expected<std::string, std::string>("sk-test-key");
  audio_.playback_throws = true;
  open();
  auto started = run(manager_->start(request(RealtimeMode::translate)));
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), "Audio playback worker terminated unexpectedly");
  EXPECT_EQ(sink_.payloads(),
            (std::vector<std::string>{
                kMicStarting,
                R"({"channel":"microphone","kind":"error","status":"error","message":"Audio playback worker terminated unexpectedly"})"}));
  EXPECT_FALSE(manager_->registry().route(RealtimeChannel::microphone));
  EXPECT_EQ(audio_.line->starts, 0);
}

TEST_F(Session, StopDuringTheConnectAbandonsItSilently) {
  open({.stall = FakeProviderOptions::Stall::before_http_answer});
  auto starting = ::test_support::start(runtime_.executor(), manager_->start(request(RealtimeMode::translate)));
  ASSERT_TRUE(provider_->wait_upgrade(5s));
  run(manager_->stop(RealtimeChannel::microphone));
  auto started = ::test_support::finish(std::move(starting));
  EXPECT_TRUE(started) << "a superseded start answers success";
  EXPECT_EQ(sink_.payloads(), (std::vector<std::string>{kMicStarting, kMicStopping, kMicIdle}));
}

TEST_F(Session, AProviderCloseEndsTheSessionWithItsText) {
  open();
  ASSERT_TRUE(run(manager_->start(request(RealtimeMode::translate, false))));
  provider_->send_close();
  ASSERT_TRUE(sink_.wait_for_count(3, 5s));
  EXPECT_EQ(sink_.payloads()[2],
            R"({"channel":"microphone","kind":"error","status":"error","message":"OpenAI closed the Realtime connection"})");
  EXPECT_TRUE(::test_support::eventually([&] { return !manager_->registry().has_session(RealtimeChannel::microphone); }));
  EXPECT_FALSE(manager_->registry().route(RealtimeChannel::microphone));
  EXPECT_TRUE(::test_support::eventually([&] { return !audio_.line->running; }));
}

TEST_F(Session, ANewerStartReplacesTheRunningSession) {
  open();
  ASSERT_TRUE(run(manager_->start(request(RealtimeMode::translate, false))));
  ASSERT_TRUE(run(manager_->start(request(RealtimeMode::transcribe))));
  EXPECT_EQ(sink_.payloads(), (std::vector<std::string>{kMicStarting, kMicListening, kMicStarting,
                                                        kMicStopping, kMicListening}));
  EXPECT_TRUE(manager_->registry().has_session(RealtimeChannel::microphone));
  EXPECT_EQ(manager_->registry().route(RealtimeChannel::microphone)->generation, 2u);
  run(manager_->stop_all());
}

TEST_F(Session, ARefusedRouteStopsTheChannelsSessionAndReportsTheRefusal) {
  open();
  ASSERT_TRUE(run(manager_->start(request(RealtimeMode::transcribe, false, RealtimeChannel::system))));
  sink_.clear();
  auto looped = request(RealtimeMode::translate, true, RealtimeChannel::system);
  looped.input_device_id = std::string(kMonitorPrefix) + "speakers";
  auto started = run(manager_->start(looped));
  ASSERT_FALSE(started);
  const std::string refusal =
      "System audio input and translated output must use different devices to prevent an audio loop";
  EXPECT_EQ(started.error(), refusal);
  EXPECT_EQ(sink_.payloads(),
            (std::vector<std::string>{
                status_json("system", "starting"), status_json("system", "stopping"),
                R"({"channel":"system","kind":"input_transcript_completed","segmentId":"item-commit","text":"final words"})",
                R"({"channel":"system","kind":"error","status":"error","message":")" + refusal + "\"}"}))
      << "the old session drains its last transcript; no idle comes for it";
  EXPECT_FALSE(manager_->registry().has_session(RealtimeChannel::system));
  EXPECT_FALSE(manager_->registry().route(RealtimeChannel::system));
}

// The time that spaces level events, as a script: the session reads it once as it begins and
// once per level, so each level's time is set here whatever the scheduler does. Past the end of
// the script the time stands still.
class ScriptedClock {
public:
  explicit ScriptedClock(std::vector<std::chrono::milliseconds> times) : times_(std::move(times)) {}
  LevelClock function() {
    return [this] {
      std::lock_guard lock(mutex_);
      auto at = times_.at(std::min(next_, times_.size() - 1));
      ++next_;
      return start_ + at;
    };
  }

private:
  std::mutex mutex_;
  std::vector<std::chrono::milliseconds> times_;
  std::size_t next_ = 0;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

TEST_F(Session, ChunkLimitsLevelsAndPings) {
  // One time per level pushed below.
  ScriptedClock clock({0ms, 10ms, 60ms, 110ms, 159ms, 160ms});
  timings_.level_clock = clock.function();
  open({.send_session_created = true});
  ASSERT_TRUE(run(manager_->start(request(RealtimeMode::transcribe))));
  ASSERT_TRUE(provider_->next_client_frame(5s)); // session.update
  provider_->send_ping("keep-alive");
  EXPECT_EQ(provider_->wait_pong(5s), "keep-alive") << "answered while the session is idle";

  ASSERT_EQ(audio_.line->push({}), common::SendResult::sent);
  ASSERT_EQ(audio_.line->push(PcmChunk(kMaxChunkSamples, 7)), common::SendResult::sent);
  auto big = provider_->next_client_frame(5s);
  ASSERT_TRUE(big) << "an empty chunk sends nothing, 48000 samples are sent";
  EXPECT_EQ(big->data.size(), std::string(R"({"audio":"","type":"input_audio_buffer.append"})").size() + 128000);

  sink_.clear();
  {
    std::lock_guard lock(audio_.line->mutex);
    // At 0 the first level passes; one at less than 50 ms after the last one sent is dropped.
    for (float level : {1.7f, 0.5f, std::nanf(""), 0.25f, 0.75f, -0.2f}) audio_.line->levels.try_send(level);
  }
  ASSERT_TRUE(sink_.wait_for_count(4, 5s));
  auto level = [](const char* value) { return std::string(R"({"channel":"microphone","kind":"level","level":)") + value + "}"; };
  EXPECT_EQ(sink_.payloads(), (std::vector<std::string>{level("1"), level("0"), level("0.25"), level("0")}))
      << "1.7 at 0 ms, NaN at 60, 0.25 at 110 (50 after the last sent) and -0.2 at 160 pass";

  sink_.clear();
  ASSERT_EQ(audio_.line->push(PcmChunk(kMaxChunkSamples + 1, 7)), common::SendResult::sent);
  ASSERT_TRUE(sink_.wait_for_count(1, 5s));
  EXPECT_EQ(sink_.payloads()[0],
            R"({"channel":"microphone","kind":"error","status":"error","message":"Audio capture returned an oversized chunk"})");
  EXPECT_TRUE(::test_support::eventually([&] { return !manager_->registry().has_session(RealtimeChannel::microphone); }));
}

TEST_F(Session, AnAbruptCloseEndsTheSessionAndALaterStopIsQuick) {
  open({.answer_commit = false});
  ASSERT_TRUE(run(manager_->start(request(RealtimeMode::transcribe))));
  provider_->drop_connection();
  ASSERT_TRUE(sink_.wait_for_count(3, 5s));
  EXPECT_EQ(sink_.payloads()[2],
            R"({"channel":"microphone","kind":"error","status":"error","message":"OpenAI Realtime connection closed unexpectedly"})");
  auto begin = std::chrono::steady_clock::now();
  run(manager_->stop(RealtimeChannel::microphone));
  EXPECT_LT(std::chrono::steady_clock::now() - begin, timings_.stop_reply);
  EXPECT_EQ(sink_.payloads().back(), kMicIdle);
  EXPECT_FALSE(manager_->registry().has_session(RealtimeChannel::microphone));
}

TEST_F(Session, PlaybackControlsDuringATranslateSession) {
  open();
  auto mic = RealtimeChannel::microphone;
  EXPECT_EQ(run(manager_->set_playback_enabled(mic, true)).error(), "Realtime channel is not active");
  EXPECT_EQ(run(manager_->set_playback_volume(mic, 0)).error(), "Realtime channel is not active");
  ASSERT_TRUE(run(manager_->start(request(RealtimeMode::translate, false))));
  EXPECT_EQ(audio_.playback_starts, 0);
  EXPECT_TRUE(run(manager_->set_playback_volume(mic, -3))) << "stored while not playing";
  EXPECT_EQ(run(manager_->set_playback_volume(mic, 12.5f)).error(),
            "Playback volume must be between -24 and 12 dB");
  ASSERT_TRUE(run(manager_->set_playback_enabled(mic, true)));
  EXPECT_EQ(audio_.playback_starts, 1);
  EXPECT_TRUE(manager_->registry().route(mic)->playback_enabled);
  EXPECT_TRUE(run(manager_->set_playback_enabled(mic, true))) << "already on: nothing to do";
  EXPECT_EQ(audio_.playback_starts, 1);
  ASSERT_TRUE(run(manager_->set_playback_volume(mic, 6)));
  EXPECT_EQ(audio_.playback->volumes, (std::vector<float>{6}));
  ASSERT_TRUE(run(manager_->set_playback_enabled(mic, false)));
  EXPECT_TRUE(audio_.playback->stopped);
  EXPECT_FALSE(manager_->registry().route(mic)->playback_enabled);

  audio_.playback_error = "Could not open audio output: busy";
  EXPECT_EQ(run(manager_->set_playback_enabled(mic, true)).error(), "Could not open audio output: busy");
  EXPECT_FALSE(manager_->registry().route(mic)->playback_enabled) << "the route is put back";
  run(manager_->stop_all());
}

TEST_F(Session, PlaybackCannotBeSwitchedOnInTranscribeModeOrIntoACapturedOutput) {
  open();
  ASSERT_TRUE(run(manager_->start(request(RealtimeMode::transcribe))));
  EXPECT_EQ(run(manager_->set_playback_enabled(RealtimeChannel::microphone, true)).error(),
            "Speech playback is only available for translation");
  auto system = request(RealtimeMode::translate, false, RealtimeChannel::system);
  system.input_device_id = std::string(kMonitorPrefix) + "speakers";
  ASSERT_TRUE(run(manager_->start(system)));
  EXPECT_EQ(run(manager_->set_playback_enabled(RealtimeChannel::system, true)).error(),
            "System audio input and translated output must use different devices to prevent an audio loop");
  EXPECT_FALSE(manager_->registry().route(RealtimeChannel::system)->playback_enabled);
  run(manager_->stop_all());
}

template <class F> bool within(std::chrono::milliseconds bound, F condition) {
  auto deadline = std::chrono::steady_clock::now() + bound;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// The number a chunk of the stall test carries in every sample.
PcmChunk numbered_chunk(int number) { return PcmChunk(960, static_cast<std::int16_t>(number)); }

std::optional<int> number_of_append(const std::string& frame) {
  auto event = nlohmann::json::parse(frame, nullptr, false);
  if (!event.is_object() || event.value("type", "").find("append") == std::string::npos) return std::nullopt;
  auto bytes = common::base64::decode(event.value("audio", ""));
  if (!bytes || bytes->size() < 2) return std::nullopt;
  return static_cast<std::int16_t>((*bytes)[0] | ((*bytes)[1] << 8));
}

// Pushes numbered chunks until the session has taken one (more went in than its queue holds),
// or until the capture has been stopped.
bool push_until_one_is_taken(test_support::CaptureLine& line) {
  std::size_t accepted = 0;
  return ::test_support::eventually([&] {
    for (;;) {
      auto pushed = line.push(numbered_chunk(static_cast<int>(accepted) + 1));
      if (pushed == common::SendResult::closed) return true;
      if (pushed == common::SendResult::full) return false;
      if (++accepted > kCaptureChunkCapacity) return true;
    }
  });
}

// The provider ends the connection while audio goes out: the send that the ended connection
// refuses gives way to the end, whose text the window sees. The window is held full meanwhile,
// so the session cannot read the end before it sends; and the client has taken the end in (the
// provider saw it answer the Close or let go of the connection; its kernel took the reset), so
// the send is refused.
TEST_F(Session, AConnectionThatEndsUnderAnAudioSendEndsTheSessionWithItsOwnText) {
  struct Case {
    const char* what;
    void (FakeProvider::*end)();
    std::string text;
  };
  const Case cases[] = {
      {"a Close", &FakeProvider::send_close, "OpenAI closed the Realtime connection"},
      {"a drop", &FakeProvider::end_sending, "OpenAI Realtime connection closed unexpectedly"},
      {"a reset", &FakeProvider::reset_connection, "OpenAI Realtime connection closed unexpectedly"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.what);
    open();
    ASSERT_TRUE(run(manager_->start(request(RealtimeMode::transcribe))));
    ASSERT_EQ(next_client_type(), "session.update");
    const auto port = provider_->client_port();
    const int client = realtime::test::socket_on_port(port);
    ASSERT_GE(client, 0) << "the client's socket";
    window_.hold();
    sink_.clear();
    ((*provider_).*row.end)();
    // The link's pending read meets the reset and drops the socket, which may be gone already.
    if (row.end == &FakeProvider::reset_connection)
      ASSERT_TRUE(::test_support::eventually(
          [&] { return realtime::test::socket_on_port(port) < 0 || realtime::test::is_reset(client); }));
    else
      ASSERT_TRUE(provider_->wait_disconnected(5s));
    ASSERT_TRUE(push_until_one_is_taken(*audio_.line));
    window_.make_room();
    ASSERT_TRUE(::test_support::eventually(
        [&] { return !manager_->registry().has_session(RealtimeChannel::microphone); }));
    EXPECT_EQ(sink_.payloads(),
              (std::vector<std::string>{
                  R"({"channel":"microphone","kind":"error","status":"error","message":")" + row.text + "\"}"}));
  }
}

// The provider stops reading while audio flows; the stop gives up on the session stuck in its
// send. Devices are released right after "idle" (within 1 s), nothing follows "idle", and the
// chunks still queued at the stop never reach the provider once it reads again.
TEST_F(Session, AProviderThatStopsReadingIsLeftBehindQuietlyAtTheStop) {
  timings_.stop_reply = 500ms;
  open({.socket_buffer_bytes = 4096});
  ASSERT_TRUE(run(manager_->start(request(RealtimeMode::translate))));
  ASSERT_EQ(next_client_type(), "session.update");
  // With the client's socket holding little too, a chunk of 2 s is more than the connection
  // takes while the provider does not read: its send stays stuck until the stop gives up on it.
  const int client = realtime::test::socket_on_port(provider_->client_port());
  ASSERT_GE(client, 0) << "the client's socket";
  ASSERT_TRUE(realtime::test::limit_send_buffer(client, 4096));
  provider_->set_reading(false);
  // The provider's read already under way takes one more frame; then it reads nothing.
  ASSERT_EQ(audio_.line->push(numbered_chunk(1)), common::SendResult::sent);
  ASSERT_TRUE(::test_support::eventually([&] { return provider_->reading_paused(); }));
  ASSERT_EQ(audio_.line->push(PcmChunk(kMaxChunkSamples, 2)), common::SendResult::sent);
  ASSERT_TRUE(::test_support::eventually([&] { return realtime::test::is_full(client); }))
      << "the session is inside the send of chunk 2";
  int accepted = 2;
  while (audio_.line->push(numbered_chunk(accepted + 1)) == common::SendResult::sent) ++accepted;
  ASSERT_EQ(accepted, 2 + static_cast<int>(kCaptureChunkCapacity)) << "the queue filled behind the stuck send";

  sink_.clear();
  const auto begin = std::chrono::steady_clock::now();
  run(manager_->stop(RealtimeChannel::microphone));
  const auto stop_took = std::chrono::steady_clock::now() - begin;
  EXPECT_LT(stop_took, timings_.stop_reply + 1s);
  EXPECT_EQ(sink_.payloads().back(), kMicIdle);
  auto idle_at = std::chrono::steady_clock::now();
  EXPECT_TRUE(within(1s, [&] { return !audio_.line->running; }))
      << "capture released within 1 s of idle";
  EXPECT_TRUE(within(1s, [&] { return bool(audio_.playback->stopped); }))
      << "playback released within 1 s of idle";
  EXPECT_LT(std::chrono::steady_clock::now() - idle_at, 1s);

  provider_->set_reading(true);
  provider_->send_text(R"({"type":"session.input_transcript.delta","item_id":"A","delta":"late"})");
  // Settled once the session task has ended (it can neither send nor emit any more) and the
  // provider has seen its side of the connection go (every frame it sent has been recorded).
  ASSERT_TRUE(::test_support::eventually([&] { return manager_->session_tasks() == 0; }));
  ASSERT_TRUE(provider_->wait_disconnected(5s));
  // Only the audio sent before the provider stopped reading reached it: the chunk cut off by the
  // give-up never arrived whole, and the chunks queued at the stop were never sent.
  std::vector<int> received;
  while (auto frame = provider_->next_client_frame(0ms))
    if (auto number = number_of_append(frame->data)) received.push_back(*number);
  EXPECT_EQ(received, std::vector<int>{1});
  EXPECT_EQ(sink_.payloads(), (std::vector<std::string>{kMicStopping, kMicIdle}))
      << "the session says nothing after the stop gave up on it";
}

// A session busy with a slow playback switch takes the Stop only after the stopper has given
// up: it then carries out the stop without a word, and its transcripts stay unseen.
TEST_F(Session, ASessionTheStopGaveUpOnSaysNothingMore) {
  timings_.stop_reply = 300ms;
  open({.commit_transcript = "late words"});
  ASSERT_TRUE(run(manager_->start(request(RealtimeMode::translate, false))));
  ASSERT_EQ(next_client_type(), "session.update");
  audio_.playback_start_delay = 1500ms;
  auto switching = ::test_support::start(
      runtime_.executor(), manager_->set_playback_enabled(RealtimeChannel::microphone, true));
  ASSERT_TRUE(::test_support::eventually([&] { return audio_.playback_starts.load() == 1; }));
  sink_.clear();
  run(manager_->stop(RealtimeChannel::microphone));
  EXPECT_EQ(sink_.payloads(), (std::vector<std::string>{kMicStopping, kMicIdle}));
  provider_->send_text(R"({"type":"session.input_transcript.delta","item_id":"A","delta":"late"})");
  EXPECT_EQ(next_client_type(), "session.close") << "the session still stops cleanly";
  EXPECT_TRUE(provider_->wait_disconnected(5s));
  ::test_support::finish(std::move(switching));
  EXPECT_TRUE(::test_support::eventually(
      [&] { return manager_->session_tasks() == 0; }));
  EXPECT_EQ(sink_.payloads(), (std::vector<std::string>{kMicStopping, kMicIdle}));
}

// A start failure is checked and announced in one step under the slot lock: a stop that comes
// while the error is being announced announces its "idle" after it.
TEST_F(Session, AStopDuringAStartFailureEndsWithIdle) {
  timings_.setup_event = 200ms;
  open({.send_session_created = false});
  sink_.hold_errors_for = 300ms;
  auto starting = ::test_support::start(runtime_.executor(), manager_->start(request(RealtimeMode::translate)));
  ASSERT_TRUE(sink_.wait_until_holding(5s));
  run(manager_->stop(RealtimeChannel::microphone));
  auto started = ::test_support::finish(std::move(starting));
  EXPECT_FALSE(started) << "the failure was announced before the stop, so it is answered";
  auto payloads = sink_.payloads();
  ASSERT_FALSE(payloads.empty());
  EXPECT_EQ(payloads.back(), kMicIdle);
}

// The manager outlives its sessions: destroying it waits for a session that is still closing
// down after the stop gave up on it, and that session's last step runs on a live manager.
TEST_F(Session, TheManagerWaitsForItsLastSessionTask) {
  timings_.stop_reply = 200ms;
  open();
  audio_.capture_stop_delay = 1s;
  ASSERT_TRUE(run(manager_->start(request(RealtimeMode::translate, false))));
  audio_.playback_start_delay = 500ms;
  auto switching = ::test_support::start(
      runtime_.executor(), manager_->set_playback_enabled(RealtimeChannel::microphone, true));
  ASSERT_TRUE(::test_support::eventually([&] { return audio_.playback_starts.load() == 1; }));
  run(manager_->stop(RealtimeChannel::microphone));
  EXPECT_TRUE(::test_support::finish(std::move(switching)));
  ASSERT_EQ(manager_->session_tasks(), 1u)
      << "the session is still stopping its capture";
  manager_.reset();
  EXPECT_FALSE(audio_.line->running) << "the session ended before the manager went";
  EXPECT_TRUE(provider_->wait_disconnected(1s));
}

} // namespace
} // namespace realtime
