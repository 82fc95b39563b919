/*
 * Connects the update commands and the background check to the update module's flows. The factory
 * packs settings, HTTP client, installer and restarter into one UpdateApp, which Updates passes to
 * the flows together with a single shared UpdateManager. Errors from the flows become error
 * answers.
 */
#include "main/update_service.hpp"

#include "main/update_build_settings.hpp"
#include "manifest/app_manifest.hpp"

namespace app {
namespace {

// Only an empty value falls back; any other text is taken as it is.
std::string or_default(std::string_view configured, std::string_view fallback) {
  return std::string(configured.empty() ? fallback : configured);
}

Answer answer_text(std::string_view text) { return Answer::error(text); }

class Updates final : public UpdateService {
public:
  explicit Updates(update::UpdateApp app) : app_(std::move(app)) {}

  Task<Answer> check(const AppHandle&) override {
    auto snapshot = co_await update::check_for_update(app_, manager_, true);
    if (!snapshot) co_return answer_text(snapshot.error());
    co_return Answer{true, update::to_json(*snapshot)};
  }

  Task<std::optional<Answer>> install(const AppHandle&) override {
    auto installed = co_await update::install_update(app_, manager_);
    if (!installed) co_return answer_text(installed.error());
    // A restart replaces the process before this: an answer says that the update waits for the
    // user to start the application again.
    co_return Answer::null();
  }

  void start_background_check(const AppHandle& app) override {
    // The lambda owns a share of the manager, so the manager it returns exists even if this object
    // is gone by then.
    update::start_background_check(app.runtime, app_, [manager = manager_] { return manager; });
  }

private:
  update::UpdateApp app_;
  // Check, install and background check all use this one manager, so they work on the same state.
  std::shared_ptr<update::UpdateManager> manager_ = std::make_shared<update::UpdateManager>();
};

} // namespace

// Feed and key fall back separately: a build that sets only its feed is paired with the manifest's
// key. Timings keep their defaults.
UpdateSettings built_in_update_settings(std::string version) {
  UpdateSettings settings;
  settings.feed_url = or_default(build::update_feed_url, manifest::kUpdater.endpoint);
  settings.public_key = or_default(build::update_public_key, manifest::kUpdater.public_key);
  settings.version = std::move(version);
  return settings;
}

std::shared_ptr<UpdateService> make_update_service(std::shared_ptr<common::EventSink> events,
                                                   UpdateSettings settings, std::filesystem::path program,
                                                   std::shared_ptr<common::Restarter> restarter,
                                                   std::shared_ptr<update::HttpClient> http) {
  auto installer = update::make_file_installer(program);
  update::UpdaterSettings updater{settings.feed_url, settings.public_key, settings.version, update::kFeedTimeout};
  update::UpdateApp app{
      .current_version = settings.version,
      .updater = [updater, http, installer]() -> std::expected<std::shared_ptr<const update::Updater>, std::string> {
        auto made = update::Updater::create(updater, http, installer);
        if (!made) return std::unexpected(made.error());
        return std::make_shared<const update::Updater>(std::move(*made));
      },
      .events = std::move(events),
      .restarter = std::move(restarter),
      .timings = settings.timings,
  };
  return std::make_shared<Updates>(std::move(app));
}

} // namespace app
