#include "test_build/paint_probe.hpp"

#include <cstdlib>
#include <fstream>
#include <string>

namespace webshell::test_build {
namespace {

constexpr const char* kHandler = "ktPaint";

// The report waits for the engine's first-contentful-paint entry where the engine has them: a
// page whose first frames are still empty reports the later time there. A late injection (after
// the load event) still reports, from the next frames.
constexpr const char* kProbeScript = R"JS((function () {
  'use strict';
  const origin = performance.timeOrigin;
  const hasPaintEntries = (PerformanceObserver.supportedEntryTypes || []).includes('paint');
  let paint = null;
  let fcp = null;
  const send = () => {
    if (paint === null || (hasPaintEntries && fcp === null)) return;
    window.webkit.messageHandlers.ktPaint.postMessage(JSON.stringify({ paint: paint, fcp: fcp, url: location.href }));
  };
  if (hasPaintEntries) {
    new PerformanceObserver((list) => {
      for (const entry of list.getEntries())
        if (entry.name === 'first-contentful-paint' && fcp === null) { fcp = origin + entry.startTime; send(); }
    }).observe({ type: 'paint', buffered: true });
  }
  const afterLoad = () => requestAnimationFrame(() => requestAnimationFrame(() => {
    paint = origin + performance.now();
    send();
  }));
  if (document.readyState === 'complete') afterLoad();
  else addEventListener('load', afterLoad, { once: true });
})();)JS";

void on_report(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer log_path) {
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value))
    return;
  g_autofree gchar* line = jsc_value_to_string(value);
  std::ofstream(static_cast<const char*>(log_path), std::ios::app) << line << '\n';
}

} // namespace

void install_paint_probe(WebKitWebView* view) {
  const char* log = std::getenv(kPaintLogVariable);
  if (view == nullptr || log == nullptr || *log == '\0')
    return;
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
  g_autoptr(WebKitUserScript) script = webkit_user_script_new(
      kProbeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr,
      nullptr);
  webkit_user_content_manager_add_script(content, script);
  if (!webkit_user_content_manager_register_script_message_handler(content, kHandler))
    return;
  // The path lives as long as the process: the environment is not changed once windows exist.
  g_signal_connect(content, "script-message-received::ktPaint", G_CALLBACK(on_report), const_cast<char*>(log));
}

} // namespace webshell::test_build
