#pragma once
// The update check, the install with progress and the delayed background check. No step
// writes to the diagnostics log, and the cause of a failure is never shown: the window gets
// one fixed text per kind of failure.
#include "common/desktop.hpp"
#include "common/event_sink.hpp"
#include "common/runtime.hpp"
#include "update/manager.hpp"
#include "update/payloads.hpp"
#include "update/updater.hpp"

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace update {

inline constexpr std::string_view not_initialized_text = "The updater could not be initialized.";
inline constexpr std::string_view check_failed_text = "Could not check for a signed application update.";
inline constexpr std::string_view nothing_pending_text = "There is no verified update ready to download.";
inline constexpr std::string_view install_failed_text = "The signed update could not be downloaded or installed.";

struct Timings {
  std::chrono::steady_clock::duration background_delay = std::chrono::seconds(12);
  std::chrono::milliseconds download_timeout = kDownloadTimeout;
};

using UpdaterFactory = std::function<std::expected<std::shared_ptr<const Updater>, std::string>()>;

// What the update flows reach of the application.
struct UpdateApp {
  std::string current_version;
  UpdaterFactory updater; // configured with the 20 s request time-out
  std::shared_ptr<common::EventSink> events;
  std::shared_ptr<common::Restarter> restarter;
  Timings timings;
};

// Checks the feed under the check lock. A found update is stored and announced whatever
// `emit_errors` says; a failed check is announced only when it is true.
common::Awaitable<std::expected<UpdateSnapshot, std::string>>
check_for_update(UpdateApp app, std::shared_ptr<UpdateManager> manager, bool emit_errors);

// Downloads, verifies and installs the pending update, then restarts. Returns on failure, and
// with success when the update is in place but the restart failed: the process then runs on
// until the user starts the application again, with nothing pending, so a second install finds
// nothing to install, and the lock free, so a check answers (offering the installed version once
// more, since this process still runs the older one).
common::Awaitable<std::expected<void, std::string>> install_update(UpdateApp app,
                                                                   std::shared_ptr<UpdateManager> manager);

// One check, `app.timings.background_delay` from now, on `executor`, silent on failure.
// `manager` is looked up when the delay has passed; none means no check. Before the delay, the
// temporary files of interrupted installs are removed.
void start_background_check(const common::Executor& executor, UpdateApp app,
                            std::function<std::shared_ptr<UpdateManager>()> manager);

} // namespace update
