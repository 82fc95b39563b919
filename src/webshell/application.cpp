/*
 * Wraps a GApplication and passes its signals on to the handlers given at construction. Startup
 * runs first; if it fails, fail records a status that run returns and that keeps the later
 * callbacks from reaching their handlers. Launches from other processes arrive as command lines in
 * the primary instance.
 */
#include "webshell/application.hpp"

#include <cstdio>
#include <exception>

#include "webshell/callback_guard.hpp"

namespace webshell {

Application::Application(const std::string& identifier, bool unique, ApplicationHandlers handlers)
    : handlers_(std::move(handlers)) {
  // HANDLES_COMMAND_LINE sends later launches to the primary instance, and SEND_ENVIRONMENT makes
  // their environment travel along, which the startup id lookup in command_line needs.
  GApplicationFlags flags = static_cast<GApplicationFlags>(
      G_APPLICATION_HANDLES_COMMAND_LINE | G_APPLICATION_HANDLES_OPEN | G_APPLICATION_SEND_ENVIRONMENT);
  if (!unique)
    flags = static_cast<GApplicationFlags>(flags | G_APPLICATION_NON_UNIQUE);
  app_ = g_application_new(identifier.c_str(), flags);
  // The signals carry a raw `this`, so the object must stay at its address for as long as app_ can
  // emit.
  g_signal_connect(app_, "startup", G_CALLBACK(&Application::on_startup), this);
  g_signal_connect(app_, "command-line", G_CALLBACK(&Application::on_command_line), this);
  g_signal_connect(app_, "open", G_CALLBACK(&Application::on_open), this);
  g_signal_connect(app_, "activate", G_CALLBACK(&Application::on_activate), this);
}

Application::~Application() { g_object_unref(app_); }

int Application::run(int argc, char** argv) {
  const int status = g_application_run(app_, argc, argv);
  // g_application_quit takes no exit status, so the one given to fail is kept aside and wins here.
  return failed_ ? status_ : status;
}

// Each hold keeps the main loop running even without windows and needs one matching release.
void Application::hold() { g_application_hold(app_); }
void Application::release() { g_application_release(app_); }

void Application::fail(int status) {
  failed_ = true;
  status_ = status;
  g_application_quit(app_);
}

// The one place an exception left over from start-up is caught, so none unwinds through GIO.
void Application::on_startup(GApplication*, gpointer data) {
  auto* self = static_cast<Application*>(data);
  if (!self->handlers_.startup)
    return;
  std::expected<void, std::string> started;
  // GIO is C code, so an exception must be turned into an error before this callback returns. The
  // message starts with startup_failure and adds what() when there is one.
  try {
    started = self->handlers_.startup();
  } catch (const std::exception& error) {
    started = std::unexpected(self->handlers_.startup_failure + ": " + error.what());
  } catch (...) {
    started = std::unexpected(self->handlers_.startup_failure);
  }
  if (!started) {
    std::fprintf(stderr, "%s\n", started.error().c_str());
    self->fail(101);
  }
}

int Application::on_command_line(GApplication*, GApplicationCommandLine* command_line, gpointer data) {
  return guarded("a second launch", [&] { return static_cast<Application*>(data)->command_line(command_line); });
}

int Application::command_line(GApplicationCommandLine* command_line) {
  // After a failed startup the signal can still arrive for the primary's own launch; the result
  // returned here is that launch's exit status.
  if (failed_)
    return status_;
  // The primary's own launch was handled by startup; only later launches are forwarded here.
  if (!g_application_command_line_get_is_remote(command_line))
    return 0;
  gint argc = 0;
  // The returned array belongs to the caller and g_auto frees it on every path, so the strings are
  // copied before they are handed on.
  g_auto(GStrv) argv = g_application_command_line_get_arguments(command_line, &argc);
  std::vector<std::string> arguments(argv, argv + argc);
  const gchar* cwd = g_application_command_line_get_cwd(command_line);
  // The launching desktop passes its startup-notification id in the environment.
  const gchar* startup_id = g_application_command_line_getenv(command_line, "DESKTOP_STARTUP_ID");
  // Passed on before second_launch, so the id is already known when that handler runs.
  if (startup_id != nullptr && *startup_id != 0 && handlers_.startup_notification)
    handlers_.startup_notification(startup_id);
  if (handlers_.second_launch)
    handlers_.second_launch(std::move(arguments), cwd != nullptr ? cwd : "");
  return 0;
}

void Application::on_open(GApplication*, GFile** files, gint count, const gchar*, gpointer data) {
  guarded("an open request", [&] {
    auto* self = static_cast<Application*>(data);
    std::vector<std::string> uris;
    for (gint i = 0; i < count; ++i) {
      // g_file_get_uri returns a new string, freed at the end of each round after the vector has
      // copied it.
      g_autofree gchar* uri = g_file_get_uri(files[i]);
      uris.emplace_back(uri);
    }
    if (self->handlers_.open_uris && !self->failed_)
      self->handlers_.open_uris(std::move(uris));
  });
}

void Application::on_activate(GApplication*, gpointer data) {
  guarded("an activation", [&] {
    auto* self = static_cast<Application*>(data);
    // An application whose startup failed may lack what the handler needs, so the request is
    // dropped.
    if (self->handlers_.activate && !self->failed_)
      self->handlers_.activate();
  });
}

} // namespace webshell
