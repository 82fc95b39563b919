// The shell on a real display: the window from the manifest, the embedded page under its policy,
// the bridge with its replies and refusals, events, and the navigation lock-down.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <thread>
#include <utility>

#include "busy_page.hpp"
#include "gtk_fixture.hpp"
#include "webshell/shell.hpp"

namespace webshell {
namespace {

using test_support::run_script;
using test_support::spin_until;

constexpr const char* kForeignOrigin = "https://foreign.test/";

// The real main-thread executor, counting what is posted to it: a post that finds the main
// thread idle wakes it.
class CountingExecutor final : public common::MainExecutor {
public:
  void post(std::function<void()> fn) override {
    ++posts_;
    real_.post(std::move(fn));
  }
  std::size_t posts() const { return posts_; }

private:
  GlibMainExecutor real_;
  std::atomic<std::size_t> posts_{0};
};

std::filesystem::path scratch_dir(const std::string& name) {
  const char* base = g_get_user_data_dir();
  return std::filesystem::path(base) / "shell-tests" / name;
}

class ShellTest : public ::testing::Test {
protected:
  void SetUp() override {
    if (!test_support::gtk_ready())
      GTEST_SKIP() << "no display";
    context_ = build_context(embedded_assets());
    executor_ = std::make_shared<CountingExecutor>();
    shell_ = make_shell(scratch_dir(::testing::UnitTest::GetInstance()->current_test_info()->name()));
  }

  void TearDown() override {
    helpers_.clear(); // joins them: they use the shell
    shell_.reset();
    test_support::spin_for(std::chrono::milliseconds(50));
  }

  std::unique_ptr<Shell> make_shell(const std::filesystem::path& dir,
                                    std::chrono::milliseconds event_interval = std::chrono::milliseconds(100)) {
    ShellOptions options;
    options.event_interval = event_interval;
    options.data_dir = dir / "data";
    options.cache_dir = dir / "cache";
    options.sandbox = false;
    options.hardware_acceleration = false;
    auto created = Shell::create(context_, std::move(options), executor_);
    EXPECT_TRUE(created) << created.error();
    auto shell = std::move(*created);
    shell->set_invoke_handler([this](IpcCall call) { return handle(std::move(call)); });
    shell->start_serving();
    return shell;
  }

  // A small command table standing in for the application's dispatcher.
  bool handle(IpcCall call) {
    calls_.push_back(call.command + "@" + call.window_label);
    const std::string* args = std::get_if<std::string>(&call.payload);
    if (call.command == "auth_status") {
      call.respond({true, R"({"phase":"signed_out","profile":null,"message":null})"});
      return true;
    }
    if (call.command == "auth_me") {
      call.respond({false, R"({"code":"not_authenticated","fields":[],"message":"Sign in to continue.","status":401})"});
      return true;
    }
    if (call.command == "echo") {
      call.respond({true, args != nullptr ? *args : "\"bytes\""});
      return true;
    }
    if (call.command == "bytes_length") {
      const auto* bytes = std::get_if<std::vector<std::uint8_t>>(&call.payload);
      call.respond({bytes != nullptr, bytes != nullptr ? std::to_string(bytes->size()) : "\"not bytes\""});
      return true;
    }
    if (call.command == "fail") {
      call.respond({false, R"("invalid args `request` for command `fail`: missing field")"});
      return true;
    }
    if (call.command == "api_error") {
      call.respond({false, R"({"code":"network_error","fields":[],"message":"m","status":0})"});
      return true;
    }
    if (call.command == "held") {
      held_ = std::move(call.respond); // answered by the test
      return true;
    }
    if (call.command == "emit_then_answer") {
      // From another thread, as the async runtime would: the event must reach the page first.
      helpers_.emplace_back([this, respond = call.respond] {
        shell_->emit_all("test:tick", R"({"n":1})");
        respond({true, "\"answered\""});
      });
      return true;
    }
    return false;
  }

  WebKitWebView* main_view() { return shell_->view("main"); }

  // With no interval, a hand-over is made by the second post.
  bool main_thread_caught_up() { return test_support::main_thread_caught_up(*executor_); }

  // Runs the main thread until the native listeners have had everything emitted so far: a marker
  // event sent last arrives last.
  bool natives_caught_up() {
    if (std::exchange(marker_listened_, true) == false)
      shell_->listen_native("test:marker", [this](const std::string&) { ++markers_; });
    const int expected = markers_ + 1;
    shell_->emit_all("test:marker", "0");
    return spin_until([&] { return markers_ == expected; });
  }

  void open_main() {
    ASSERT_TRUE(shell_->create_window(context_.main_window));
    ASSERT_TRUE(test_support::wait_for_page(main_view(), "kelvara://localhost/"));
  }

  // Runs `expression` (an awaited promise) in the page and returns {ok, value|error} as JSON.
  nlohmann::json settle(WebKitWebView* view, const std::string& expression) {
    const auto result = run_script(
        view, "try { return {ok: true, value: await (" + expression + ")}; }"
              " catch (e) { return {ok: false, error: e}; }");
    EXPECT_TRUE(result.ok) << result.error;
    return result.ok ? nlohmann::json::parse(result.json) : nlohmann::json();
  }

