// A live session against a real page in the real web view: a provider floods transcript deltas
// while the page is busy. What waits for the page stays within the window's backlog, the session
// stops reading instead, and a stop or a command still goes through at once; once the page runs
// again it gets every event, in order.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <future>
#include <iostream>
#include <optional>

#include "common/event_backlog.hpp"
#include "common/event_sink.hpp"
#include "fake_provider/fake_provider.hpp"
#include "backlog_probe.hpp"
#include "busy_page.hpp"
#include "fake_provider/loopback_network.hpp"
#include "gtk_fixture.hpp"
#include "realtime/key_source.hpp"
#include "realtime/manager.hpp"
#include "test_support/fake_audio_backend.hpp"
#include "test_support/resident_memory.hpp"
#include "test_support/runtime.hpp"
#include "webshell/shell.hpp"

namespace realtime {
namespace {

using namespace std::chrono_literals;
using ::test_support::resident_bytes;
using webshell::test_support::run_script;
using webshell::test_support::spin_until;

class FixedKey final : public OpenAiKeySource {
public:
  common::Awaitable<std::expected<std::string, std::string>> read_openai_api_key() override {
    co_return std::string("sk-page-test-key");
  }
};

// Transcript deltas of 2 KB that carry their place in the flood.
std::string flood_delta(std::size_t n) {
  return nlohmann::json{{"type", "conversation.item.input_audio_transcription.delta"},
                        {"item_id", "flood"},
                        {"delta", std::to_string(n) + ":" + std::string(2000, 'w')}}
      .dump();
}


// The shell as the session's sink, counting the events to the window that are not states (a
// newer state replaces a waiting one): while the page runs nothing, each stays in its backlog.
class CountingSink final : public common::EventSink {
public:
  explicit CountingSink(common::EventSink& target) : target_(target) {}
  void emit_to(std::string_view window, std::string_view event, std::string payload) override {
    events_ += 1;
    bytes_ += payload.size();
    target_.emit_to(window, event, std::move(payload));
  }
  void emit_all(std::string_view event, std::string payload) override { target_.emit_all(event, std::move(payload)); }
  void emit_state_to(std::string_view window, std::string_view event, std::string_view key,
                     std::string payload) override {
    target_.emit_state_to(window, event, key, std::move(payload));
  }
  std::shared_ptr<common::EventBacklog> backlog(std::string_view window) override { return target_.backlog(window); }
  // The count since the last call.
  std::pair<std::size_t, std::size_t> take() { return {events_.exchange(0), bytes_.exchange(0)}; }

private:
  common::EventSink& target_;
  std::atomic<std::size_t> events_{0};
  std::atomic<std::size_t> bytes_{0};
};

template <class T> bool ready(const std::future<T>& future) {
  return future.wait_for(0s) == std::future_status::ready;
}

class PageSession : public ::testing::TestWithParam<bool> {
protected:
  static void SetUpTestSuite() { certificate_ = new test_support::TestCertificate(test_support::TestCertificate::make()); }
  static void TearDownTestSuite() { delete certificate_; }

  void SetUp() override {
    if (!webshell::test_support::gtk_ready())
      GTEST_SKIP() << "no display";
    open_page();
    if (HasFatalFailure()) return;
    provider_.emplace(*certificate_);
    timings_.graceful_close = 1s;
    sink_.emplace(*shell_);
    manager_.emplace(RealtimeServices{*sink_, keys_, audio_, registry_, test_support::local_endpoint(provider_->port()),
                                      test_support::loopback_network(*certificate_), timings_});
  }

  void TearDown() override {
    runtime_.stop();
    manager_.reset();
    provider_.reset();
    sink_.reset();
    shell_.reset();
    webshell::test_support::spin_for(50ms);
  }

