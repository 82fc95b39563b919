#pragma once
// The process as a single-instance application on the session bus. The first launch becomes the
// primary and runs `startup`; a later launch hands its command line to the primary and exits
// with the primary's answer.
#include <gio/gio.h>

#include <expected>
#include <functional>
#include <string>
#include <vector>

namespace webshell {

struct ApplicationHandlers {
  // Runs once, in the primary only, before any command line is handled. An error ends the run
  // with status 101 after its text is printed.
  std::function<std::expected<void, std::string>()> startup;
  // Printed, with the reason, when `startup` throws; the run then ends with status 101 too.
  std::string startup_failure = "start-up failed";
  // A second launch's arguments (program path first) and working directory; primary only.
  std::function<void(std::vector<std::string> arguments, std::string cwd)> second_launch;
  // The second launch's startup-notification id, when the desktop gave one, before
  // `second_launch` runs: it carries the time of the user's action, which focus needs.
  std::function<void(std::string startup_id)> startup_notification;
  // URLs the desktop asked the running application to open (D-Bus activation).
  std::function<void(std::vector<std::string> uris)> open_uris;
  // The desktop activated the application without arguments.
  std::function<void()> activate;
};

class Application {
public:
  // `unique` false runs without the bus name, as an independent instance.
  Application(const std::string& identifier, bool unique, ApplicationHandlers handlers);
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // Runs until the primary has no hold left. Returns the exit status.
  int run(int argc, char** argv);
  // Keeps the primary running while a window is open.
  void hold();
  void release();
  // Ends the run with `status`.
  void fail(int status);

private:
  static void on_startup(GApplication*, gpointer self);
  static int on_command_line(GApplication*, GApplicationCommandLine* command_line, gpointer self);
  static void on_open(GApplication*, GFile** files, gint count, const gchar*, gpointer self);
  static void on_activate(GApplication*, gpointer self);
  int command_line(GApplicationCommandLine* command_line);

  GApplication* app_;
  ApplicationHandlers handlers_;
  bool failed_ = false;
  int status_ = 0;
};

} // namespace webshell
