// The updater as the update commands reach it: a build with no signing key, and a build whose
// install is stalled on a loopback HTTPS server while calls from another window come in.
#include "main/update_service.hpp"

#include "command_rig.hpp"
#include "common/base64.hpp"
#include "main/commands.hpp"
#include "manifest/app_manifest.hpp"
#include "update_rig/https_server.hpp"
#include "update_rig/loopback_route.hpp"
#include "update_rig/signing.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

class CountingSink final : public common::EventSink {
public:
  void emit_to(std::string_view, std::string_view, std::string) override { add(); }
  void emit_all(std::string_view, std::string) override { add(); }
  int count() {
    std::lock_guard lock(mutex_);
    return count_;
  }

private:
  void add() {
    std::lock_guard lock(mutex_);
    ++count_;
  }
  std::mutex mutex_;
  int count_ = 0;
};

app::Task<app::Answer> install_answer(app::Invocation& call) {
  auto answer = co_await app::commands::install_app_update(call);
  co_return answer.value_or(app::Answer::null());
}

// Tells an unanswered install from one answered null.
app::Task<app::Answer> answered_install(app::Invocation& call) {
  auto answer = co_await app::commands::install_app_update(call);
  co_return answer.value_or(app::Answer::error("unanswered"));
}

// KT_TEST_UPDATE_FEED_URL and KT_TEST_UPDATE_PUBLIC_KEY are what this build was configured with.
std::string_view configured_or(std::string_view configured, std::string_view manifest_value) {
  return configured.empty() ? manifest_value : configured;
}

TEST(UpdateService, TheBuiltInSettingsAreTheManifestsUnlessTheBuildSetsItsOwn) {
  const auto settings = app::built_in_update_settings("0.1.5");
  EXPECT_EQ(settings.feed_url, configured_or(KT_TEST_UPDATE_FEED_URL, manifest::kUpdater.endpoint));
  EXPECT_EQ(settings.public_key, configured_or(KT_TEST_UPDATE_PUBLIC_KEY, manifest::kUpdater.public_key));
  EXPECT_EQ(settings.version, "0.1.5");
}

// That its background check stays silent is the flows' own rule, shown there for a setup that
// cannot be initialized and for a background check that fails.
TEST(UpdateService, ABuildWithoutAKeyIsNeverInitialized) {
  common::Runtime runtime(2);
  auto events = std::make_shared<CountingSink>();
  auto settings = app::built_in_update_settings("0.1.5");
  settings.public_key.clear();
  auto state = std::make_shared<app::AppState>();
  state->app.runtime = runtime.executor();
  state->app.events = events;
  state->updates = app::make_update_service(events, settings, {}, nullptr);

  EXPECT_EQ(test_support::call_command(runtime, state, "check_app_update", app::commands::check_app_update, "{}"),
            app::Answer::error(update::not_initialized_text));
  EXPECT_EQ(test_support::call_command(runtime, state, "install_app_update", install_answer, "{}"),
            app::Answer::error(update::nothing_pending_text));
  EXPECT_EQ(test_support::call_command(runtime, state, "check_app_update", app::commands::check_app_update, "{}",
                                       "other"),
            app::Answer::error("This command is not available to the current window"));
  EXPECT_EQ(events->count(), 0) << "the refusals are answers, not events";
}

// Everything a build needs to find and install a signed 0.2.0 on a loopback HTTPS server.
struct Release {
  update::test_support::TempDir dir;
  test_support::TestCertificate ca = test_support::TestCertificate::make("updates.test");
  update::test_support::SigningKey key = update::test_support::make_signing_key(dir.path(), "release");
  std::filesystem::path program = dir.path() / "kelvara-tolkaro";
  std::string package = std::string(256 * 1024, 'n');
  update::test_support::HttpsServer server{ca};
  std::string base = "https://updates.test:" + std::to_string(server.port());

  // A stalled download sends its first 64 KiB and then nothing.
  explicit Release(bool stalled_download) {
    update::test_support::write_file(program, "old build");
    update::test_support::write_file(dir.path() / "package", package);
    const std::string signature = update::test_support::sign_file(key, dir.path() / "package", "kelvara-tolkaro 0.2.0");
    server.set("/latest.json", update::test_support::answer(200, R"({"version":"0.2.0","platforms":{"linux-x86_64":{"url":")" +
                                                                base + R"(/package","signature":")" +
                                                                common::base64::encode(signature) + R"("}}})"));
    server.set("/package", stalled_download ? update::test_support::stalled(64 * 1024, package)
                                            : update::test_support::answer(200, package));
  }

  std::shared_ptr<app::AppState> state(common::Runtime& runtime, std::shared_ptr<common::EventSink> events,
                                       app::UpdateSettings settings, std::shared_ptr<common::Restarter> restarter) {
    auto state = std::make_shared<app::AppState>();
    state->app.runtime = runtime.executor();
    state->app.events = events;
    state->updates = app::make_update_service(
        std::move(events), std::move(settings), program, std::move(restarter),
        update::test_support::loopback_client(ca.cert_file(), "updates.test:" + std::to_string(server.port()) + ":127.0.0.1"));
    return state;
  }
  app::UpdateSettings settings() const { return {base + "/latest.json", key.public_key_setting(), "0.1.5", {}}; }
};

