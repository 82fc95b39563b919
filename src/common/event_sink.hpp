#pragma once
// How a subsystem tells the window about a change without knowing the shell.
// Emission is fire-and-forget: a failure to deliver is the shell's to ignore.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace common {

class EventBacklog; // common/event_backlog.hpp

class EventSink {
public:
  virtual ~EventSink() = default;
  // `payload_json` is the event's payload as JSON text.
  virtual void emit_to(std::string_view window_label, std::string_view event,
                       std::string payload_json) = 0;
  virtual void emit_all(std::string_view event, std::string payload_json) = 0;
  // A state rather than a happening (an input level): while the window's page has not taken it,
  // a newer one of the same `state_key` replaces it, so a page that is held up holds one per key.
  // A sink that keeps nothing back sends it as any other.
  virtual void emit_state_to(std::string_view window_label, std::string_view event, std::string_view /*state_key*/,
                             std::string payload_json) {
    emit_to(window_label, event, std::move(payload_json));
  }
  // An announcement that stands until the next one: it goes to every window now, and a page that
  // starts listening for `event` later is handed the newest one then. nullopt withdraws it, and
  // sends nothing. A sink that keeps nothing sends it as any other.
  virtual void announce_all(std::string_view event, std::optional<std::string> payload_json) {
    if (payload_json)
      emit_all(event, std::move(*payload_json));
  }
  // The events sent to the window and not yet taken by its page, for a producer that paces
  // itself by them; none when the sink keeps no count (then nothing waits).
  virtual std::shared_ptr<EventBacklog> backlog(std::string_view /*window_label*/) { return nullptr; }
};

} // namespace common
