#pragma once
// The updater behind `check_app_update` and `install_app_update`, and the background check
// that set-up starts: the update module's flows over the feed, key and version of this build.
#include "main/services.hpp"
#include "update/flows.hpp"
#include "update/http_client.hpp"
#include "update/restart.hpp"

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

// `launch` is this process's program and arguments as they were at start-up; `http` carries the
// feed and the package.
std::shared_ptr<UpdateService> make_update_service(std::shared_ptr<common::EventSink> events,
                                                   UpdateSettings settings, update::Launch launch,
                                                   std::shared_ptr<update::HttpClient> http = update::make_curl_client());

} // namespace app
