// The test build's settings, read once at start: automation, the record of dispatched deep
// links, the update feed under test, the paint probe with the command times, and the event feed
// command.
#include "main/launch_hooks.hpp"

#include "main/update_service.hpp"
#include "test_build/command_times.hpp"
#include "test_build/event_feed.hpp"
#include "test_build/paint_probe.hpp"
#include "update_rig/loopback_route.hpp"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string_view>

namespace app {
namespace {

bool has_argument(int argc, char** argv, std::string_view wanted) {
  for (int i = 1; i < argc; ++i)
    if (argv[i] == wanted) return true;
  return false;
}

bool env_is(const char* name, std::string_view value) {
  const char* set = std::getenv(name);
  return set != nullptr && value == set;
}

// A test feed, key and server for the updater.
void adjust_updates(UpdateSettings& settings) {
  auto set = [](const char* name, std::string& target) {
    if (const char* value = std::getenv(name)) target = value;
  };
  set("KELVARA_TEST_UPDATE_FEED_URL", settings.feed_url);
  set("KELVARA_TEST_UPDATE_PUBLIC_KEY", settings.public_key);
  if (const char* delay = std::getenv("KELVARA_TEST_UPDATE_CHECK_DELAY_MS"))
    settings.timings.background_delay = std::chrono::milliseconds(std::atoll(delay));
}

// The updater's route to the test's loopback server, when one is named.
std::shared_ptr<update::HttpClient> update_http() {
  const char* ca_file = std::getenv("KELVARA_TEST_UPDATE_CA_FILE");
  const char* resolve = std::getenv("KELVARA_TEST_UPDATE_RESOLVE");
  if (ca_file && resolve) return update::test_support::loopback_client(ca_file, resolve);
  return nullptr;
}

} // namespace

LaunchHooks launch_hooks(int argc, char** argv) {
  LaunchHooks hooks;
  hooks.options = {"--automation"};
  hooks.automation = has_argument(argc, argv, "--automation");
  // The whole-application account test needs a second launch to reach the driven instance.
  hooks.unique_under_automation = env_is("KELVARA_TEST_AUTOMATION_UNIQUE", "1");
  if (const char* record = std::getenv("KELVARA_TEST_DEEP_LINK_LOG")) {
    hooks.deep_link_received = [path = std::string(record)](const std::string& link) {
      std::ofstream(path, std::ios::app) << link << '\n';
    };
  }
  hooks.adjust_updates = adjust_updates;
  hooks.update_http = update_http;
  hooks.main_view_created = webshell::test_build::install_paint_probe;
  hooks.wrap_commands = [](webshell::InvokeHandler app, std::shared_ptr<common::EventSink> events,
                          common::Executor runtime) {
    return webshell::test_build::with_command_times(
        webshell::test_build::with_event_feed(std::move(app), std::move(events), std::move(runtime)));
  };
  return hooks;
}

} // namespace app
