/*
 * Records start-up times from two sides in one log. A script injected into the page posts its
 * reports as JSON strings through a message handler, while GTK and WebKit signals add native
 * steps. Both end in append_to_paint_log, which takes a lock because command answers may log from
 * other threads. Both use milliseconds since the epoch, so their lines can be compared directly.
 */
#include "test_build/paint_probe.hpp"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>

namespace webshell::test_build {
namespace {

// The same name is spelled out in the script's postMessage call and in the signal detail below;
// all three must change together, or reports no longer arrive.
constexpr const char* kHandler = "ktPaint";

// The paint report waits for the engine's first-contentful-paint entry where the engine has them:
// a page whose first frames are still empty reports the later time there. A late injection (after
// the load event, or after the first screen's mark) still reports, from the next frames. The mark
// is watched by a mutation observer, whose callback runs in the task that set it, so the first
// frame requested there is the one that draws the marked screen.
constexpr const char* kProbeScript = R"JS((function () {
  'use strict';
  const origin = performance.timeOrigin;
  const post = (report) => window.webkit.messageHandlers.ktPaint.postMessage(JSON.stringify(report));
  const now = () => origin + performance.now();
  // `then(second, first)`: the starts of the two frames, so the second one's is when the first was drawn.
  const afterTwoFrames = (then) => requestAnimationFrame(() => {
    const first = now();
    requestAnimationFrame(() => then(now(), first));
  });
  const hasPaintEntries = (PerformanceObserver.supportedEntryTypes || []).includes('paint');
  let paint = null;
  let fcp = null;
  const send = () => {
    if (paint === null || (hasPaintEntries && fcp === null)) return;
    const navigation = performance.getEntriesByType('navigation')[0];
    post({ paint: paint, fcp: fcp, url: location.href,
           received: navigation ? origin + navigation.responseEnd : null,
           scriptsRun: navigation ? origin + navigation.domContentLoadedEventStart : null });
  };
  if (hasPaintEntries) {
    new PerformanceObserver((list) => {
      for (const entry of list.getEntries())
        if (entry.name === 'first-contentful-paint' && fcp === null) { fcp = origin + entry.startTime; send(); }
    }).observe({ type: 'paint', buffered: true });
  }
  const afterLoad = () => afterTwoFrames((at) => { paint = at; send(); });
  if (document.readyState === 'complete') afterLoad();
  else addEventListener('load', afterLoad, { once: true });

  const root = document.documentElement;
  if (!root) return;
  let marked = null;
  const onMark = () => {
    const screen = root.dataset.firstScreen;
    if (marked !== null || screen === undefined) return;
    marked = now();
    afterTwoFrames((at, frame) => post({ firstScreen: at, screen: screen, marked: marked, frame: frame, url: location.href }));
  };
  new MutationObserver(onMark).observe(root, { attributes: true, attributeFilter: ['data-first-screen'] });
  onMark();
})();)JS";

std::mutex log_mutex;

// Treats an empty variable like an unset one, so callers need to test just for null.
const char* log_path() {
  const char* log = std::getenv(kPaintLogVariable);
  return log != nullptr && *log != '\0' ? log : nullptr;
}

void append_step(const char* step) {
  // The longest step used here, "load committed", makes a line of about 48 characters, well within
  // the buffer. A longer text would be cut off by snprintf. The step goes in unescaped, so it must
  // hold no quotes or backslashes.
  char line[96];
  std::snprintf(line, sizeof line, R"({"step":"%s","at":%.3f})", step, epoch_ms());
  append_to_paint_log(line);
}

void on_report(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  // The script stringifies its reports before posting, so a value of another type is not one of
  // them and is dropped.
  if (!jsc_value_is_string(value))
    return;
  g_autofree gchar* line = jsc_value_to_string(value);
  append_to_paint_log(line);
}

// Runs for every load of the view, so a reload or a navigation adds these steps again. The started
// and redirected events are ignored.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event == WEBKIT_LOAD_COMMITTED)
    append_step("load committed");
  if (event == WEBKIT_LOAD_FINISHED)
    append_step("load finished");
}

gboolean on_first_map(GtkWidget* window, GdkEvent*, gpointer) {
  append_step("window shown");
  // Disconnecting keeps later maps, such as after the window is hidden and shown again, out of the
  // log. The match is on function and data, so the null here must equal the data given when
  // connecting.
  g_signal_handlers_disconnect_by_func(window, reinterpret_cast<gpointer>(&on_first_map), nullptr);
  // FALSE lets the event go on to other handlers.
  return FALSE;
}

} // namespace

// GLib gives microseconds; dividing as a double keeps the fraction, so 1500 microseconds is 1.5.
double epoch_ms() { return static_cast<double>(g_get_real_time()) / 1000.0; }

void append_to_paint_log(std::string_view line) {
  const char* log = log_path();
  if (log == nullptr)
    return;
  std::lock_guard lock(log_mutex);
  // The temporary stream is flushed and closed at the end of this statement, while the lock is
  // still held, so lines from different threads do not mix.
  std::ofstream(log, std::ios::app) << line << '\n';
}

void install_paint_probe(WebKitWebView* view) {
  if (view == nullptr || log_path() == nullptr)
    return;
  append_step("view made");
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
  g_autoptr(WebKitUserScript) script = webkit_user_script_new(
      kProbeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr,
      nullptr);
  // The manager keeps its own reference, so the script outlives the local pointer. It must be
  // added before the page loads to run at that document's start.
  webkit_user_content_manager_add_script(content, script);
  // Registration fails if the name is already taken on this content manager; none of the signals
  // below are then connected.
  if (!webkit_user_content_manager_register_script_message_handler(content, kHandler))
    return;
  g_signal_connect(content, "script-message-received::ktPaint", G_CALLBACK(on_report), nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  // The toplevel is looked up now, so the view must already be inside its window; otherwise the
  // handler lands on whatever widget is topmost at this moment.
  g_signal_connect(gtk_widget_get_toplevel(GTK_WIDGET(view)), "map-event", G_CALLBACK(on_first_map), nullptr);
}

} // namespace webshell::test_build
