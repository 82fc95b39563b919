#pragma once
// The set-up step: runs once on the main thread, in the primary instance, before any command is
// served. Each step is handed in by the composition root, so set-up's order and failure rules
// can be tested with fakes.
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "config/endpoint.hpp"
#include "main/deep_link.hpp"

namespace app {

// Where set-up writes its own lines.
struct SetupLog {
  std::function<void(std::string_view)> info;
  std::function<void(std::string_view)> error;
};

struct SetupSteps {
  // Opens the diagnostics log (which writes "Native application startup began") and registers
  // a copy of it as shared state.
  std::function<std::expected<SetupLog, std::string>()> open_log;
  // Creates the account manager from the endpoints and registers it, then the credential
  // store, the realtime manager and the update manager, in that order.
  std::function<std::expected<void, std::string>(config::AuthConfig)> start_services;
  // The account manager's OAuth callback task, once it exists.
  std::function<DeepLinkIntake::CallbackTask()> callback_task;
  // Registers the manifest's URL schemes with the desktop; a failure is ignored.
  std::function<void()> register_schemes;
  // The links the process was started with.
  std::function<std::vector<std::string>()> launch_links;
  // Installs the listener of the open-URL event.
  std::function<void(std::function<void(const std::string& payload_json)>)> listen_open_urls;
  // Spawns the delayed update check, detached.
  std::function<void()> start_update_check;
};

// The error is the text set-up failed with.
std::expected<void, std::string> setup(const SetupSteps& steps, DeepLinkIntake& intake);

// What the shell prints when set-up fails.
std::string setup_failure_report(std::string_view error);

} // namespace app
