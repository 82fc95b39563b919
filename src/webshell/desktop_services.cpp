/*
 * Opens web links through GIO, replaces the running process by execv and takes care of children
 * left over from such a replacement. The Launch captured early supplies the path and arguments
 * that ExecRestarter later executes. Exec keeps the process id, which is how
 * reap_inherited_children in the new image recognises its children by their parent id. The launch
 * data, open descriptors and child list all come from Linux's /proc.
 */
#include "webshell/desktop_services.hpp"

#include <fcntl.h>
#include <gio/gio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>

namespace webshell {
namespace {

// The descriptors above the standard streams that a child started now would inherit.
std::vector<int> inheritable_descriptors() {
  std::vector<int> found;
  std::error_code error;
  std::filesystem::directory_iterator entries("/proc/self/fd", error);
  for (const std::filesystem::directory_iterator end; !error && entries != end; entries.increment(error)) {
    const int fd = std::atoi(entries->path().filename().c_str());
    const int flags = ::fcntl(fd, F_GETFD);
    if (fd > 2 && flags >= 0 && (flags & FD_CLOEXEC) == 0)
      found.push_back(fd);
  }
  return found;
}

void make_inheritable(const std::vector<int>& descriptors) {
  for (const int fd : descriptors)
    if (const int flags = ::fcntl(fd, F_GETFD); flags >= 0)
      ::fcntl(fd, F_SETFD, flags & ~FD_CLOEXEC);
}

} // namespace

std::expected<void, std::string> SystemLinkOpener::open_url(std::string_view url) {
  const std::string text(url);
  g_autofree gchar* scheme = g_uri_parse_scheme(text.c_str());
  const bool web = scheme != nullptr && (g_ascii_strcasecmp(scheme, "https") == 0 ||
                                         g_ascii_strcasecmp(scheme, "http") == 0);
  if (!web)
    return std::unexpected("Only web links can be opened");
  g_autoptr(GError) error = nullptr;
  if (!g_app_info_launch_default_for_uri(text.c_str(), nullptr, &error))
    return std::unexpected(std::string("Could not open the browser: ") + error->message);
  return {};
}

Launch Launch::of_this_process() {
  Launch launch;
  std::error_code error;
  // Once the running file is unlinked, the kernel adds " (deleted)" to this link's text, so it has
  // to be read before an install replaces the file.
  launch.program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error)
    launch.program.clear();
  std::ifstream file("/proc/self/cmdline", std::ios::binary);
  const std::string line((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::size_t start = 0;
  // Each argument ends with a NUL: "app\0--flag\0" gives "app" and "--flag", and the size check
  // stops the final NUL from adding an empty third. Empty arguments in between are kept.
  while (start < line.size()) {
    const std::size_t end = line.find('\0', start);
    launch.arguments.push_back(line.substr(start, end - start));
    if (end == std::string::npos)
      break;
    start = end + 1;
  }
  return launch;
}

std::string ExecRestarter::restart() {
  if (launch_.program.empty())
    return "The program this process was started from is unknown";
  // The pointers lead into launch_'s own strings, which must not change before execv has read
  // them.
  std::vector<char*> argv;
  for (std::string& argument : launch_.arguments)
    argv.push_back(argument.data());
  argv.push_back(nullptr);
  // A successful exec discards stdio's buffers, so pending output has to be written now.
  std::fflush(nullptr);
  // Libraries open descriptors without close-on-exec (the web engine's reads of /proc and
  // /dev/urandom among them); each restart would carry them into the new image and double them.
  const std::vector<int> inheritable = inheritable_descriptors();
  ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
  ::execv(launch_.program.c_str(), argv.data());
  // Saved at once, since the fcntl calls below can overwrite errno.
  const int failure = errno;
  // The process runs on, and its children must get what they got before.
  make_inheritable(inheritable);
  return "Could not start " + launch_.program.string() + ": " + std::system_category().message(failure);
}

namespace {

// The parent of process `pid` from /proc/PID/stat (the field after the parenthesised name, which
// may itself hold spaces and parentheses).
pid_t parent_of(const std::filesystem::path& stat_file) {
  std::ifstream file(stat_file);
  std::string line;
  std::getline(file, line);
  // Searching from the right copes with a name that holds parentheses: "42 (a) b) S 7" leaves " S
  // 7", read as state S and parent 7.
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
    // A process that vanished during the scan reads as parent 0, which never equals this process's
    // id, so it is skipped.
    if (parent_of(entries->path() / "stat") != self)
      continue;
    // The watch fires from the GLib main loop, so reaping waits until that runs; a child that has
    // already ended stays collectable until then.
    g_child_watch_add(static_cast<GPid>(std::stoi(name)),
                      [](GPid pid, gint, gpointer) { g_spawn_close_pid(pid); }, nullptr);
  }
}

} // namespace webshell
