// The floor the application is measured against: one GTK 3 window with one WebKitGTK 4.1 view
// that loads a small page from a string. It takes the web view settings the application takes
// from the same variables (the web process sandbox), makes the same compositing choice and carries
// the same paint probe, so start-up and memory compare like with like.
//   bench_bare_window [--live]
// With --live the page shows what a live session changes on screen, and nothing else: two input
// meters and the newest transcript row, each changed ten times a second (the floor of the live
// benchmark), with an animation-frame loop like the one that counts the application's frames.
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

// Meters and rows drawn as the workspace draws them (3 px gradient bars scaled along their width;
// a row of 13 px text that grows by a word and starts again after 40).
constexpr const char* kLivePage = R"HTML(<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>Bare window</title>
<style>
body { background: #111; color: #eee; font: 13px/1.45 sans-serif; margin: 20px; }
.meters { display: grid; grid-template-columns: 1fr 1fr; gap: 10px; margin-bottom: 200px; }
.meter { position: relative; height: 3px; border-radius: 999px; background: #ffffff0f; overflow: hidden; }
.meter > span { position: absolute; inset: 0; border-radius: inherit; background: linear-gradient(90deg, #7c3aed, #ddd6fe);
  box-shadow: 0 0 8px #8b5cf680; transform-origin: left center; }
.row { padding: 9px 11px 10px; border-radius: 10px; background: #7c3aed0f; }
.row p { margin: 0; overflow-wrap: anywhere; white-space: pre-wrap; }
</style></head><body>
<div class="meters"><div class="meter"><span id="m0"></span></div><div class="meter"><span id="m1"></span></div></div>
<div class="row"><p id="heard"></p><p id="said"></p></div>
<script>
const meters = [document.getElementById('m0'), document.getElementById('m1')];
const heard = document.getElementById('heard');
const said = document.getElementById('said');
let tick = 0;
setInterval(() => {
  requestAnimationFrame(() => {
    ++tick;
    meters.forEach((m, i) => { m.style.transform = `scaleX(${0.2 + 0.6 * Math.abs(Math.sin(tick / 7 + i))})`; });
    const word = tick % 40;
    heard.textContent = word ? heard.textContent + ' word' + tick : 'word' + tick;
    said.textContent = word ? said.textContent + ' mot' + tick : 'mot' + tick;
  });
}, 100);
// The application's page is measured with the same frame counter running.
const frame = () => requestAnimationFrame(frame);
frame();
</script></body></html>)HTML";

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
  const bool live = argc > 1 && std::string_view(argv[1]) == "--live";
  webkit_web_view_load_html(view, live ? kLivePage : kPage, nullptr);
  webshell::test_build::install_paint_probe(view);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
