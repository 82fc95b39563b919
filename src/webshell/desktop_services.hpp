#pragma once
// The desktop services the shell offers subsystems: the system browser and restarting.
#include <filesystem>
#include <string>
#include <vector>

#include "common/desktop.hpp"

namespace webshell {

// Opens web links with the desktop's default handler. Other kinds of URL are refused, so a link
// can never start a local program or open a file.
class SystemLinkOpener final : public common::LinkOpener {
public:
  std::expected<void, std::string> open_url(std::string_view url) override;
};

// This process's program and command line, read once at start-up, before an install can replace
// the file it came from.
struct Launch {
  std::filesystem::path program; // empty when it could not be read
  std::vector<std::string> arguments;

  static Launch of_this_process();
};

// execv of the saved program with the saved arguments: the process keeps its id and holds only
// what a fresh start holds (its standard streams), so every other descriptor is closed on the
// exec, the single-instance bus name's among them. Returns only when execv fails, with its
// reason, and leaves every descriptor as inheritable as it was.
class ExecRestarter final : public common::Restarter {
public:
  explicit ExecRestarter(Launch launch) : launch_(std::move(launch)) {}
  std::string restart() override;

private:
  Launch launch_;
};

// After a restart by exec, the children of the replaced image (the old web view's network
// process and sandbox helpers) are still this process's children, and nothing in the new image
// knows them: each is watched so that it is reaped when it ends instead of staying a zombie.
// Called first thing at start-up, before anything starts children of its own.
void reap_inherited_children();

} // namespace webshell
