/*
 * Gathers the compiled-in manifest values, the icon and the page policy chosen by build kind into
 * one context.
 */
#include "webshell/app_context.hpp"

#include "webshell/build_settings.hpp"

#include "webshell/window_icon.hpp"

namespace webshell {

// The context keeps the address of `assets` and copies nothing from it, so the bundle must outlive
// the context.
AppContext build_context(const AssetBundle& assets) {
  return AppContext{
      .identifier = manifest::kIdentifier,
      .package = manifest::kPackage,
      .main_window = manifest::kMainWindow,
      .page_policy = kDevelopmentBuild ? &manifest::kDevelopmentPolicy : &manifest::kReleasePolicy,
      .development = kDevelopmentBuild,
      .allow_list = manifest::kCommandAllowList,
      .deep_link_schemes = manifest::kDeepLinkSchemes,
      .icon_rgba = {kWindowIconRgba, manifest::kIconBytes},
      .assets = &assets,
  };
}

} // namespace webshell
