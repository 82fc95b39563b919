#pragma once
// What a test build changes in the program it starts, read once at the start of `main`. The
// released program links launch_hooks_release.cpp, which changes nothing; the test build links
// its own unit (tests/webshell/test_build/launch_hooks.cpp), so no test hook is ever compiled
// into a release.
#include "common/event_sink.hpp"
#include "common/runtime.hpp"
#include "webshell/ipc_call.hpp"

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

typedef struct _WebKitWebView WebKitWebView;

namespace update {
class HttpClient;
}

namespace app {

struct UpdateSettings;

struct LaunchHooks {
  using CommandWrapper = std::function<webshell::InvokeHandler(
      webshell::InvokeHandler, std::shared_ptr<common::EventSink>, common::Executor)>;

  // Driven through WebKitWebDriver. Such an instance runs beside any other, so driver sessions
  // never forward to one another, unless `unique_under_automation`.
  bool automation = false;
  bool unique_under_automation = false;
  // Each is left empty when the build changes nothing there.
  std::vector<std::string_view> options = {}; // the build's own, hidden from GApplication
  std::function<void(const std::string& link)> deep_link_received = {};
  std::function<void(UpdateSettings& settings)> adjust_updates = {};
  std::function<std::shared_ptr<update::HttpClient>()> update_http = {}; // may answer none
  std::function<void(WebKitWebView* view)> main_view_created = {};
  CommandWrapper wrap_commands = {};
};

LaunchHooks launch_hooks(int argc, char** argv);

} // namespace app
