#include "webshell/desktop_services.hpp"

#include <gio/gio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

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

} // namespace webshell
