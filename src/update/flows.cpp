#include "update/flows.hpp"

#include "common/blocking_pool.hpp"
#include "common/timeout.hpp"

#include <boost/asio/strand.hpp>
#include <nlohmann/json.hpp>

#include <atomic>

namespace update {
namespace {

std::string json_string(std::string_view text) { return nlohmann::json(text).dump(); }

void emit_error(const UpdateApp& app, std::string_view text) {
  app.events->emit_all(error_event, json_string(text));
}

// The offer stands, so a page that listens only later (a slow start, a reload) still shows it.
void announce_offer(const UpdateApp& app, const UpdateSnapshot& offer) {
  app.events->announce_all(available_event, to_json(offer));
}

// Without a word: the page keeps what it shows, and a page that listens later is offered nothing.
void withdraw_offer(const UpdateApp& app) { app.events->announce_all(available_event, std::nullopt); }

// The download and install with its progress events, for the blocking pool. Both callbacks run
// one at a time on the download's thread, in the order of the body.
std::function<std::expected<void, std::string>()> install_job(std::shared_ptr<const Updater> updater,
                                                              UpdateRecord record,
                                                              std::shared_ptr<common::EventSink> events) {
  return [updater, record = std::move(record), events] {
    std::atomic<std::uint64_t> downloaded = 0;
    const Updater::OnChunk on_chunk = [&](std::uint64_t length, std::optional<std::uint64_t> total) {
      const std::uint64_t now = saturating_add(downloaded.load(), length);
      downloaded.store(now);
      events->emit_all(progress_event, to_json(chunk_progress(now, total)));
    };
    const Updater::OnFinish on_finish = [&] {
      events->emit_all(progress_event, to_json(final_progress(downloaded.load())));
    };
    return updater->download_and_install(record, on_chunk, on_finish);
  };
}

} // namespace

common::Awaitable<std::expected<UpdateSnapshot, std::string>>
check_for_update(UpdateApp app, std::shared_ptr<UpdateManager> manager, bool emit_errors) {
  UpdateSnapshot snapshot{false, app.current_version, std::nullopt, std::nullopt};
  auto guard = co_await manager->check_lock.acquire();
  auto updater = app.updater();
  if (!updater) co_return std::unexpected(std::string(not_initialized_text));

  auto check = [updater = *updater] { return updater->check(); };
  auto found = co_await common::run_blocking(std::move(check));
  if (!found) {
    if (emit_errors) emit_error(app, check_failed_text);
    co_return std::unexpected(std::string(check_failed_text));
  }
  if (!*found) {
    manager->lock_pending()->reset();
    withdraw_offer(app);
    co_return snapshot;
  }
  UpdateRecord record = std::move(**found);
  record.download_timeout = app.timings.download_timeout;
  snapshot.available = true;
  snapshot.version = record.release.version_text;
  snapshot.notes = record.release.notes;
  *manager->lock_pending() = std::move(record);
  announce_offer(app, snapshot);
  co_return snapshot;
}

common::Awaitable<std::expected<void, std::string>> install_update(UpdateApp app,
                                                                   std::shared_ptr<UpdateManager> manager) {
  auto guard = co_await manager->check_lock.acquire();
  std::optional<UpdateRecord> copy = *manager->lock_pending();
  if (!copy) co_return std::unexpected(std::string(nothing_pending_text));
  auto updater = app.updater();
  if (!updater) {
    emit_error(app, install_failed_text);
    co_return std::unexpected(std::string(install_failed_text));
  }

  auto install = install_job(*updater, std::move(*copy), app.events);
  auto installed = co_await common::run_blocking(std::move(install));
  if (!installed) {
    emit_error(app, install_failed_text);
    co_return std::unexpected(std::string(install_failed_text));
  }
  manager->lock_pending()->reset();
  // Installed: nothing stands to be installed, also for a page that listens later.
  withdraw_offer(app);
  // Returns only when the restart failed; its reason is not shown, like every cause here. The
  // lock then goes with the guard: checks and installs run again in this process.
  (void)app.restarter->restart();
  co_return std::expected<void, std::string>{};
}

void start_background_check(const common::Executor& executor, UpdateApp app,
                            std::function<std::shared_ptr<UpdateManager>()> manager) {
  auto task = [](UpdateApp app, std::function<std::shared_ptr<UpdateManager>()> lookup) -> common::Awaitable<void> {
    // What an install of an earlier run left goes at once, not only at the next install.
    if (auto updater = app.updater()) {
      auto sweep = [updater = *updater] {
        updater->remove_leftovers();
        return true;
      };
      (void)co_await common::run_blocking(std::move(sweep));
    }
    co_await common::sleep_for(app.timings.background_delay);
    auto manager = lookup();
    if (!manager) co_return;
    (void)co_await check_for_update(std::move(app), std::move(manager), false);
  };
  common::spawn(boost::asio::make_strand(executor), task(std::move(app), std::move(manager)));
}

} // namespace update
