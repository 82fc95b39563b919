#pragma once
// Lets a screen reader that starts after the window read the sandboxed page.
//
// The web process emits accessibility events only for the kinds some assistive program listens
// to, and it learns them once, from the accessibility registry's answer when it starts: the bus
// filter the engine puts between its sandbox and the accessibility bus drops the registry's
// later announcements, such as a screen reader registering its listeners. So where the desktop
// has accessibility turned on (as a screen reader leaves it), the shell registers listeners for
// the kinds a screen reader follows before the page's process starts, and keeps them for its
// life: the process is told of them and emits from then on, for whoever listens. Every other
// accessible program on the desktop emits those events meanwhile too, as it does while any
// assistive program runs.
#include <gio/gio.h>

#include <functional>
#include <string>

#include "webshell/gobject_ptr.hpp"

namespace webshell {

class PageAccessibility {
public:
  // Starts registering, and runs `on_ready` on the main thread once the registry has answered,
  // or once the accessibility bus proved missing or accessibility off. With this process kept off
  // that bus (NO_AT_BRIDGE) it is ready at once and `on_ready` never runs.
  explicit PageAccessibility(std::function<void()> on_ready);
  ~PageAccessibility();
  PageAccessibility(const PageAccessibility&) = delete;
  PageAccessibility& operator=(const PageAccessibility&) = delete;

  bool ready() const { return ready_; }

private:
  void connect(const std::string& address);
  void register_listeners();
  void finish();
  static void on_session_bus(GObject*, GAsyncResult* result, gpointer self);
  static void on_enabled(GObject* bus, GAsyncResult* result, gpointer self);
  static void on_address(GObject* bus, GAsyncResult* result, gpointer self);
  static void on_connected(GObject*, GAsyncResult* result, gpointer self);
  static void on_registered(GObject* connection, GAsyncResult* result, gpointer self);

  std::function<void()> on_ready_;
  bool ready_ = false;
  GObjectPtr<GCancellable> cancellable_;
  GObjectPtr<GDBusConnection> connection_; // the listeners' connection, open for the shell's life
  int unanswered_ = 0;
};

} // namespace webshell
