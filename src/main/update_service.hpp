#pragma once
// The updater behind `check_app_update` and `install_app_update`, and the background check
// that set-up starts: the update module's flows over the feed, key and version of this build.
#include "main/services.hpp"
#include "update/flows.hpp"
#include "update/http_client.hpp"
#include "common/desktop.hpp"

#include <filesystem>
#include <memory>
#include <string>

namespace app {

struct UpdateSettings {
  std::string feed_url;
  std::string public_key; // empty: the updater cannot be initialized, and nothing is downloaded
  std::string version;    // the package version this build reports
  update::Timings timings;
};

// The feed and key this build was configured with; the manifest's values unless the build set
// its own. `version` is the build's package version.
UpdateSettings built_in_update_settings(std::string version);

// `program` is the file this process was started from, as it was at start-up: the install
// replaces it, then `restarter` starts it again. `http` carries the feed and the package.
std::shared_ptr<UpdateService> make_update_service(std::shared_ptr<common::EventSink> events,
                                                   UpdateSettings settings, std::filesystem::path program,
                                                   std::shared_ptr<common::Restarter> restarter,
                                                   std::shared_ptr<update::HttpClient> http = update::make_curl_client());

} // namespace app