  void open_page() {
    context_ = webshell::build_context(webshell::embedded_assets());
    executor_ = std::make_shared<webshell::GlibMainExecutor>();
    const auto dir = std::filesystem::path(g_get_user_data_dir()) / "page-session";
    webshell::ShellOptions options;
    options.data_dir = dir / "data";
    options.cache_dir = dir / "cache";
    options.sandbox = false;
    options.hardware_acceleration = false;
    auto created = webshell::Shell::create(context_, std::move(options), executor_);
    ASSERT_TRUE(created) << created.error();
    shell_ = std::move(*created);
    shell_->set_invoke_handler([](webshell::IpcCall) { return false; });
    shell_->start_serving();
    ASSERT_TRUE(shell_->create_window(context_.main_window));
    view_ = shell_->view("main");
    ASSERT_TRUE(webshell::test_support::wait_for_page(view_, "kelvara://localhost/"));
    ASSERT_TRUE(run_script(view_, R"(
      window.__deltas = 0;
      window.__inOrder = true;
      window.__statuses = [];
      const handler = __KELVARA__.transformCallback(r => {
        const p = r.payload;
        if (p.kind === 'status') return window.__statuses.push(p.status);
        if (p.kind !== 'input_transcript_delta') return;
        if (parseInt(p.delta) !== window.__deltas) window.__inOrder = false;
        window.__deltas++;
      });
      await __KELVARA__.invoke('shell_event_listen', {event: 'realtime:event', target: {kind: 'Any'}, handler});
      return true;)").ok);
  }

  // Runs `task` on the runtime while the main loop goes on.
  template <class T> T await(common::Awaitable<T> task) {
    auto future = ::test_support::start(runtime_.executor(), std::move(task));
    EXPECT_TRUE(spin_until([&] { return ready(future); }));
    return future.get();
  }

  std::string statuses() { return run_script(view_, "return window.__statuses.join(' ');").json; }

  // Client event types the provider received, up to and including `type`.
  bool provider_receives(std::string_view type) {
    for (;;) {
      auto frame = provider_->next_client_frame(20s);
      if (!frame) return false;
      if (nlohmann::json::parse(frame->data).value("type", "") == type) return true;
    }
  }

  static test_support::TestCertificate* certificate_;
  webshell::AppContext context_;
  std::shared_ptr<webshell::GlibMainExecutor> executor_;
  std::unique_ptr<webshell::Shell> shell_;
  std::optional<CountingSink> sink_;
  WebKitWebView* view_ = nullptr;
  FixedKey keys_;
  test_support::FakeAudioBackend audio_;
  Timings timings_;
  std::optional<test_support::FakeProvider> provider_;
  SessionRegistry registry_;
  std::optional<RealtimeManager> manager_;
  common::Runtime runtime_{2};
};

test_support::TestCertificate* PageSession::certificate_ = nullptr;

// Parameter: stop every channel rather than the one.
TEST_P(PageSession, AFloodAgainstABusyPageStaysWithinTheBacklogAndTheStopGoesThrough) {
  const bool stop_all = GetParam();
  RealtimeStartRequest request{.channel = RealtimeChannel::microphone, .mode = RealtimeMode::transcribe,
                               .playback_enabled = false, .playback_volume_db = 0,
                               .input_device_id = std::nullopt, .output_device_id = std::nullopt,
                               .target_language = std::nullopt};
  auto started = await(manager_->start(std::move(request)));
  ASSERT_TRUE(started) << started.error();
  ASSERT_TRUE(spin_until([&] { return statuses() == "\"starting listening\""; })) << statuses();

  webshell::test_support::BusyPage page(view_);
  ASSERT_TRUE(page.block());
  const std::size_t before = resident_bytes();

  auto backlog = shell_->backlog("main");
  sink_->take();
  provider_->flood(&flood_delta);
  ASSERT_TRUE(spin_until([&] { return !backlog->has_room(std::make_shared<common::Doorbell>()); }));

  // Commands and the stop are answered while the page still runs nothing.
  auto playback = await(manager_->set_playback_enabled(RealtimeChannel::microphone, true));
  ASSERT_FALSE(playback);
  EXPECT_EQ(playback.error(), "Speech playback is only available for translation");
  auto stopping = ::test_support::start(runtime_.executor(),
                                      stop_all ? manager_->stop_all() : manager_->stop(RealtimeChannel::microphone));
  EXPECT_TRUE(provider_receives("input_audio_buffer.commit"));
  EXPECT_TRUE(spin_until([&] { return ready(stopping); }));
  EXPECT_TRUE(provider_->wait_disconnected(10s));
  ASSERT_TRUE(page.busy());
  const std::size_t during = resident_bytes();

  // Every event the provider's stream made reached the backlog, and no more than its bound
  // (the few statuses besides) waited at once: the page has run none of those sent since it
  // was held up.
  const auto [held_events, held_bytes] = sink_->take();
  const auto bounds = backlog->bounds();
  EXPECT_LE(held_events, bounds.events + 8);
  EXPECT_LE(held_bytes, bounds.bytes + 64 * 1024);

  page.release();
  ASSERT_TRUE(spin_until([&] { return webshell::test_support::is_empty(backlog); }, 2min));
  const std::string done = stop_all ? "\"starting listening stopping stopping idle stopping idle\""
                                    : "\"starting listening stopping stopping idle\"";
  EXPECT_EQ(statuses(), done);
  EXPECT_EQ(run_script(view_, "return window.__inOrder;").json, "true");
  const auto deltas = std::stoul(run_script(view_, "return window.__deltas;").json);
  EXPECT_GE(deltas, bounds.events / 2);
  std::cout << "flood: " << provider_->flood_frames_sent() << " frames sent, " << deltas
            << " deltas on the page; backlog peak " << held_events << " events, "
            << held_bytes / 1024 << " KiB; resident " << before / (1024 * 1024) << " -> "
            << during / (1024 * 1024) << " MiB while the page was busy\n";
  EXPECT_LT(static_cast<double>(during) - static_cast<double>(before), 64.0 * 1024 * 1024);
}

INSTANTIATE_TEST_SUITE_P(StopOrStopAll, PageSession, ::testing::Bool());

} // namespace
} // namespace realtime
