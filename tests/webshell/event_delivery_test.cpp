// Events to a real page in the real web view: what they cost the UI process once delivered, and
// the window's backlog, which counts each event until the page has run it.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <iostream>
#include <string>

#include "backlog_probe.hpp"
#include "busy_page.hpp"
#include "gtk_fixture.hpp"
#include "common/doorbell.hpp"
#include "test_support/resident_memory.hpp"
#include "webshell/shell.hpp"

namespace webshell {
namespace {

using ::test_support::resident_bytes;
using test_support::holds_at_most;
using test_support::run_script;
using test_support::spin_until;

constexpr std::string_view kEvent = "test:feed";

// A transcript-sized payload that carries its place in the stream.
std::string payload(std::size_t n) {
  return R"({"n":)" + std::to_string(n) + R"(,"text":")" + std::string(2000, 'w') + R"("})";
}

class EventDelivery : public ::testing::Test {
protected:
  void SetUp() override {
    if (!test_support::gtk_ready())
      GTEST_SKIP() << "no display";
    context_ = build_context(embedded_assets());
    executor_ = std::make_shared<GlibMainExecutor>();
    start(ShellOptions{}.event_interval);
  }

  // A shell with its page open and listening to the feed.
  void start(std::chrono::milliseconds event_interval) {
    shell_.reset();
    const auto dir = std::filesystem::path(g_get_user_data_dir()) / "event-delivery" /
                     ::testing::UnitTest::GetInstance()->current_test_info()->name() /
                     std::to_string(event_interval.count());
    ShellOptions options;
    options.data_dir = dir / "data";
    options.cache_dir = dir / "cache";
    options.sandbox = false;
    options.hardware_acceleration = false;
    options.event_interval = event_interval;
    auto created = Shell::create(context_, std::move(options), executor_);
    ASSERT_TRUE(created) << created.error();
    shell_ = std::move(*created);
    shell_->set_invoke_handler([](IpcCall) { return false; });
    shell_->start_serving();
    ASSERT_TRUE(shell_->create_window(context_.main_window));
    view_ = shell_->view("main");
    ASSERT_TRUE(test_support::wait_for_page(view_, "kelvara://localhost/"));
    // The page keeps a count and notes any event out of order.
    ASSERT_TRUE(run_script(view_, "window.__got = 0; window.__inOrder = true;").ok);
    ASSERT_TRUE(listen(R"(r => {
        if (r.payload.n !== window.__got) window.__inOrder = false;
        window.__got++;
      })"));
    backlog_ = shell_->backlog("main");
  }

  void TearDown() override {
    shell_.reset();
    test_support::spin_for(std::chrono::milliseconds(50));
  }

  // Adds a page listener of the feed's event; `handler` is a page function.
  bool listen(const std::string& handler) {
    return run_script(view_, "const handler = __KELVARA__.transformCallback(" + handler + R"();
        await __KELVARA__.invoke('shell_event_listen', {event: 'test:feed', target: {kind: 'Any'}, handler});
        return true;)")
        .ok;
  }

  // Sends events `from` to `to` - 1 as a paced producer does: only while the backlog has room.
  void feed(std::size_t from, std::size_t to) {
    auto bell = std::make_shared<common::Doorbell>();
    for (std::size_t n = from; n < to;) {
      if (!backlog_->has_room(bell)) {
        g_main_context_iteration(nullptr, TRUE);
        continue;
      }
      shell_->emit_to("main", kEvent, payload(n++));
    }
  }

  bool main_thread_caught_up() { return test_support::main_thread_caught_up(*executor_); }

  // True once the page has run every event sent so far and the backlog is empty again.
  bool page_has(std::size_t count) {
    return spin_until(
        [&] {
          return test_support::is_empty(backlog_) &&
                 run_script(view_, "return window.__got;").json == std::to_string(count);
        },
        std::chrono::minutes(3));
  }

