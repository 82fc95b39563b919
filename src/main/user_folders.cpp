/*
 * Resolves the user's base folders from environment variables, with the password database as a
 * fallback for the home, and checks folders that libraries will read for themselves. Lookups go
 * through the function passed in, except in drop_relative_xdg_variables, which works on the real
 * environment. Run that one first, so that this code and the libraries see the same variables.
 */
#include "main/user_folders.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace app {
namespace {

constexpr const char* xdg_variables[] = {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME"};

// An unset variable (null) and an empty one both count as not absolute.
bool absolute(const char* path) { return path != nullptr && path[0] == '/'; }

std::expected<std::filesystem::path, std::string> home_folder(const EnvironmentLookup& lookup) {
  if (const char* home = lookup("HOME"); absolute(home))
    return home;
  if (const passwd* entry = getpwuid(getuid()); entry != nullptr && absolute(entry->pw_dir))
    return entry->pw_dir;
  return std::unexpected(std::string("Could not determine the home directory"));
}

std::expected<std::filesystem::path, std::string>
xdg_folder(const EnvironmentLookup& lookup, const char* variable, const char* under_home) {
  // The home is looked up only when the variable does not count: XDG_CACHE_HOME=cache with
  // HOME=/home/u gives /home/u/.cache.
  if (const char* set = lookup(variable); absolute(set))
    return set;
  auto home = home_folder(lookup);
  if (!home)
    return std::unexpected(home.error());
  return *home / under_home;
}

std::expected<void, std::string> usable_folder(const std::filesystem::path& folder, std::string_view what) {
  std::error_code error;
  const auto status = std::filesystem::status(folder, error);
  if (error == std::errc::no_such_file_or_directory)
    return {};
  // The path exists but is, say, a regular file; give it the same error that a path leading
  // through a file already has.
  if (!error && !std::filesystem::is_directory(status))
    error = std::make_error_code(std::errc::not_a_directory);
  // Other errors, such as denied permission, pass: only a path that is not a folder is refused.
  if (error != std::errc::not_a_directory)
    return {};
  return std::unexpected("Could not use the " + std::string(what) + " " + folder.string() + ": " +
                         error.message());
}

} // namespace

std::expected<void, std::string> check_handed_on_folders(const EnvironmentLookup& lookup) {
  auto home = home_folder(lookup);
  if (!home)
    return std::unexpected(home.error());
  if (auto usable = usable_folder(*home, "home folder"); !usable)
    return usable;
  auto config = xdg_folder(lookup, "XDG_CONFIG_HOME", ".config");
  if (!config)
    return std::unexpected(config.error());
  if (auto usable = usable_folder(*config, "configuration folder"); !usable)
    return usable;
  if (const char* runtime = lookup("XDG_RUNTIME_DIR"); absolute(runtime))
    if (auto usable = usable_folder(runtime, "runtime folder"); !usable)
      return usable;
  // The system's data folders, where the sandbox looks for fonts and icons.
  const char* system_data = lookup("XDG_DATA_DIRS");
  std::string_view rest = system_data != nullptr ? system_data : "";
  // Splits at colons: "/usr/share::/opt" yields "/usr/share", an empty entry that is skipped, and
  // "/opt". Without a colon, end is npos and the entry is all that remains.
  while (!rest.empty()) {
    const auto end = rest.find(':');
    const std::string entry(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (absolute(entry.c_str()))
      if (auto usable = usable_folder(entry, "system data folder"); !usable)
        return usable;
  }
  return {};
}

std::expected<UserFolders, std::string> user_folders(const EnvironmentLookup& lookup) {
  auto data = xdg_folder(lookup, "XDG_DATA_HOME", ".local/share");
  if (!data)
    return std::unexpected(data.error());
  auto cache = xdg_folder(lookup, "XDG_CACHE_HOME", ".cache");
  if (!cache)
    return std::unexpected(cache.error());
  return UserFolders{*std::move(data), *std::move(cache)};
}

void drop_relative_xdg_variables() {
  for (const char* variable : xdg_variables)
    if (const char* set = std::getenv(variable); set != nullptr && !absolute(set))
      unsetenv(variable);
}

} // namespace app
