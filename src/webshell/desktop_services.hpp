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

} // namespace webshell
