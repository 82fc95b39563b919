#pragma once
// The application context the shell is built from: the manifest's settings, the window icon and
// the embedded front end. Built once before the shell exists; read-only afterwards.
#include <span>
#include <string_view>

#include "manifest/app_manifest.hpp"
#include "webshell/asset_bundle.hpp"

namespace webshell {

struct AppContext {
  std::string_view identifier;
  manifest::PackageInfo package;
  manifest::WindowDefinition main_window;
  const manifest::Policy* page_policy; // release or development, by build
  bool development; // the front end comes from the development server
  std::span<const manifest::CommandGrant> allow_list;
  std::span<const std::string_view> deep_link_schemes;
  std::span<const unsigned char> icon_rgba; // kIconSize x kIconSize, 8-bit RGBA
  const AssetBundle* assets;
};

// Builds the context from the compiled-in manifest and `assets`.
AppContext build_context(const AssetBundle& assets);

} // namespace webshell
