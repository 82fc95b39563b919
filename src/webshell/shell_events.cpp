// Events from the native side: to the listeners of pages, by window or to all, and to native
// listeners. Sent from any thread; delivered on the main thread in sending order, to each page in
// batches, at most one per event interval.
#include "webshell/shell.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "webshell/shell_view.hpp"

namespace webshell {

// A hand-over's events, held until the page has run the call that carries them: their backlog
// entries count them till then, and its answer lets the view hand over again.
struct Shell::CallDone {
  Shell* shell;
  std::shared_ptr<bool> alive;
  std::uint64_t call;
  std::vector<std::shared_ptr<const PendingEvent>> events;
};

namespace {

// No hand-over is larger (but for one event's payload), so that no single call holds much.
constexpr std::size_t kBatchBytes = 512 * 1024;

std::string json_string(std::string_view text) {
  return nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void add_call(std::string& calls, std::uint32_t callback, const std::string& event, std::uint32_t event_id,
              const std::string& payload) {
  calls += calls.empty() ? "[[" : ",[";
  calls += std::to_string(callback);
  calls += ',';
  calls += json_string(event);
  calls += ',';
  calls += std::to_string(event_id);
  calls += ',';
  calls += json_string(payload);
  calls += ']';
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
  emit_state_to(window_label, event, {}, std::move(payload_json));
}

void Shell::emit_state_to(std::string_view window_label, std::string_view event, std::string_view state_key,
                          std::string payload_json) {
  auto entry = std::make_shared<common::BacklogEntry>(backlog(window_label), payload_json.size());
  queue_event({std::string(window_label), std::string(event), std::move(payload_json), std::string(state_key),
               std::move(entry)});
}

void Shell::emit_all(std::string_view event, std::string payload_json) {
  queue_event({std::nullopt, std::string(event), std::move(payload_json), {}, nullptr});
}

void Shell::announce_all(std::string_view event, std::optional<std::string> payload_json) {
  const auto standing = payload_json ? PendingEvent::Standing::stands : PendingEvent::Standing::withdrawn;
  queue_event({std::nullopt, std::string(event), std::move(payload_json).value_or(""), {}, nullptr, standing});
}

// Only the first event of a batch wakes the main thread, to schedule the hand-over.
void Shell::queue_event(PendingEvent event) {
  {
    std::lock_guard lock(pending_mutex_);
    if (!event.state_key.empty())
      std::erase_if(pending_, [&](const PendingEvent& waiting) {
        return waiting.state_key == event.state_key && waiting.label == event.label && waiting.event == event.event;
      });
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
  for (PendingEvent& pending : taken)
    deliver(std::make_shared<const PendingEvent>(std::move(pending)));
}

void Shell::deliver(const std::shared_ptr<const PendingEvent>& pending) {
  switch (pending->standing) {
  case PendingEvent::Standing::withdrawn:
    standing_.erase(pending->event);
    return;
  case PendingEvent::Standing::stands:
    standing_[pending->event] = pending;
    break;
  case PendingEvent::Standing::no:
    break;
  }
  for (const auto& view : views_) {
    if (pending->label && view->label != *pending->label)
      continue;
    for (const View::Listener& listener : view->listeners) {
      if (listener.event != pending->event)
        continue;
      if (!pending->state_key.empty())
        view->drop_replaced_state(listener.id, pending->state_key);
      view->wait_for_page({listener.callback, listener.id, pending});
    }
  }
  for (auto [it, end] = native_listeners_.equal_range(pending->event); it != end; ++it)
    it->second(pending->payload);
}

void Shell::hand_standing(View& view, const std::string& event) {
  const auto found = standing_.find(event);
  if (found == standing_.end())
    return;
  const View::Listener& listener = view.listeners.back();
  view.wait_for_page({listener.callback, listener.id, found->second});
  schedule_flush();
}

void Shell::schedule_flush() {
  if (flush_posted_ || flush_timer_ != 0)
    return;
  const auto wait = last_flush_ ? *last_flush_ + options_.event_interval - std::chrono::steady_clock::now()
                                : std::chrono::steady_clock::duration::zero();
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

void Shell::flush_events(bool for_reply) {
  flush_posted_ = false;
  if (flush_timer_ != 0) {
    g_source_remove(flush_timer_);
    flush_timer_ = 0;
  }
  // While a page has not run its last hand-over, the events wait where they are and ask for no
  // other; its answer asks again.
  const bool unfinished = std::any_of(views_.begin(), views_.end(), [](const auto& view) {
    return view->unfinished_call != 0;
  });
  if (unfinished && !for_reply) {
    hand_over_deferred_ = true;
    return;
  }
  deliver_pending();
  bool sent = false;
  for (const auto& view : views_) {
    // A reply to the page must not overtake its events, so it takes every one along.
    while (!view->waiting.empty() && (view->unfinished_call == 0 || for_reply)) {
      send(*view);
      sent = true;
    }
  }
  if (sent)
    last_flush_ = std::chrono::steady_clock::now();
}

// Each script call costs a round trip to the web process and a promise there, whatever it carries:
// the page gets its events since the last hand-over in one, up to the batch size. The batch
// travels as an argument, never as script source: payloads may hold outside text.
void Shell::send(View& view) {
  auto done = std::make_unique<CallDone>(CallDone{this, alive_, ++last_call_, {}});
  std::string calls;
  std::size_t bytes = 0;
  auto next = view.waiting.begin();
  for (; next != view.waiting.end() && (bytes == 0 || bytes + next->event->payload.size() <= kBatchBytes); ++next) {
    add_call(calls, next->callback, next->event->event, next->event_id, next->event->payload);
    bytes += next->event->payload.size();
    if (done->events.empty() || done->events.back() != next->event)
      done->events.push_back(next->event);
  }
  view.waiting.erase(view.waiting.begin(), next);
  view.unfinished_call = done->call;
  calls += ']';

  GVariantDict arguments;
  g_variant_dict_init(&arguments, nullptr);
  g_variant_dict_insert(&arguments, "calls", "s", calls.c_str());
  // WebKit takes a reference of its own without sinking the floating one: sink it here and
  // release it after the call, or every batch's arguments stay behind.
  g_autoptr(GVariant) owned = g_variant_ref_sink(g_variant_dict_end(&arguments));
  webkit_web_view_call_async_javascript_function(view.web_view, "window.__KELVARA__.deliver(calls);", -1, owned,
                                                 nullptr, nullptr, nullptr, &Shell::on_call_done,
                                                 done.release());
}

// The page has run the call (or its document is gone): its events leave the backlog, and what
// waited behind it goes at the next hand-over.
void Shell::on_call_done(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<CallDone> done(static_cast<CallDone*>(data));
  g_autoptr(GError) error = nullptr;
  g_autoptr(JSCValue) value =
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (!*done->alive)
    return;
  Shell& shell = *done->shell;
  bool waiting = false;
  bool unfinished = false;
  for (const auto& view : shell.views_) {
    if (view->unfinished_call == done->call)
      view->unfinished_call = 0;
    waiting = waiting || !view->waiting.empty();
    unfinished = unfinished || view->unfinished_call != 0;
  }
  if (unfinished)
    return;
  const bool deferred = std::exchange(shell.hand_over_deferred_, false);
  if (waiting || deferred)
    shell.schedule_flush();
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