  AppContext context_;
  std::shared_ptr<GlibMainExecutor> executor_;
  std::unique_ptr<Shell> shell_;
  WebKitWebView* view_ = nullptr;
  std::shared_ptr<common::EventBacklog> backlog_;
};

TEST_F(EventDelivery, TheUIProcessKeepsNothingPerEvent) {
  // The first events grow the web view's own caches; the level after them is the reference.
  constexpr std::size_t kWarmUp = 5000;
  constexpr std::size_t kEvents = 40000; // 80 MB of payloads
  feed(0, kWarmUp);
  ASSERT_TRUE(page_has(kWarmUp));
  const std::size_t before = resident_bytes();
  feed(kWarmUp, kWarmUp + kEvents);
  ASSERT_TRUE(page_has(kWarmUp + kEvents));
  const std::size_t after = resident_bytes();
  EXPECT_EQ(run_script(view_, "return window.__inOrder;").json, "true");
  const double grown_mib = (static_cast<double>(after) - static_cast<double>(before)) / (1024.0 * 1024.0);
  std::cout << "resident " << before / (1024 * 1024) << " -> " << after / (1024 * 1024) << " MiB over "
            << kEvents << " events of 2 KB\n";
  EXPECT_LT(grown_mib, 8.0);
}

TEST_F(EventDelivery, EventsSentTogetherReachThePageInOneCall) {
  // A microtask queued at the first event runs once the call that brought it has ended.
  ASSERT_TRUE(listen(R"(() => {
      if (window.__queued) return;
      window.__queued = true;
      queueMicrotask(() => { window.__atFirstMicrotask = window.__got; });
    })"));
  constexpr std::size_t kEvents = 50;
  feed(0, kEvents);
  ASSERT_TRUE(page_has(kEvents));
  EXPECT_EQ(run_script(view_, "return window.__atFirstMicrotask;").json, std::to_string(kEvents));
  EXPECT_EQ(run_script(view_, "return window.__inOrder;").json, "true");
}

TEST_F(EventDelivery, AListenerThatThrowsCostsTheOtherListenersNothing) {
  ASSERT_TRUE(listen("() => { throw new Error('a faulty listener'); }"));
  constexpr std::size_t kEvents = 20;
  feed(0, kEvents);
  ASSERT_TRUE(page_has(kEvents));
  EXPECT_EQ(run_script(view_, "return window.__inOrder;").json, "true");
}

TEST_F(EventDelivery, TheBacklogCountsEveryEventUntilThePageHasRunIt) {
  test_support::BusyPage page(view_);
  ASSERT_TRUE(page.block());

  // One event short of the bound, handed to the view (the main thread's queue runs in order),
  // and still counted: the page has run none of them, and the next one fills the backlog.
  const auto bounds = backlog_->bounds();
  std::size_t sent = 0;
  for (; sent < bounds.events - 1; ++sent)
    shell_->emit_to("main", kEvent, payload(sent));
  // Events for all windows and for other windows are not this window's backlog.
  shell_->emit_all("test:other", "1");
  shell_->emit_to("other", kEvent, payload(0));
  ASSERT_TRUE(main_thread_caught_up());
  auto bell = std::make_shared<common::Doorbell>();
  EXPECT_TRUE(backlog_->has_room(bell));
  shell_->emit_to("main", kEvent, payload(sent++));
  EXPECT_FALSE(backlog_->has_room(bell));
  for (const std::size_t last = bounds.events + 100; sent < last; ++sent)
    shell_->emit_to("main", kEvent, payload(sent));
  ASSERT_TRUE(main_thread_caught_up());
  EXPECT_FALSE(backlog_->has_room(bell));
  EXPECT_FALSE(bell->try_consume());

  page.release();
  ASSERT_TRUE(page_has(sent));
  EXPECT_EQ(run_script(view_, "return window.__inOrder;").json, "true");
  EXPECT_TRUE(bell->try_consume()) << "the producer waiting for room is woken";
  EXPECT_TRUE(backlog_->has_room(bell));
  EXPECT_TRUE(holds_at_most(backlog_, 0, 0)) << "every event and byte was given back";
}

// A level is a state: while the page is held up, only each channel's newest one waits for it, so
// levels never fill the backlog (a full one stops the providers being read); every other event
// waits for the page, all of them and in order. A hand-over the page has not run holds up the
// next: with no interval between hand-overs, each round of events would otherwise be one more
// call queued in the blocked page.
TEST_F(EventDelivery, AHeldUpPageHoldsOnlyTheNewestLevelOfEachChannel) {
  start(std::chrono::milliseconds(0));
  ASSERT_TRUE(run_script(view_, "window.__levels = {}; window.__levelEvents = 0;").ok);
  ASSERT_TRUE(run_script(view_, R"(
      const handler = __KELVARA__.transformCallback(r => {
        window.__levels[r.payload.channel] = r.payload.v;
        window.__levelEvents++;
      });
      await __KELVARA__.invoke('shell_event_listen', {event: 'test:level', target: {kind: 'Any'}, handler});
      return true;)").ok);
  test_support::BusyPage page(view_);
  ASSERT_TRUE(page.block());

  constexpr int kRounds = 40;
  constexpr int kLevelsPerRound = 100; // per channel: 8,000 levels in all, four times the bound
  std::size_t fed = 0;
  int v = 0;
  for (int round = 0; round < kRounds; ++round) {
    for (int i = 0; i < kLevelsPerRound; ++i, ++v)
      for (const char* channel : {"microphone", "system"})
        shell_->emit_state_to("main", "test:level", std::string("level:") + channel,
                              R"({"channel":")" + std::string(channel) + R"(","v":)" + std::to_string(v) + "}");
    shell_->emit_to("main", kEvent, payload(fed++));
    ASSERT_TRUE(main_thread_caught_up());
  }
  EXPECT_TRUE(holds_at_most(backlog_, fed + 2 * 2)) << "the feed, and at most a level per channel waiting and in the call";
  auto bell = std::make_shared<common::Doorbell>();
  EXPECT_TRUE(backlog_->has_room(bell));

  page.release();
  ASSERT_TRUE(page_has(fed));
  EXPECT_EQ(run_script(view_, "return window.__inOrder;").json, "true");
  const std::string last = std::to_string(v - 1);
  EXPECT_EQ(nlohmann::json::parse(run_script(view_, "return window.__levels;").json),
            nlohmann::json::parse(R"({"microphone":)" + last + R"(,"system":)" + last + "}"));
  EXPECT_LE(std::stoi(run_script(view_, "return window.__levelEvents;").json), 2 * 2);
}

// However many events wait, a single hand-over carries at most the batch size (and one payload
// more): a page that took a long pause gets its backlog in several calls.
TEST_F(EventDelivery, NoHandOverIsMuchLargerThanTheBatchSize) {
  ASSERT_TRUE(run_script(view_, R"(
      window.__callBytes = [];
      let inCall = false;
      const handler = __KELVARA__.transformCallback(r => {
        if (!inCall) { inCall = true; window.__callBytes.push(0); queueMicrotask(() => { inCall = false; }); }
        window.__callBytes[window.__callBytes.length - 1] += JSON.stringify(r.payload).length;
      });
      await __KELVARA__.invoke('shell_event_listen', {event: 'test:feed', target: {kind: 'Any'}, handler});
      return true;)").ok);
  test_support::BusyPage page(view_);
  ASSERT_TRUE(page.block());
  constexpr std::size_t kEvents = 1500; // 3 MB of payloads
  for (std::size_t n = 0; n < kEvents; ++n)
    shell_->emit_to("main", kEvent, payload(n));
  ASSERT_TRUE(main_thread_caught_up());
  page.release();
  ASSERT_TRUE(page_has(kEvents));
  EXPECT_EQ(run_script(view_, "return window.__inOrder;").json, "true");
  const auto sizes = nlohmann::json::parse(run_script(view_, "return window.__callBytes;").json);
  ASSERT_GE(sizes.size(), 6u);
  for (const auto& bytes : sizes)
    EXPECT_LE(bytes.get<std::size_t>(), 512 * 1024 + payload(0).size());
}

} // namespace
} // namespace webshell
