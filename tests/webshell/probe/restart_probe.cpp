// What a restarted image does first, and nothing else: it reaps the children it inherited and
// runs the main loop until it is ended.
//   restart_probe [--report]
// With --report it writes to standard output "fd <n> <target>" for each descriptor above the
// standard streams it started with, then "watching" once the inherited children are watched.
#include <dirent.h>
#include <glib.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "webshell/desktop_services.hpp"

namespace {

void report_descriptors() {
  DIR* folder = opendir("/proc/self/fd");
  if (folder == nullptr)
    return;
  const int own = dirfd(folder);
  while (const dirent* entry = readdir(folder)) {
    const int fd = std::atoi(entry->d_name);
    if (fd <= 2 || fd == own)
      continue;
    char target[PATH_MAX] = {};
    const std::string path = std::string("/proc/self/fd/") + entry->d_name;
    const ssize_t length = readlink(path.c_str(), target, sizeof target - 1);
    std::printf("fd %d %s\n", fd, length > 0 ? target : "?");
  }
  closedir(folder);
}

} // namespace

int main(int argc, char** argv) {
  const bool report = argc > 1 && std::string_view(argv[1]) == "--report";
  if (report)
    report_descriptors();
  webshell::reap_inherited_children();
  g_autoptr(GMainLoop) loop = g_main_loop_new(nullptr, false);
  if (report) {
    std::printf("watching\n");
    std::fflush(stdout);
  }
  g_main_loop_run(loop);
}
