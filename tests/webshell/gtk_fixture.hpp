#pragma once
// Helpers for tests that run GTK and WebKit: spinning the main loop until something happens, and
// running script in a page with its result as JSON.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/main_executor.hpp"

namespace webshell::test_support {

// Initialises GTK once per process; false without a display.
inline bool gtk_ready() {
  static const bool ready = gtk_init_check(nullptr, nullptr);
  return ready;
}

// What a wait for the engine (a page load, a script's answer, the inspector) allows: on a loaded
// machine its web process can take many seconds to start or to run, and a wait ends as soon as
// its condition holds, so the bound is generous.
inline constexpr std::chrono::milliseconds kEngineWait = std::chrono::minutes(2);

// Iterates the main context until `done` holds or `timeout` passes; returns `done()`.
inline bool spin_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = kEngineWait) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline)
      return false;
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(1000);
  }
  return true;
}

inline void spin_for(std::chrono::milliseconds duration) {
  spin_until([] { return false; }, duration);
}

// True once the main thread has run what was posted to `executor` so far, and what that posted
// in turn (a hand-over is scheduled by one post and made by the next).
inline bool main_thread_caught_up(common::MainExecutor& executor) {
  bool done = false;
  executor.post([&] { executor.post([&] { done = true; }); });
  return spin_until([&] { return done; });
}

struct ScriptResult {
  bool ok = false;
  std::string json;  // the value, as JSON ("undefined" when it has none)
  std::string error; // the script's exception, when !ok
};

// Runs `body` as the body of an async function in the page's main frame and waits for it.
// The result lives on the heap: a script that answers after the wait has given up finds it still
// there, rather than the stack of a test that has moved on.
inline ScriptResult run_script(WebKitWebView* view, const std::string& body) {
  auto result = std::make_shared<std::optional<ScriptResult>>();
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* async, gpointer data) {
        std::unique_ptr<std::shared_ptr<std::optional<ScriptResult>>> held(
            static_cast<std::shared_ptr<std::optional<ScriptResult>>*>(data));
        auto* out = held->get();
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(source), async, &error);
        ScriptResult r;
        if (value == nullptr) {
          r.error = error != nullptr ? error->message : "no result";
          if (error != nullptr)
            g_error_free(error);
        } else {
          r.ok = true;
          gchar* json = jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0);
          r.json = json != nullptr ? json : "undefined";
          g_free(json);
          g_object_unref(value);
        }
        *out = r;
      },
      new std::shared_ptr<std::optional<ScriptResult>>(result));
  if (!spin_until([&] { return result->has_value(); }))
    return {false, "", "timed out"};
  return **result;
}

// Waits until the view has finished loading a page whose URI starts with `prefix`.
inline bool wait_for_page(WebKitWebView* view, const std::string& prefix) {
  return spin_until([&] {
    const gchar* uri = webkit_web_view_get_uri(view);
    return uri != nullptr && std::string(uri).starts_with(prefix) && !webkit_web_view_is_loading(view);
  });
}

} // namespace webshell::test_support
