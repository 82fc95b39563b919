/*
 * Captures how the process was started and later replaces it with a fresh run of the same program
 * and arguments.
 */
#include "update/restart.hpp"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>

namespace update {

Launch Launch::of_this_process() {
  Launch launch;
  std::error_code error;
  launch.program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) launch.program.clear();
  std::ifstream file("/proc/self/cmdline", std::ios::binary);
  const std::string line((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::size_t start = 0;
  while (start < line.size()) {
    // Each argument in cmdline ends with a NUL, so "a\0\0b\0" yields "a", "" and "b": empty
    // arguments are kept.
    const std::size_t end = line.find('\0', start);
    launch.arguments.push_back(line.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return launch;
}

std::string ExecRestarter::restart() {
  std::vector<char*> argv;
  for (std::string& argument : launch_.arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  // Neither a successful execv nor _exit writes out stdio buffers, so pending output would be lost
  // without this.
  std::fflush(nullptr);
  if (!launch_.program.empty()) ::execv(launch_.program.c_str(), argv.data());
  _exit(1);
}

} // namespace update
