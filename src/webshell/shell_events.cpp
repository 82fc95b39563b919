// Events from the native side: to the listeners of pages, by window or to all, and to native
// listeners. Sent from any thread; delivered on the main thread in sending order.
#include "webshell/shell.hpp"

#include "webshell/shell_view.hpp"

namespace webshell {
namespace {

using Entry = std::shared_ptr<common::BacklogEntry>;

// Holds the event's backlog entry until the page has run the call.
void on_listener_done(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Entry> entry(static_cast<Entry*>(data));
  g_autoptr(GError) error = nullptr;
  g_autoptr(JSCValue) value =
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
}

// The payload travels as an argument, never as script source: it may hold outside text.
void call_listener(WebKitWebView* web_view, std::uint32_t callback, const std::string& event,
                   std::uint32_t event_id, const std::string& payload, const Entry& entry) {
  GVariantDict arguments;
  g_variant_dict_init(&arguments, nullptr);
  g_variant_dict_insert(&arguments, "callback", "u", callback);
  g_variant_dict_insert(&arguments, "event", "s", event.c_str());
  g_variant_dict_insert(&arguments, "eventId", "u", event_id);
  g_variant_dict_insert(&arguments, "payload", "s", payload.c_str());
  // WebKit takes a reference of its own without sinking the floating one: sink it here and
  // release it after the call, or every event's arguments stay behind.
  g_autoptr(GVariant) owned = g_variant_ref_sink(g_variant_dict_end(&arguments));
  webkit_web_view_call_async_javascript_function(
      web_view, "window.__KELVARA__.dispatch(callback, event, eventId, payload);", -1, owned, nullptr,
      nullptr, nullptr, &on_listener_done, new Entry(entry));
}

} // namespace

std::shared_ptr<common::EventBacklog> Shell::backlog(std::string_view window_label) {
  std::lock_guard lock(backlogs_mutex_);
  auto found = backlogs_.find(window_label);
  if (found == backlogs_.end())
    found = backlogs_.emplace(std::string(window_label), std::make_shared<common::EventBacklog>()).first;
  return found->second;
}

void Shell::emit_to(std::string_view window_label, std::string_view event, std::string payload_json) {
  auto entry = std::make_shared<common::BacklogEntry>(backlog(window_label), payload_json.size());
  executor_->post([this, alive = alive_, label = std::string(window_label), event = std::string(event),
                   payload = std::move(payload_json), entry = std::move(entry)] {
    if (*alive)
      deliver(&label, event, payload, entry);
  });
}

void Shell::emit_all(std::string_view event, std::string payload_json) {
  executor_->post([this, alive = alive_, event = std::string(event), payload = std::move(payload_json)] {
    if (*alive)
      deliver(nullptr, event, payload, nullptr);
  });
}

void Shell::deliver(const std::string* label, const std::string& event, const std::string& payload,
                    const Entry& entry) {
  for (const auto& view : views_) {
    if (label != nullptr && view->label != *label)
      continue;
    for (const View::Listener& listener : view->listeners)
      if (listener.event == event)
        call_listener(view->web_view, listener.callback, event, listener.id, payload, entry);
  }
  for (auto [it, end] = native_listeners_.equal_range(event); it != end; ++it)
    it->second(payload);
}

void Shell::listen_native(std::string event, std::function<void(const std::string&)> fn) {
  native_listeners_.emplace(std::move(event), std::move(fn));
}

void Shell::emit_native(std::string_view event, std::string payload_json) {
  executor_->post([this, alive = alive_, event = std::string(event), payload = std::move(payload_json)] {
    if (!*alive)
      return;
    for (auto [it, end] = native_listeners_.equal_range(event); it != end; ++it)
      it->second(payload);
  });
}

} // namespace webshell
