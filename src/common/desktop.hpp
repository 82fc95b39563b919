#pragma once
// The desktop services a subsystem may ask of the application, implemented by the shell's owner.
#include <expected>
#include <string>
#include <string_view>

namespace common {

class WindowControl {
public:
  virtual ~WindowControl() = default;
  // Shows, un-minimises and focuses the window "main"; a missing window is ignored.
  virtual void show_main_window() = 0;
};

class LinkOpener {
public:
  virtual ~LinkOpener() = default;
  // Opens `url` in the system browser. The error is a user-facing text.
  virtual std::expected<void, std::string> open_url(std::string_view url) = 0;
};

class Restarter {
public:
  virtual ~Restarter() = default;
  // Replaces the running process with a fresh start of the installed program. Returns only when
  // that failed, with the reason as a user-facing text; the process then runs on as it was.
  [[nodiscard]] virtual std::string restart() = 0;
};

} // namespace common
