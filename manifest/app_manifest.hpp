#pragma once
// The compiled-in description of the application: identity, the one window, page policies, the
// capability granted to the page, and the deep-link and updater settings. Data only.
#include <array>
#include <cstdint>
#include <string_view>

namespace manifest {

inline constexpr std::string_view kProductName = "Kelvara Tolkaro";
inline constexpr std::string_view kVersion = "0.1.5";
inline constexpr std::string_view kIdentifier = "com.kelvara.tolkaro";

struct PackageInfo {
  std::string_view name;
  std::string_view version;
  std::string_view authors;
  std::string_view description;
  std::string_view package_name;
};
inline constexpr PackageInfo kPackage{kProductName, kVersion, "", "Kelvara Tolkaro desktop client",
                                      "kelvara-tolkaro"};

struct WindowSize {
  int width;
  int height;
};

struct WindowDefinition {
  std::string_view label;
  std::string_view page;
  std::string_view title;
  WindowSize initial_size;
  WindowSize smallest_size;
  bool centred;
  bool devtools;
};
inline constexpr WindowDefinition kMainWindow{"main", "index.html", kProductName, {860, 680},
                                              {640, 560}, true, true};

// The origin the embedded front end is served from. The scheme is ours and registered secure.
inline constexpr std::string_view kAppScheme = "kelvara";
inline constexpr std::string_view kAppOrigin = "kelvara://localhost";

// The development server a development build loads the front end from.
inline constexpr std::string_view kDevServerUrl = "http://localhost:1420";
inline constexpr std::string_view kFrontendDist = "../dist";

// One content-security-policy directive: its name and its sources, in order.
struct Directive {
  std::string_view name;
  std::string_view sources;
};
using Policy = std::array<Directive, 10>;

// The bridge is a script message handler, which needs no IPC origin in connect-src.
inline constexpr Policy kReleasePolicy{{
    {"default-src", "'self'"},
    {"script-src", "'self'"},
    {"style-src", "'self'"},
    {"img-src", "'self' data:"},
    {"font-src", "'self'"},
    {"connect-src", "'self'"},
    {"object-src", "'none'"},
    {"base-uri", "'self'"},
    {"frame-ancestors", "'none'"},
    {"form-action", "'none'"},
}};

inline constexpr Policy kDevelopmentPolicy{{
    {"default-src", "'self'"},
    {"script-src", "'self'"},
    {"style-src", "'self' 'unsafe-inline'"},
    {"img-src", "'self' data:"},
    {"font-src", "'self'"},
    {"connect-src", "'self' ws://localhost:1420"},
    {"object-src", "'none'"},
    {"base-uri", "'self'"},
    {"frame-ancestors", "'none'"},
    {"form-action", "'none'"},
}};

inline constexpr bool kFreezePrototype = true;

// The capability "default": what of the shell itself a page may call. The application's own
// commands are outside this table.
struct CommandGrant {
  std::string_view command;
  std::string_view window; // the window label the grant applies to
  bool local_pages_only;
};
inline constexpr std::string_view kCapability = "default";
inline constexpr std::array<CommandGrant, 2> kCommandAllowList{{
    {"shell_event_listen", "main", true},
    {"shell_event_unlisten", "main", true},
}};

// Deep links: the application's URL scheme on desktop systems.
inline constexpr std::array<std::string_view, 1> kDeepLinkSchemes{kIdentifier};

// Updater: the static update manifest and the minisign public key that signs the packages.
struct UpdaterSettings {
  std::string_view endpoint;
  std::string_view public_key;
  std::string_view windows_install_mode;
};
inline constexpr UpdaterSettings kUpdater{
    "https://updates.example.com/kelvara-releases/kelvara-tolkaro/latest.json",
    "", // the public half of the release signing key; set with the updater
    "passive"};

// The window icon: 32 x 32, 8-bit RGBA, rows from the top.
inline constexpr int kIconSize = 32;
inline constexpr std::size_t kIconBytes = 32 * 32 * 4;

} // namespace manifest
