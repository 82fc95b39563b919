#pragma once
// What the live session tells the window: "realtime:event" payloads to the window "main".
#include "common/event_sink.hpp"
#include "realtime/channel.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace realtime {

inline constexpr std::string_view kEventName = "realtime:event";
inline constexpr std::string_view kMainWindow = "main";

enum class EventKind {
  status,
  input_transcript_delta,
  input_transcript_completed,
  output_transcript_delta,
  output_transcript_completed,
  level,
  error,
};

enum class SessionStatus { starting, listening, stopping, idle };

inline bool is_delta(EventKind kind) {
  return kind == EventKind::input_transcript_delta || kind == EventKind::output_transcript_delta;
}
inline bool is_output(EventKind kind) {
  return kind == EventKind::output_transcript_delta || kind == EventKind::output_transcript_completed;
}

std::string_view wire_name(EventKind kind);
std::string_view wire_name(SessionStatus status);

struct RealtimeEventPayload {
  RealtimeChannel channel = RealtimeChannel::microphone;
  EventKind kind = EventKind::status;
  std::optional<std::string> segment_id;
  std::optional<std::string> delta;
  std::optional<std::string> text;
  std::optional<std::string> status;
  std::optional<float> level;
  std::optional<std::string> message;
};

// Compact JSON in the fixed key order channel, kind, segmentId, delta, text, status, level,
// message; absent keys are left out. Levels are written in their shortest form.
std::string to_json(const RealtimeEventPayload& payload);

// The words of `text` joined by single spaces (Unicode White_Space separates words), cut to its
// first 320 characters.
std::string sanitize_message(std::string_view text);

// Fire-and-forget emission to the window "main".
void emit_event(common::EventSink& sink, const RealtimeEventPayload& payload);
void emit_status(common::EventSink& sink, RealtimeChannel channel, SessionStatus status);
// Kind "error", status "error" and the sanitised text.
void emit_error(common::EventSink& sink, RealtimeChannel channel, std::string_view text);

} // namespace realtime
