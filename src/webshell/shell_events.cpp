// Events from the native side: to the listeners of pages, by window or to all, and to native
// listeners. Sent from any thread; delivered on the main thread in sending order, to each page in
// batches, at most one per event interval.
#include "webshell/shell.hpp"

#include <nlohmann/json.hpp>

#include "webshell/shell_view.hpp"

namespace webshell {
namespace {

using Entries = std::vector<std::shared_ptr<common::BacklogEntry>>;

// A batch this large goes to the page at once, so that no single call holds much.
constexpr std::size_t kBatchBytes = 512 * 1024;

// Holds the batch's backlog entries until the page has run the call.
void on_batch_done(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Entries> entries(static_cast<Entries*>(data));
  g_autoptr(GError) error = nullptr;
  g_autoptr(JSCValue) value =
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
}

std::string json_string(std::string_view text) {
  return nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void add_call(EventBatch& batch, std::uint32_t callback, const std::string& event,
              std::uint32_t event_id, const std::string& payload) {
  batch.calls += batch.calls.empty() ? "[[" : ",[";
  batch.calls += std::to_string(callback);
  batch.calls += ',';
  batch.calls += json_string(event);
  batch.calls += ',';
  batch.calls += std::to_string(event_id);
  batch.calls += ',';
  batch.calls += json_string(payload);
  batch.calls += ']';
}

// Each script call costs a round trip to the web process and a promise there, whatever it carries:
// the page gets all its events since the last hand-over in one. The batch travels as an
// argument, never as script source: payloads may hold outside text.
void send(WebKitWebView* web_view, EventBatch& batch) {
  batch.calls += ']';
  GVariantDict arguments;
  g_variant_dict_init(&arguments, nullptr);
  g_variant_dict_insert(&arguments, "calls", "s", batch.calls.c_str());
  // WebKit takes a reference of its own without sinking the floating one: sink it here and
  // release it after the call, or every batch's arguments stay behind.
  g_autoptr(GVariant) owned = g_variant_ref_sink(g_variant_dict_end(&arguments));
  webkit_web_view_call_async_javascript_function(web_view, "window.__KELVARA__.deliver(calls);", -1, owned,
                                                 nullptr, nullptr, nullptr, &on_batch_done,
                                                 new Entries(std::move(batch.entries)));
  batch = {};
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
  queue_event({std::string(window_label), std::string(event), std::move(payload_json), std::move(entry)});
}

void Shell::emit_all(std::string_view event, std::string payload_json) {
  queue_event({std::nullopt, std::string(event), std::move(payload_json), nullptr});
}

// Only the first event of a batch wakes the main thread, to schedule the hand-over.
void Shell::queue_event(PendingEvent event) {
  {
    std::lock_guard lock(pending_mutex_);
    pending_.push_back(std::move(event));
    if (std::exchange(hand_over_asked_, true))
      return;
  }
  executor_->post([this, alive = alive_] {
    if (*alive)
      schedule_flush();
  });
}

void Shell::deliver_pending() {
  std::vector<PendingEvent> taken;
  {
    std::lock_guard lock(pending_mutex_);
    taken.swap(pending_);
    hand_over_asked_ = false;
  }
  for (const PendingEvent& pending : taken)
    deliver(pending.label ? &*pending.label : nullptr, pending.event, pending.payload, pending.entry);
}

void Shell::deliver(const std::string* label, const std::string& event, const std::string& payload,
                    const std::shared_ptr<common::BacklogEntry>& entry) {
  for (const auto& view : views_) {
    if (label != nullptr && view->label != *label)
      continue;
    const std::size_t before = view->batch.calls.size();
    for (const View::Listener& listener : view->listeners)
      if (listener.event == event)
        add_call(view->batch, listener.callback, event, listener.id, payload);
    if (view->batch.calls.size() == before)
      continue;
    if (entry)
      view->batch.entries.push_back(entry);
    if (view->batch.calls.size() >= kBatchBytes)
      send(view->web_view, view->batch);
  }
  for (auto [it, end] = native_listeners_.equal_range(event); it != end; ++it)
    it->second(payload);
}

void Shell::schedule_flush() {
  if (flush_posted_ || flush_timer_ != 0)
    return;
  const auto wait = last_flush_ + options_.event_interval - std::chrono::steady_clock::now();
  if (wait <= std::chrono::steady_clock::duration::zero()) {
    // Posted, so that the deliveries already queued with this one go in the same call.
    flush_posted_ = true;
    executor_->post([this, alive = alive_] {
      if (*alive)
        flush_events();
    });
    return;
  }
  // Rounded up, so the hand-over never comes before the interval is over.
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(wait).count();
  flush_timer_ = g_timeout_add(static_cast<guint>(ms), [](gpointer shell) -> gboolean {
    auto* self = static_cast<Shell*>(shell);
    self->flush_timer_ = 0;
    self->flush_events();
    return G_SOURCE_REMOVE;
  }, this);
}

void Shell::flush_events() {
  flush_posted_ = false;
  if (flush_timer_ != 0) {
    g_source_remove(flush_timer_);
    flush_timer_ = 0;
  }
  deliver_pending();
  bool sent = false;
  for (const auto& view : views_)
    if (!view->batch.calls.empty()) {
      send(view->web_view, view->batch);
      sent = true;
    }
  if (sent)
    last_flush_ = std::chrono::steady_clock::now();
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
