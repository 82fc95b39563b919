#include "webshell/desktop_services.hpp"

#include <gio/gio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "webshell/scheme_registration.hpp"

namespace webshell {

std::expected<void, std::string> SystemLinkOpener::open_url(std::string_view url) {
  const std::string text(url);
  gchar* scheme = g_uri_parse_scheme(text.c_str());
  const bool web = scheme != nullptr && (g_ascii_strcasecmp(scheme, "https") == 0 ||
                                         g_ascii_strcasecmp(scheme, "http") == 0);
  g_free(scheme);
  if (!web)
    return std::unexpected("Only web links can be opened");
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(text.c_str(), nullptr, &error)) {
    std::string message = "Could not open the browser: ";
    message += error->message;
    g_error_free(error);
    return std::unexpected(message);
  }
  return {};
}

std::string ExecRestarter::restart() {
  const std::filesystem::path executable = current_executable();
  if (executable.empty())
    return "Could not find the running program";
  std::vector<char*> argv;
  for (std::string& argument : arguments_)
    argv.push_back(argument.data());
  argv.push_back(nullptr);
  ::execv(executable.c_str(), argv.data());
  return std::string("Could not restart: ") + std::strerror(errno);
}

namespace {

// The parent of process `pid` from /proc/PID/stat (the field after the parenthesised name, which
// may itself hold spaces and parentheses).
pid_t parent_of(const std::filesystem::path& stat_file) {
  std::ifstream file(stat_file);
  std::string line;
  std::getline(file, line);
  const auto name_end = line.rfind(')');
  if (name_end == std::string::npos)
    return 0;
  std::istringstream rest(line.substr(name_end + 1));
  char state = 0;
  pid_t parent = 0;
  rest >> state >> parent;
  return parent;
}

} // namespace

void reap_inherited_children() {
  const pid_t self = ::getpid();
  std::error_code error;
  std::filesystem::directory_iterator entries("/proc", error);
  for (const std::filesystem::directory_iterator end; !error && entries != end; entries.increment(error)) {
    const std::string name = entries->path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
      continue;
    if (parent_of(entries->path() / "stat") != self)
      continue;
    g_child_watch_add(static_cast<GPid>(std::stoi(name)),
                      [](GPid pid, gint, gpointer) { g_spawn_close_pid(pid); }, nullptr);
  }
}

} // namespace webshell