constexpr std::string_view kFound = R"({"available":true,"currentVersion":"0.1.5","version":"0.2.0","notes":null})";

TEST(UpdateService, AnotherWindowIsRefusedAtOnceWhileAnInstallHoldsTheLock) {
  using namespace std::chrono_literals;
  Release release(true);
  auto& server = release.server;
  common::Runtime runtime(2);
  auto events = std::make_shared<CountingSink>();
  app::UpdateSettings settings = release.settings();
  settings.timings.download_timeout = 1500ms;
  auto state = release.state(runtime, events, settings, nullptr);

  const auto found = test_support::call_command(runtime, state, "check_app_update", app::commands::check_app_update, "{}");
  ASSERT_EQ(found.json, kFound);

  auto install = [](std::shared_ptr<app::AppState> state) -> app::Task<app::Answer> {
    app::Invocation call{app::CommandArgs("install_app_update", "{}"), "main", {}, std::move(state)};
    co_return co_await install_answer(call);
  };
  auto running = boost::asio::co_spawn(boost::asio::make_strand(runtime.executor()), install(state),
                                       boost::asio::use_future);
  for (int i = 0; i < 2000 && server.requests().size() < 2; ++i) std::this_thread::sleep_for(5ms);
  ASSERT_EQ(server.requests().size(), 2u) << "the download has started";

  const auto refusal = app::Answer::error("This command is not available to the current window");
  EXPECT_EQ(test_support::call_command(runtime, state, "check_app_update", app::commands::check_app_update, "{}",
                                       "other"),
            refusal);
  EXPECT_EQ(test_support::call_command(runtime, state, "install_app_update", install_answer, "{}", "other"), refusal);
  EXPECT_EQ(running.wait_for(0s), std::future_status::timeout) << "both refusals came while the install held the lock";

  ASSERT_EQ(running.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(running.get(), app::Answer::error(update::install_failed_text));
  EXPECT_EQ(update::test_support::read_file(release.program), "old build");
}

// The events a sink was given, in order; a waiter learns of each.
class RecordingSink final : public common::EventSink {
public:
  void emit_to(std::string_view, std::string_view event, std::string payload) override { add(event, payload); }
  void emit_all(std::string_view event, std::string payload) override { add(event, payload); }
  std::vector<std::pair<std::string, std::string>> wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(20), [&] { return events_.size() >= count; });
    return events_;
  }

private:
  void add(std::string_view event, std::string_view payload) {
    {
      std::lock_guard lock(mutex_);
      events_.emplace_back(event, payload);
    }
    changed_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::pair<std::string, std::string>> events_;
};

// A page that starts listening after the background check has announced an update asks with
// `check_app_update`, and its answer offers what the announcement did.
TEST(UpdateService, AnUpdateAnnouncedBeforeThePageListenedIsInTheAnswerOfTheCheckItAsks) {
  Release release(false);
  common::Runtime runtime(2);
  auto events = std::make_shared<RecordingSink>();
  app::UpdateSettings settings = release.settings();
  settings.timings.background_delay = std::chrono::milliseconds(0);
  auto state = release.state(runtime, events, settings, nullptr);

  state->updates->start_background_check(state->app);
  const auto announced = events->wait_for(1);
  ASSERT_EQ(announced.size(), 1u);
  EXPECT_EQ(announced[0], (std::pair<std::string, std::string>{"update:available", std::string(kFound)}));

  const auto asked = test_support::call_command(runtime, state, "check_app_update", app::commands::check_app_update, "{}");
  EXPECT_EQ(asked, (app::Answer{true, std::string(kFound)}));
}

class FailingRestarter final : public common::Restarter {
public:
  std::string restart() override {
    ++calls;
    return "Could not start /opt/kelvara-tolkaro: Exec format error";
  }
  std::atomic<int> calls = 0;
};

// The update is in place, but the process was not replaced: the call is answered, without an
// error, so that the page can say that the application must be started again. The process runs
// on with nothing pending and the lock free: a second install is answered that nothing waits,
// and a check answers, offering the installed version again to this older process.
TEST(UpdateService, AnInstallWhoseRestartFailsIsAnsweredAndTheNewBuildIsInPlace) {
  Release release(false);
  common::Runtime runtime(2);
  auto events = std::make_shared<CountingSink>();
  auto restarter = std::make_shared<FailingRestarter>();
  auto state = release.state(runtime, events, release.settings(), restarter);

  ASSERT_EQ(test_support::call_command(runtime, state, "check_app_update", app::commands::check_app_update, "{}").json,
            kFound);
  auto answer = test_support::call_command(runtime, state, "install_app_update", answered_install, "{}");
  EXPECT_EQ(answer, app::Answer::null());
  EXPECT_EQ(restarter->calls, 1);
  EXPECT_EQ(update::test_support::read_file(release.program), release.package);

  EXPECT_EQ(test_support::call_command(runtime, state, "install_app_update", answered_install, "{}"),
            app::Answer::error(update::nothing_pending_text));
  EXPECT_EQ(test_support::call_command(runtime, state, "check_app_update", app::commands::check_app_update, "{}"),
            (app::Answer{true, std::string(kFound)}));
  EXPECT_EQ(restarter->calls, 1);
}

} // namespace
