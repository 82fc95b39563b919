/*
 * Builds the JSON for session events and hands it to the window's event sink. The status and error
 * helpers fill a payload and pass it to emit_event, which serialises it and picks one of two sink
 * calls, depending on whether it is a level. No state is kept between calls.
 */
#include "realtime/events.hpp"

#include "common/text.hpp"

#include <nlohmann/json.hpp>

#include <charconv>

namespace realtime {
namespace {

// Counted in Unicode scalars, not bytes.
constexpr std::size_t kMessageLimit = 320;

// The leading comma relies on to_json having already written channel and kind. The key is not
// escaped, so pass plain literals only.
void append_key(std::string& out, std::string_view key) {
  out += ",\"";
  out += key;
  out += "\":";
}

// An absent value writes nothing, but an empty one is still written as "". The dump call adds the
// quotes and escapes.
void append_string(std::string& out, std::string_view key, const std::optional<std::string>& value) {
  if (!value) return;
  append_key(out, key);
  // Transcripts are the provider's text: replace rather than fail on a broken sequence.
  out += nlohmann::json(*value).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void append_level(std::string& out, std::optional<float> level) {
  if (!level) return;
  append_key(out, "level");
  char buffer[32];
  // Without a format or precision, to_chars gives the shortest digits that read back as the same
  // float, whatever the locale: 0.5f becomes 0.5.
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, *level);
  out.append(buffer, ec == std::errc{} ? end : buffer);
}

} // namespace

std::string_view wire_name(EventKind kind) {
  switch (kind) {
  case EventKind::status: return "status";
  case EventKind::input_transcript_delta: return "input_transcript_delta";
  case EventKind::input_transcript_completed: return "input_transcript_completed";
  case EventKind::output_transcript_delta: return "output_transcript_delta";
  case EventKind::output_transcript_completed: return "output_transcript_completed";
  case EventKind::level: return "level";
  case EventKind::error: return "error";
  }
  // Reached only by a value outside the enumerators. With no default case above, compilers can
  // warn when a new kind lacks a name.
  return "status";
}

std::string_view wire_name(SessionStatus status) {
  switch (status) {
  case SessionStatus::starting: return "starting";
  case SessionStatus::listening: return "listening";
  case SessionStatus::stopping: return "stopping";
  case SessionStatus::idle: return "idle";
  }
  return "idle";
}

// A system level of 0.5 gives {"channel":"system","kind":"level","level":0.5}.
std::string to_json(const RealtimeEventPayload& payload) {
  std::string out = "{\"channel\":\"";
  out += wire_name(payload.channel);
  out += "\",\"kind\":\"";
  out += wire_name(payload.kind);
  out += '"';
  append_string(out, "segmentId", payload.segment_id);
  append_string(out, "delta", payload.delta);
  append_string(out, "text", payload.text);
  append_string(out, "status", payload.status);
  append_level(out, payload.level);
  append_string(out, "message", payload.message);
  out += '}';
  return out;
}

// Leading and trailing white space goes too, and text of nothing but white space gives an empty
// string.
std::string sanitize_message(std::string_view text) {
  std::string joined;
  for (auto word : common::text::split_white_space(text)) {
    if (!joined.empty()) joined += ' ';
    joined += word;
    // A scalar takes at most 4 bytes in UTF-8, so more than 1280 bytes hold at least 321 scalars
    // and further words cannot change the result.
    if (joined.size() > 4 * kMessageLimit) break; // already past any possible cut
  }
  return std::string(common::text::cut_to_scalars(joined, kMessageLimit));
}

void emit_event(common::EventSink& sink, const RealtimeEventPayload& payload) {
  // The state key includes the channel, as in "level:system", so one channel's level does not
  // replace the other's.
  if (payload.kind != EventKind::level)
    return sink.emit_to(kMainWindow, kEventName, to_json(payload));
  // Only a channel's newest level matters to a page that has fallen behind.
  sink.emit_state_to(kMainWindow, kEventName, std::string("level:").append(wire_name(payload.channel)),
                     to_json(payload));
}

void emit_status(common::EventSink& sink, RealtimeChannel channel, SessionStatus status) {
  emit_event(sink, {.channel = channel,
                    .kind = EventKind::status,
                    .segment_id = {},
                    .delta = {},
                    .text = {},
                    .status = std::string(wire_name(status)),
                    .level = {},
                    .message = {}});
}

// The status here is a literal, since SessionStatus has no error value.
void emit_error(common::EventSink& sink, RealtimeChannel channel, std::string_view text) {
  emit_event(sink, {.channel = channel,
                    .kind = EventKind::error,
                    .segment_id = {},
                    .delta = {},
                    .text = {},
                    .status = std::string("error"),
                    .level = {},
                    .message = sanitize_message(text)});
}

} // namespace realtime
