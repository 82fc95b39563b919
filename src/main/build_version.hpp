#pragma once
// The package version this program reports. It lives in an object of its own, chosen when the
// program is linked, so that a build reporting another version is only a relink.
#include <string_view>

namespace app {

std::string_view build_version();

} // namespace app
