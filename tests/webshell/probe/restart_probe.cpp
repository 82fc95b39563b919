// What a restarted image does first, and nothing else: it reaps the children it inherited and
// runs the main loop until it is ended.
#include <glib.h>

#include "webshell/desktop_services.hpp"

int main() {
  webshell::reap_inherited_children();
  g_main_loop_run(g_main_loop_new(nullptr, false));
}
