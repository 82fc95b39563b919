#pragma once
// Restarting into the installed update: the program path and the arguments are taken once at
// start-up, before any install can replace the file the running process came from.
#include "common/desktop.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace update {

struct Launch {
  std::filesystem::path program; // empty when it could not be read
  std::vector<std::string> arguments;

  // This process's own program and command line, from /proc.
  static Launch of_this_process();
};

// execv of the saved program with the saved arguments: the process keeps its id and closes its
// close-on-exec descriptors (the single-instance bus name among them). Never returns: if execv
// fails, the process ends with status 1.
class ExecRestarter final : public common::Restarter {
public:
  explicit ExecRestarter(Launch launch) : launch_(std::move(launch)) {}
  std::string restart() override;

private:
  Launch launch_;
};

} // namespace update
