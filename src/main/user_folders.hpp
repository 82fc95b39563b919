#pragma once
// The user's data and cache folders, resolved once by the XDG rules and used for everything the
// application keeps: the diagnostics log, the web view's storage, the scheme registration.
#include <expected>
#include <filesystem>
#include <functional>
#include <string>

namespace app {

struct UserFolders {
  std::filesystem::path data;  // $XDG_DATA_HOME, or ~/.local/share
  std::filesystem::path cache; // $XDG_CACHE_HOME, or ~/.cache
};

using EnvironmentLookup = std::function<const char*(const char* name)>;

// A variable counts only when it holds an absolute path; otherwise the folder under the home.
// The home is HOME when it is absolute, else the password database's entry for this user.
std::expected<UserFolders, std::string> user_folders(const EnvironmentLookup& lookup = std::getenv);

// The home, configuration and runtime folders and the system's data folders (XDG_DATA_DIRS)
// reach GTK, GIO and the web process sandbox as they are named; the sandbox binds folders under
// them and aborts the start when one is not a folder.
// A folder that is missing is fine (it is made when needed); one that names something else, or
// lies under something that is not a folder, fails with a message naming it.
std::expected<void, std::string> check_handed_on_folders(const EnvironmentLookup& lookup = std::getenv);

// Unsets the XDG base-directory variables that hold a relative path, which the XDG rules say to
// ignore, so that the libraries reading them directly (GLib, and through it GIO and WebKit)
// agree with `user_folders`. Call it before any thread starts.
void drop_relative_xdg_variables();

} // namespace app
