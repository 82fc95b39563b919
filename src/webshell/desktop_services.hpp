#pragma once
// The desktop services the shell offers subsystems: the system browser and restarting.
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

// Replaces the process with a fresh start of the executable, with the original arguments.
class ExecRestarter final : public common::Restarter {
public:
  explicit ExecRestarter(std::vector<std::string> arguments) : arguments_(std::move(arguments)) {}
  std::string restart() override;

private:
  std::vector<std::string> arguments_;
};

// After a restart by exec, the children of the replaced image (the old web view's network
// process and sandbox helpers) are still this process's children, and nothing in the new image
// knows them: each is watched so that it is reaped when it ends instead of staying a zombie.
// Called first thing at start-up, before anything starts children of its own.
void reap_inherited_children();

} // namespace webshell