  AppContext context_;
  std::shared_ptr<CountingExecutor> executor_;
  std::unique_ptr<Shell> shell_;
  std::vector<std::string> calls_;
  std::vector<std::jthread> helpers_; // threads the command table starts
  std::function<void(IpcReply)> held_; // the answer of the page's "held" call
  bool marker_listened_ = false;
  int markers_ = 0;
};

TEST_F(ShellTest, WindowHasTheManifestTitleAndSizes) {
  open_main();
  GtkWindow* window = shell_->window("main");
  EXPECT_STREQ(gtk_window_get_title(window), "Kelvara Tolkaro");
  int width = 0, height = 0;
  ASSERT_TRUE(spin_until([&] {
    gtk_window_get_size(window, &width, &height);
    return width == 860 && height == 680;
  })) << width << "x" << height;

  // Asked for less than its smallest size, the window takes its smallest size.
  gtk_window_resize(window, 300, 300);
  ASSERT_TRUE(spin_until([&] {
    gtk_window_get_size(window, &width, &height);
    return width != 860 || height != 680;
  })) << "the window kept its size";
  EXPECT_EQ(width, 640);
  EXPECT_EQ(height, 560);
  EXPECT_NE(gtk_window_get_icon(window) != nullptr || gtk_window_get_default_icon_list() != nullptr, false);
}

// The style sheet picks its cheaper surfaces from this mark; these views composite in software.
TEST_F(ShellTest, ThePageKnowsItsCompositingPath) {
  open_main();
  const auto result = run_script(main_view(), "return document.documentElement.dataset.compositing;");
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_EQ(result.json, "\"software\"");
}

TEST_F(ShellTest, EmbeddedPageRendersThroughTheBridge) {
  open_main();
  // Nobody is signed in (auth_me answers not_authenticated), so the page shows the sign-in card.
  ASSERT_TRUE(spin_until([&] {
    const auto r = run_script(main_view(),
                              "const e = document.querySelector('.auth-card h1');"
                              " return e ? e.textContent : '';");
    return r.ok && r.json == "\"Sign in to Tolkaro\"";
  }));
  EXPECT_NE(std::find(calls_.begin(), calls_.end(), "auth_me@main"), calls_.end());
  EXPECT_EQ(run_script(main_view(), "return document.title;").json, "\"Kelvara Tolkaro\"");
  EXPECT_EQ(run_script(main_view(), "return getComputedStyle(document.body).margin !== undefined;").json, "true");
}

TEST_F(ShellTest, PolicyBlocksInlineScriptAndEval) {
  open_main();
  const auto inline_script = run_script(main_view(), R"(
    const s = document.createElement('script');
    s.textContent = 'window.__inlineRan = true;';
    document.head.appendChild(s);
    await new Promise(r => setTimeout(r, 50));
    return window.__inlineRan === true;)");
  EXPECT_EQ(inline_script.json, "false");
  const auto eval_result = run_script(main_view(), "try { eval('1'); return 'ran'; } catch (e) { return e.name; }");
  EXPECT_EQ(eval_result.json, "\"EvalError\"");
}

TEST_F(ShellTest, CommandsResolveAndRejectWithTheRawValue) {
  open_main();
  struct Row {
    const char* what;
    const char* call;
    nlohmann::json expected;
  };
  const Row rows[] = {
      {"result", "__KELVARA__.invoke('echo', {a: [1, 'x']})", {{"ok", true}, {"value", {{"a", {1, "x"}}}}}},
      {"no args is {}", "__KELVARA__.invoke('echo')", {{"ok", true}, {"value", nlohmann::json::object()}}},
      {"bytes payload", "__KELVARA__.invoke('bytes_length', new Uint8Array([1, 2, 255]))", {{"ok", true}, {"value", 3}}},
      {"unknown command", "__KELVARA__.invoke('x', {})", {{"ok", false}, {"error", "Command x not found"}}},
      {"argument error string", "__KELVARA__.invoke('fail', {})",
       {{"ok", false}, {"error", "invalid args `request` for command `fail`: missing field"}}},
      {"error object", "__KELVARA__.invoke('api_error', {})",
       {{"ok", false}, {"error", {{"code", "network_error"}, {"fields", nlohmann::json::array()}, {"message", "m"}, {"status", 0}}}}},
      {"ungranted shell command", "__KELVARA__.invoke('shell_window_set_title', {title: 'x'})",
       {{"ok", false}, {"error", "Command shell_window_set_title not allowed by ACL"}}},
  };
  for (const Row& row : rows)
    EXPECT_EQ(settle(main_view(), row.call), row.expected) << row.what;
  EXPECT_NE(std::find(calls_.begin(), calls_.end(), "echo@main"), calls_.end());
}

// A call never throws in the page: odd arguments give the command's own error as a rejection.
TEST_F(ShellTest, EveryCallAnswersWithAPromiseWhateverItsArguments) {
  open_main();
  const auto result = run_script(main_view(), R"(
    const calls = [
      () => __KELVARA__.invoke('shell_event_listen'),
      () => __KELVARA__.invoke('shell_event_listen', null),
      () => __KELVARA__.invoke('shell_event_listen', 7),
      () => __KELVARA__.invoke('shell_event_unlisten'),
      () => __KELVARA__.invoke(42),
      () => __KELVARA__.invoke('echo', {big: 10n}),
    ];
    const out = [];
    for (const call of calls) {
      let answer;
      try { answer = call(); } catch (e) { out.push('threw: ' + e); continue; }
      if (!(answer instanceof Promise)) { out.push('not a promise'); continue; }
      try { await answer; out.push('resolved'); } catch (e) { out.push(typeof e === 'string' ? e : 'not a text'); }
    }
    return out;)");
  ASSERT_TRUE(result.ok) << result.error;
  const auto answers = nlohmann::json::parse(result.json);
  ASSERT_EQ(answers.size(), 6u) << result.json;
  const std::string no_event = "invalid args for command shell_event_listen: `event` must be a string";
  EXPECT_EQ(answers[0], no_event);
  EXPECT_EQ(answers[1], no_event);
  EXPECT_EQ(answers[2], no_event);
  EXPECT_EQ(answers[3], "invalid args for command shell_event_unlisten: `event` must be a string");
  EXPECT_EQ(answers[4], "The command name must be a string.");
  EXPECT_TRUE(answers[5].is_string() && answers[5] != "resolved" && answers[5] != "not a text") << answers[5];
}

TEST_F(ShellTest, EventsReachListenersUntilUnlisten) {
  open_main();
  ASSERT_TRUE(run_script(main_view(), R"(
    window.__got = [];
    const handler = __KELVARA__.transformCallback(r => window.__got.push(r));
    window.__eventId = await __KELVARA__.invoke('shell_event_listen',
        {event: 'test:ping', target: {kind: 'Any'}, handler});
    return true;)").ok);
  shell_->emit_all("test:ping", R"({"text":"</script><b>\"quoted\"</b>"})");
  shell_->emit_to("other", "test:ping", R"({"text":"not for main"})");
  shell_->emit_to("main", "test:ping", R"({"text":"for main"})");
  shell_->emit_all("test:other", "1");
  ASSERT_TRUE(spin_until([&] { return run_script(main_view(), "return window.__got.length;").json == "2"; }));
  const auto got = nlohmann::json::parse(run_script(main_view(), "return window.__got;").json);
  EXPECT_EQ(got[0]["event"], "test:ping");
  EXPECT_EQ(got[0]["payload"]["text"], "</script><b>\"quoted\"</b>");
  EXPECT_EQ(got[1]["payload"]["text"], "for main");

  ASSERT_EQ(settle(main_view(), R"((async () => {
    __KELVARA__.unregisterListener('test:ping', window.__eventId);
    return __KELVARA__.invoke('shell_event_unlisten', {event: 'test:ping', eventId: window.__eventId});
  })())")["ok"], true);
  shell_->emit_all("test:ping", "2");
  // A reply takes every event sent before it along: after it, a listener still there has it.
  ASSERT_EQ(settle(main_view(), "__KELVARA__.invoke('echo', {})")["ok"], true);
  EXPECT_EQ(run_script(main_view(), "return window.__got.length;").json, "2");
}

// Events wait off the main thread until the hand-over; one sent before a listener comes or goes
// still reaches the listeners there were when it was sent. With an hour between hand-overs,
// every event after the first waits for the reply to the page's next command.
TEST_F(ShellTest, AnEventReachesTheListenersThereWereWhenItWasSent) {
  shell_.reset();
  shell_ = make_shell(scratch_dir("AnEventReachesTheListenersThereWereWhenItWasSent-hour"), std::chrono::hours(1));
  open_main();
  ASSERT_TRUE(run_script(main_view(), R"(
    window.__a = []; window.__b = [];
    const listen = (into) => __KELVARA__.invoke('shell_event_listen',
        {event: 'test:n', target: {kind: 'Any'}, handler: __KELVARA__.transformCallback(r => into.push(r.payload))});
    window.__listenB = () => listen(window.__b);
    window.__idA = await listen(window.__a);
    return true;)").ok);
  const auto seen = [&](const char* list) {
    return run_script(main_view(), std::string("return window.") + list + ";").json;
  };
  shell_->emit_all("test:n", "0");
  ASSERT_TRUE(spin_until([&] { return seen("__a") == "[0]"; }));

  shell_->emit_all("test:n", "1");
  ASSERT_EQ(settle(main_view(), "window.__listenB()")["ok"], true);
  shell_->emit_all("test:n", "2");
  ASSERT_EQ(settle(main_view(), "__KELVARA__.invoke('echo', {})")["ok"], true);
  EXPECT_EQ(seen("__a"), "[0,1,2]");
  EXPECT_EQ(seen("__b"), "[2]") << "a listener got an event sent before it listened";

  shell_->emit_all("test:n", "3");
  ASSERT_EQ(settle(main_view(), "__KELVARA__.invoke('shell_event_unlisten', {event: 'test:n', eventId: window.__idA})")["ok"], true);
  shell_->emit_all("test:n", "4");
  ASSERT_EQ(settle(main_view(), "__KELVARA__.invoke('echo', {})")["ok"], true);
  EXPECT_EQ(seen("__a"), "[0,1,2,3]") << "an event sent while the listener was there did not reach it";
  EXPECT_EQ(seen("__b"), "[2,3,4]");
}

// An announcement stands: a listener that comes after it is handed the newest one as it
// listens, until it is withdrawn; an ordinary event reaches only the listeners there were.
TEST_F(ShellTest, AStandingAnnouncementReachesAListenerThatComesLater) {
  open_main();
  ASSERT_TRUE(run_script(main_view(), R"(
    window.__got = {};
    window.__listen = (name, event) => {
      window.__got[name] = [];
      return __KELVARA__.invoke('shell_event_listen', {event, target: {kind: 'Any'},
          handler: __KELVARA__.transformCallback(r => window.__got[name].push(r.payload))});
    };
    return true;)").ok);
  const auto got = [&](const std::string& name) {
    return run_script(main_view(), "return window.__got['" + name + "'];").json;
  };
  const auto listen = [&](const std::string& name, const std::string& event) {
    return settle(main_view(), "window.__listen('" + name + "', '" + event + "')")["ok"] == true;
  };
  shell_->announce_all("test:offer", "1");
  shell_->announce_all("test:offer", "2");
  shell_->emit_all("test:plain", "1");
  ASSERT_TRUE(settle(main_view(), "__KELVARA__.invoke('echo', {})")["ok"] == true);

  ASSERT_TRUE(listen("late", "test:offer"));
  EXPECT_EQ(got("late"), "[2]") << "the newest announcement, as the listener came";
  ASSERT_TRUE(listen("plain", "test:plain"));
  EXPECT_EQ(got("plain"), "[]");
  shell_->announce_all("test:offer", "3");
  ASSERT_TRUE(spin_until([&] { return got("late") == "[2,3]"; })) << got("late");

  shell_->announce_all("test:offer", std::nullopt);
  ASSERT_TRUE(listen("after", "test:offer"));
  EXPECT_EQ(got("after"), "[]") << "withdrawn";
  EXPECT_EQ(got("late"), "[2,3]") << "a withdrawal sends nothing";
}

TEST_F(ShellTest, AnEventSentBeforeAReplyArrivesBeforeIt) {
  open_main();
  const auto result = run_script(main_view(), R"(
    const seen = [];
    const handler = __KELVARA__.transformCallback(() => seen.push('event'));
    await __KELVARA__.invoke('shell_event_listen', {event: 'test:tick', target: {kind: 'Any'}, handler});
    await __KELVARA__.invoke('emit_then_answer', {});
    seen.push('reply');
    return seen;)");
  EXPECT_EQ(result.json, R"(["event","reply"])");
}

// A reply takes along the events sent before it, also while the page has not run the last
// hand-over: it never overtakes them. With no interval, an event is handed over as it comes
// unless the page has a hand-over still to run.
TEST_F(ShellTest, AReplyWhileAHandOverIsUnfinishedTakesTheWaitingEventsAlong) {
  shell_.reset();
  shell_ = make_shell(scratch_dir("AReplyWhileAHandOverIsUnfinishedTakesTheWaitingEventsAlong-0"),
                      std::chrono::milliseconds(0));
  open_main();
  ASSERT_TRUE(run_script(main_view(), R"(
    window.__order = [];
    const handler = __KELVARA__.transformCallback(r => window.__order.push(r.payload));
    await __KELVARA__.invoke('shell_event_listen', {event: 'test:n', target: {kind: 'Any'}, handler});
    __KELVARA__.invoke('held', {}).then(() => window.__order.push('reply'));
    return true;)").ok);
  ASSERT_TRUE(spin_until([&] { return held_ != nullptr; }));
  test_support::BusyPage page(main_view());
  ASSERT_TRUE(page.block());
  shell_->emit_all("test:n", "1");
  ASSERT_TRUE(main_thread_caught_up()); // handed over; the held-up page has not run it
  shell_->emit_all("test:n", "2");
  ASSERT_TRUE(main_thread_caught_up()); // waits for the page
  held_({true, "null"});
  ASSERT_TRUE(main_thread_caught_up());
  page.release();
  ASSERT_TRUE(spin_until([&] { return run_script(main_view(), "return window.__order.length;").json == "3"; }))
      << run_script(main_view(), "return window.__order;").json;
  EXPECT_EQ(run_script(main_view(), "return window.__order;").json, R"([1,2,"reply"])");
}

// A newer state replaces the waiting one of the same window, event and key, and no other; each
// listener of a state gets it. The states here are all sent before the main thread runs, so they
// wait together.
TEST_F(ShellTest, AStateReplacesOnlyTheWaitingOneOfItsWindowEventAndKey) {
  std::vector<std::string> got;
  for (const char* event : {"test:s", "test:t"})
    shell_->listen_native(event, [&got, event](const std::string& payload) { got.push_back(event + (":" + payload)); });
  shell_->emit_state_to("main", "test:s", "k", "1");
  shell_->emit_state_to("other", "test:s", "k", "2");
  shell_->emit_state_to("main", "test:t", "k", "3");
  shell_->emit_state_to("main", "test:s", "j", "4");
  shell_->emit_state_to("main", "test:s", "k", "5");
  ASSERT_TRUE(natives_caught_up());
  EXPECT_EQ(got, (std::vector<std::string>{"test:s:2", "test:t:3", "test:s:4", "test:s:5"}));

  open_main();
  ASSERT_TRUE(run_script(main_view(), R"(
    window.__got = {a: [], b: []};
    for (const name of ['a', 'b']) {
      const handler = __KELVARA__.transformCallback(r => window.__got[name].push(r.payload));
      await __KELVARA__.invoke('shell_event_listen', {event: 'test:level', target: {kind: 'Any'}, handler});
    }
    return true;)").ok);
  shell_->emit_state_to("main", "test:level", "level:x", "1");
  shell_->emit_state_to("main", "test:level", "level:y", "2");
  shell_->emit_state_to("main", "test:level", "level:x", "3");
  // A reply takes the waiting events along.
  ASSERT_EQ(settle(main_view(), "__KELVARA__.invoke('echo', {})")["ok"], true);
  EXPECT_EQ(run_script(main_view(), "return [window.__got.a, window.__got.b];").json, "[[2,3],[2,3]]");
}

// A withdrawal takes the announcement down and delivers nothing itself.
TEST_F(ShellTest, AWithdrawalDeliversNothing) {
  std::vector<std::string> got;
  shell_->listen_native("test:offer", [&got](const std::string& payload) { got.push_back(payload); });
  shell_->announce_all("test:offer", "1");
  shell_->announce_all("test:offer", std::nullopt);
  ASSERT_TRUE(natives_caught_up());
  shell_->announce_all("test:offer", "2");
  ASSERT_TRUE(natives_caught_up());
  shell_->announce_all("test:offer", std::nullopt);
  ASSERT_TRUE(natives_caught_up());
  EXPECT_EQ(got, (std::vector<std::string>{"1", "2"}));
}

// The page records, for each event, the number of the script call that carried it.
constexpr const char* kCountCalls = R"(
    window.__calls = 0;
    window.__got = [];
    let inCall = false;
    const handler = __KELVARA__.transformCallback((r) => {
      if (!inCall) { inCall = true; ++window.__calls; queueMicrotask(() => { inCall = false; }); }
      window.__got.push([r.payload, window.__calls]);
    });
    await __KELVARA__.invoke('shell_event_listen', {event: 'test:n', target: {kind: 'Any'}, handler});
    return true;)";

TEST_F(ShellTest, AfterAHandOverEventsWaitTheIntervalOrAReply) {
  shell_.reset();
  shell_ = make_shell(scratch_dir("AfterAHandOverEventsWaitTheIntervalOrAReply-hour"), std::chrono::hours(1));
  open_main();
  ASSERT_TRUE(run_script(main_view(), kCountCalls).ok);
  const auto drained = [&] {
    bool done = false;
    executor_->post([&] { done = true; });
    return spin_until([&] { return done; });
  };
  // The first event after a quiet spell goes at once, though the next hand-over is an hour away.
  shell_->emit_all("test:n", "1");
  ASSERT_TRUE(spin_until([&] { return run_script(main_view(), "return window.__got.length;").json == "1"; }));
  shell_->emit_all("test:n", "2");
  ASSERT_TRUE(drained());
  shell_->emit_all("test:n", "3");
  ASSERT_TRUE(drained());
  EXPECT_EQ(run_script(main_view(), "return window.__got.length;").json, "1");
  // A reply takes them along, in one call and in order.
  ASSERT_EQ(settle(main_view(), "__KELVARA__.invoke('echo', {})")["ok"], true);
  EXPECT_EQ(run_script(main_view(), "return window.__got;").json, "[[1,1],[2,2],[3,2]]");
}

// Counts the messages every page sends to its shell (the page's calls), as they come.
class PageCalls {
public:
  PageCalls() {
    signal_ = g_signal_lookup("script-message-with-reply-received", WEBKIT_TYPE_USER_CONTENT_MANAGER);
    hook_ = g_signal_add_emission_hook(signal_, 0, &PageCalls::count, &count_, nullptr);
  }
  ~PageCalls() { g_signal_remove_emission_hook(signal_, hook_); }
  PageCalls(const PageCalls&) = delete;
  PageCalls& operator=(const PageCalls&) = delete;
  long long count() const { return count_; }

private:
  static gboolean count(GSignalInvocationHint*, guint, const GValue*, gpointer counter) {
    ++*static_cast<long long*>(counter);
    return TRUE; // stay hooked
  }
  guint signal_ = 0;
  gulong hook_ = 0;
  long long count_ = 0;
};

TEST_F(ShellTest, ABurstOfEventsReachesThePageInAFewCallsAllInOrder) {
  PageCalls page_calls;
  open_main();
  ASSERT_TRUE(run_script(main_view(), kCountCalls).ok);
  constexpr int kEvents = 150;
  // The page's own start-up calls go on as they will; those answered so far have made their
  // posts once the main thread has caught up, and those that come later are counted.
  ASSERT_TRUE(main_thread_caught_up());
  const long long calls_before = page_calls.count();
  const std::size_t posts_before = executor_->posts();
  const auto start = std::chrono::steady_clock::now();
  std::jthread sender([&] {
    for (int i = 1; i <= kEvents; ++i) {
      shell_->emit_all("test:n", std::to_string(i));
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  ASSERT_TRUE(spin_until([&] {
    return run_script(main_view(), "return window.__got.length;").json == std::to_string(kEvents);
  }));
  sender.join();
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  const auto got = nlohmann::json::parse(run_script(main_view(), "return window.__got;").json);
  for (int i = 0; i < kEvents; ++i)
    EXPECT_EQ(got[i][0], i + 1) << "event " << i;
  // One call at the start, then at most one per interval. The page's own calls may land in the
  // burst, and each reply takes the events waiting before it: one call more each.
  const long long calls = page_calls.count() - calls_before;
  const int hand_overs = got[kEvents - 1][1].get<int>();
  EXPECT_LE(hand_overs, 2 + elapsed.count() / 100 + calls)
      << "over " << elapsed.count() << " ms, " << calls << " calls of the page";
  // The events 2 ms apart post to the main thread only for the hand-overs, not once each. A
  // hand-over costs at most three posts: the first event since the last one schedules it, and
  // then it is made, or, if the page has not run the last one yet, waits for its answer and is
  // made after it. A page call costs two of its own (its reply and the reply's release), and its
  // reply, which takes the waiting events along, may start such a round again: two more.
  const auto posts = static_cast<long long>(executor_->posts() - posts_before);
  EXPECT_LE(posts, 3 * hand_overs + 4 * calls + 2) << hand_overs << " hand-overs, " << calls << " calls of the page";
}

TEST_F(ShellTest, AReloadedPageStartsWithoutTheOldListeners) {
  open_main();
  const std::string listen = R"(
    window.__got = 0;
    const handler = __KELVARA__.transformCallback(() => window.__got++);
    await __KELVARA__.invoke('shell_event_listen', {event: 'test:ping', target: {kind: 'Any'}, handler});
    return true;)";
  ASSERT_TRUE(run_script(main_view(), listen).ok);
  bool reloaded = false;
  const gulong finished = g_signal_connect(main_view(), "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer flag) {
    if (event == WEBKIT_LOAD_FINISHED)
      *static_cast<bool*>(flag) = true;
  }), &reloaded);
  webkit_web_view_reload(main_view());
  ASSERT_TRUE(spin_until([&] { return reloaded; }));
  g_signal_handler_disconnect(main_view(), finished);
  ASSERT_TRUE(run_script(main_view(), listen).ok); // the same callback id as before the reload
  shell_->emit_all("test:ping", "1");
  // A reply takes the event along: after it, the page has had it from each listener it has.
  ASSERT_EQ(settle(main_view(), "__KELVARA__.invoke('echo', {})")["ok"], true);
  EXPECT_EQ(run_script(main_view(), "return window.__got;").json, "1");
}

TEST_F(ShellTest, ThePageCannotChangeTheShimOrTheObjectPrototype) {
  open_main();
  EXPECT_EQ(run_script(main_view(), "'use strict'; try { Object.prototype.x = 1; return 'changed'; }"
                                    " catch (e) { return e.name; }").json,
            "\"TypeError\"");
  EXPECT_EQ(run_script(main_view(), "try { window.__KELVARA__ = null; } catch (e) {}"
                                    " try { delete window.__KELVARA__; } catch (e) {}"
                                    " return typeof window.__KELVARA__.invoke;").json,
            "\"function\"");
  EXPECT_EQ(run_script(main_view(), "return Object.isFrozen(window.__KELVARA__);").json, "true");
}

// Every navigation the view is asked for is seen by an emission hook, before any handler; the
// shell's policy decides it in that same emission, and only a navigation the shell left to the
// engine's default (allowed) reaches a handler connected after the shell's.
class NavigationWatch {
public:
  explicit NavigationWatch(WebKitWebView* view) : view_(view) {
    signal_ = g_signal_lookup("decide-policy", WEBKIT_TYPE_WEB_VIEW);
    hook_ = g_signal_add_emission_hook(signal_, 0, &NavigationWatch::on_emission, this, nullptr);
    allowed_handler_ = g_signal_connect(view_, "decide-policy", G_CALLBACK(&NavigationWatch::on_allowed), this);
  }
  ~NavigationWatch() {
    g_signal_remove_emission_hook(signal_, hook_);
    g_signal_handler_disconnect(view_, allowed_handler_);
  }
  NavigationWatch(const NavigationWatch&) = delete;
  NavigationWatch& operator=(const NavigationWatch&) = delete;

  bool asked(const std::string& uri) const { return std::count(asked_.begin(), asked_.end(), uri) > 0; }
  bool allowed(const std::string& uri) const { return std::count(allowed_.begin(), allowed_.end(), uri) > 0; }
  std::string seen() const { return ::testing::PrintToString(asked_) + ::testing::PrintToString(allowed_); }

private:
  static std::optional<std::string> navigation_uri(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION)
      return std::nullopt;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    return webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  }
  static gboolean on_emission(GSignalInvocationHint*, guint, const GValue* values, gpointer self) {
    auto* watch = static_cast<NavigationWatch*>(self);
    if (g_value_get_object(&values[0]) != watch->view_)
      return TRUE; // stay hooked
    if (auto uri = navigation_uri(WEBKIT_POLICY_DECISION(g_value_get_object(&values[1])),
                                  static_cast<WebKitPolicyDecisionType>(g_value_get_enum(&values[2]))))
      watch->asked_.push_back(*uri);
    return TRUE;
  }
  static gboolean on_allowed(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer self) {
    if (auto uri = navigation_uri(decision, type))
      static_cast<NavigationWatch*>(self)->allowed_.push_back(*uri);
    return FALSE;
  }

  WebKitWebView* view_;
  guint signal_ = 0;
  gulong hook_ = 0;
  gulong allowed_handler_ = 0;
  std::vector<std::string> asked_, allowed_;
};

// A page's navigation elsewhere is refused: one to the web by the shell's policy, one to a file
// by the engine itself, before any policy is asked. The script's answer comes after the engine
// has started (or refused) the navigation it scheduled.
TEST_F(ShellTest, NavigationStaysOnTheAppOrigin) {
  open_main();
  NavigationWatch watch(main_view());
  struct Case {
    const char* target;
    bool asks_the_policy;
  };
  for (const Case& row : {Case{"https://example.com/", true}, Case{"file:///etc/hostname", false}}) {
    ASSERT_TRUE(run_script(main_view(), std::string("location.href = '") + row.target +
                                            "'; await new Promise(r => setTimeout(r, 0)); return true;").ok);
    if (row.asks_the_policy) {
      ASSERT_TRUE(spin_until([&] { return watch.asked(row.target); })) << row.target << " " << watch.seen();
    }
    EXPECT_FALSE(watch.allowed(row.target)) << row.target;
    EXPECT_STREQ(webkit_web_view_get_uri(main_view()), "kelvara://localhost/index.html") << row.target;
  }
  const auto opened = run_script(main_view(), "return window.open('kelvara://localhost/index.html') === null;");
  EXPECT_EQ(opened.json, "true");
  const auto fetched = settle(main_view(), "fetch('file:///etc/hostname').then(r => r.status)");
  EXPECT_EQ(fetched["ok"], false);
}

TEST_F(ShellTest, OtherOriginsAndOtherWindowsGetNoShellCommands) {
  open_main();
  manifest::WindowDefinition other = context_.main_window;
  other.label = "other";
  ASSERT_TRUE(shell_->create_window(other));
  WebKitWebView* other_view = shell_->view("other");
  ASSERT_TRUE(test_support::wait_for_page(other_view, "kelvara://localhost/"));
  const std::string listen = "__KELVARA__.invoke('shell_event_listen', {event: 'a', target: {kind: 'Any'}, handler: 1})";
  EXPECT_EQ(settle(other_view, listen)["error"], "Command shell_event_listen not allowed by ACL");
  // The application's own commands reach the dispatcher, which sees the caller's label.
  EXPECT_EQ(settle(other_view, "__KELVARA__.invoke('echo', {})")["ok"], true);
  EXPECT_NE(std::find(calls_.begin(), calls_.end(), "echo@other"), calls_.end());

  // The shell lets no page of another origin in; one is put there past its navigation policy,
  // as a fault elsewhere might.
  const guint policy = g_signal_lookup("decide-policy", WEBKIT_TYPE_WEB_VIEW);
  const auto unblocked = static_cast<GSignalMatchType>(G_SIGNAL_MATCH_ID | G_SIGNAL_MATCH_UNBLOCKED);
  std::vector<gulong> blocked;
  for (gulong handler; (handler = g_signal_handler_find(main_view(), unblocked, policy, 0, nullptr, nullptr, nullptr));) {
    g_signal_handler_block(main_view(), handler);
    blocked.push_back(handler);
  }
  webkit_web_view_load_html(main_view(), "<!doctype html><title>foreign</title>", kForeignOrigin);
  const bool foreign = test_support::wait_for_page(main_view(), kForeignOrigin);
  for (gulong handler : blocked)
    g_signal_handler_unblock(main_view(), handler);
  ASSERT_TRUE(foreign) << webkit_web_view_get_uri(main_view());
  EXPECT_EQ(settle(main_view(), listen)["error"], "Command shell_event_listen not allowed by ACL");
  calls_.clear();
  EXPECT_EQ(settle(main_view(), "__KELVARA__.invoke('echo', {})")["error"], "Command echo not allowed by ACL");
  EXPECT_TRUE(calls_.empty());
}

// Every load the view starts is recorded from its creation on. The page's own loads have all
// started once its first screen is drawn with its fonts and a frame has been laid out after it;
// pictures the page makes itself (data: and blob: URLs) may come at any time and are no load
// from anywhere.
TEST_F(ShellTest, ThePageLoadsOnlyItsPageScriptAndStyleSheet) {
  ASSERT_TRUE(shell_->create_window(context_.main_window));
  std::vector<std::string> loads;
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  g_signal_connect(main_view(), "resource-load-started",
                   G_CALLBACK(+[](WebKitWebView*, WebKitWebResource* resource, WebKitURIRequest*, gpointer out) {
                     static_cast<std::vector<std::string>*>(out)->push_back(webkit_web_resource_get_uri(resource));
                   }),
                   &loads);
  G_GNUC_END_IGNORE_DEPRECATIONS
  ASSERT_TRUE(test_support::wait_for_page(main_view(), "kelvara://localhost/"));
  ASSERT_TRUE(spin_until([&] {
    return run_script(main_view(), "return document.querySelector('.auth-card h1') !== null;").json == "true";
  })) << "the first screen is drawn";
  ASSERT_TRUE(run_script(main_view(), R"(
    await document.fonts.ready;
    await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));
    return true;)").ok);
  g_signal_handlers_disconnect_by_data(main_view(), &loads);

  constexpr std::string_view origin = "kelvara://localhost/";
  const auto made_by_page = [](std::string_view uri) { return uri.starts_with("data:") || uri.starts_with("blob:"); };
  std::vector<std::string> own, elsewhere;
  for (const std::string& uri : loads) {
    if (uri.starts_with(origin))
      own.push_back(uri);
    else if (!made_by_page(uri))
      elsewhere.push_back(uri);
  }
  EXPECT_TRUE(elsewhere.empty()) << ::testing::PrintToString(elsewhere);
  ASSERT_EQ(own.size(), 3u) << ::testing::PrintToString(own);
  auto count = [&](std::string_view suffix) {
    return std::count_if(own.begin(), own.end(), [&](const std::string& uri) { return uri.ends_with(suffix); });
  };
  EXPECT_EQ(own.front(), "kelvara://localhost/index.html");
  EXPECT_EQ(count(".js"), 1);
  EXPECT_EQ(count(".css"), 1);
}

TEST_F(ShellTest, DeveloperToolsOpenForTheCallingWindow) {
  open_main();
  WebKitWebInspector* inspector = webkit_web_view_get_inspector(main_view());
  bool opened = false;
  auto mark = +[](WebKitWebInspector*, gpointer flag) -> gboolean {
    *static_cast<bool*>(flag) = true;
    return FALSE; // let the inspector open as it would
  };
  g_signal_connect(inspector, "attach", G_CALLBACK(mark), &opened);
  g_signal_connect(inspector, "open-window", G_CALLBACK(mark), &opened);
  shell_->open_devtools("main");
  EXPECT_TRUE(spin_until([&] { return opened; }));
  g_signal_handlers_disconnect_by_data(inspector, &opened);
  webkit_web_inspector_close(inspector);
}

// The engine lets a page with one history entry close its window: it asks the view, which the
// shell does not honour.
TEST_F(ShellTest, ThePageCannotCloseTheWindow) {
  open_main();
  bool asked = false;
  const gulong handler = g_signal_connect(main_view(), "close", G_CALLBACK(+[](WebKitWebView*, gpointer flag) {
    *static_cast<bool*>(flag) = true;
  }), &asked);
  run_script(main_view(), "window.close(); return true;");
  ASSERT_TRUE(spin_until([&] { return asked; })) << "the page asked to close";
  EXPECT_NE(shell_->window("main"), nullptr);
  if (shell_->view("main") != nullptr)
    g_signal_handler_disconnect(main_view(), handler);
}

// The work is posted to the main thread; a marker posted after it has run once it has.
TEST_F(ShellTest, ShowMainWindowShowsTheMainWindowAndWithoutOneDoesNothing) {
  bool ran = false;
  shell_->show_main_window();
  executor_->post([&] { ran = true; });
  ASSERT_TRUE(spin_until([&] { return ran; }));
  EXPECT_EQ(shell_->window("main"), nullptr);

  open_main();
  GtkWidget* main = GTK_WIDGET(shell_->window("main"));
  gtk_widget_hide(main);
  ASSERT_FALSE(gtk_widget_get_visible(main));
  shell_->show_main_window();
  EXPECT_TRUE(spin_until([&] { return gtk_widget_get_visible(main) == TRUE; }));
}

} // namespace
} // namespace webshell
