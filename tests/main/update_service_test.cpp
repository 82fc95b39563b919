// The updater as the update commands reach it, in a build with no signing key: every check
// answers that the updater could not be initialized and nothing is downloaded or announced.
#include "main/update_service.hpp"

#include "command_rig.hpp"
#include "main/commands.hpp"
#include "manifest/app_manifest.hpp"

#include <gtest/gtest.h>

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

TEST(UpdateService, TheBuiltInSettingsAreTheManifestsUnlessTheBuildSetsItsOwn) {
  const auto settings = app::built_in_update_settings("0.1.5");
  EXPECT_EQ(settings.feed_url, manifest::kUpdater.endpoint);
  EXPECT_EQ(settings.public_key, manifest::kUpdater.public_key);
  EXPECT_EQ(settings.version, "0.1.5");
}

TEST(UpdateService, ABuildWithoutAKeyIsNeverInitializedAndStaysSilent) {
  common::Runtime runtime(2);
  auto events = std::make_shared<CountingSink>();
  auto settings = app::built_in_update_settings("0.1.5");
  settings.public_key.clear();
  settings.timings.background_delay = std::chrono::milliseconds(1);
  auto state = std::make_shared<app::AppState>();
  state->app.runtime = runtime.executor();
  state->app.events = events;
  state->updates = app::make_update_service(events, settings, update::Launch{});

  EXPECT_EQ(test_support::call_command(runtime, state, "check_app_update", app::commands::check_app_update, "{}"),
            app::Answer::error(update::not_initialized_text));
  EXPECT_EQ(test_support::call_command(runtime, state, "install_app_update", install_answer, "{}"),
            app::Answer::error(update::nothing_pending_text));
  EXPECT_EQ(test_support::call_command(runtime, state, "check_app_update", app::commands::check_app_update, "{}",
                                       "other"),
            app::Answer::error("This command is not available to the current window"));

  state->updates->start_background_check(state->app);
  std::this_thread::sleep_for(std::chrono::milliseconds(100)); // well past its delay
  EXPECT_EQ(events->count(), 0);
}

} // namespace
