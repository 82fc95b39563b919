#pragma once
// Lets a screen reader that starts after the window read the sandboxed page.
//
// The web process emits accessibility events only for the kinds some assistive program listens
// to, and it learns them once, from the accessibility registry's answer when it starts: the bus
// filter the engine puts between its sandbox and the accessibility bus drops the registry's
// later announcements, such as a screen reader registering its listeners. So where the desktop
// has accessibility turned on (as a screen reader leaves it), the shell registers listeners for
// the kinds a screen reader follows before it creates a web view, whose process starts with it,
// and keeps them for its life: the process is told of them and emits from then on, for whoever
// listens. Every other accessible program on the desktop emits those events meanwhile too, as it
// does while any assistive program runs.
#include <gio/gio.h>

#include "webshell/gobject_ptr.hpp"

namespace webshell {

// Registers the listeners and answers the connection that holds them, to be kept open for as long
// as pages may be read: the web process forgets a listener whose connection leaves the bus. None
// where this process keeps off the accessibility bus (NO_AT_BRIDGE), where accessibility is off
// or the bus cannot be reached.
//
// It waits for the bus, as GTK's own bridge did when GTK started: before the first window, when
// nothing else waits on the main thread yet, and for a few round trips.
GObjectPtr<GDBusConnection> register_page_listeners();

} // namespace webshell
