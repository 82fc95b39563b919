// The floor the application is measured against: one GTK 3 window with one WebKitGTK 4.1 view
// that loads a small page from a string. It takes the web view settings the application takes
// from the same variables (the web process sandbox), makes the same compositing choice and carries
// the same paint probe, so start-up and memory compare like with like.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <string_view>

#include "test_build/paint_probe.hpp"
#include "webshell/compositing.hpp"

namespace {

constexpr const char* kPage = R"HTML(<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>Bare window</title>
<style>body { background: #111; color: #eee; font: 16px sans-serif; margin: 2rem; }</style>
</head><body><h1>Bare window</h1><p>A small page loaded from a string.</p></body></html>)HTML";

bool env_is(const char* name, std::string_view value) {
  const char* set = std::getenv(name);
  return set != nullptr && value == set;
}

WebKitWebView* new_view() {
  WebKitWebContext* context = webkit_web_context_get_default();
  g_autofree gchar* bwrap = g_find_program_in_path("bwrap");
  if (bwrap != nullptr && !env_is("KELVARA_WEBVIEW_SANDBOX", "off"))
    webkit_web_context_set_sandbox_enabled(context, TRUE);
  g_autoptr(WebKitSettings) settings = webkit_settings_new();
  if (webshell::compositing_for_this_machine() == webshell::Compositing::software)
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  return WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings, nullptr));
}

} // namespace

int main(int argc, char** argv) {
  if (!gtk_init_check(&argc, &argv))
    return 1;
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Bare window");
  gtk_window_set_default_size(GTK_WINDOW(window), 860, 680);
  WebKitWebView* view = new_view();
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_html(view, kPage, nullptr);
  webshell::test_build::install_paint_probe(view);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
