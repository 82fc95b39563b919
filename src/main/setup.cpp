/*
 * Runs the start-up steps in a fixed order: log, configuration, services, deep links, update
 * check. The first three can fail and end set-up; later steps report nothing back.
 */
#include "main/setup.hpp"

namespace app {

std::expected<void, std::string> setup(const SetupSteps& steps, DeepLinkIntake& intake) {
  // With no log to write to, this error is only returned.
  auto log = steps.open_log();
  if (!log)
    return std::unexpected(log.error());

  auto config = config::load_auth_config();
  if (!config) {
    const std::string message = "Auth configuration failed: " + config.error();
    log->error(message);
    return std::unexpected(message);
  }
  if (auto started = steps.start_services(*std::move(config)); !started) {
    const std::string message = "Auth manager startup failed: " + started.error();
    log->error(message);
    return std::unexpected(message);
  }

  // The callback task exists only after start_services, and is set before any link is dispatched.
  intake.set_callback_task(steps.callback_task());
  steps.register_schemes();
  intake.dispatch_launch_links(steps.launch_links());
  // The listener holds a reference, so the intake must outlive it.
  steps.listen_open_urls([&intake](const std::string& payload) { intake.on_open_urls(payload); });
  intake.drain_pending();

  steps.start_update_check();
  log->info("Native application startup completed");
  return {};
}

std::string setup_failure_report(std::string_view error) {
  return "Failed to setup app: error encountered during setup hook: " + std::string(error);
}

} // namespace app
