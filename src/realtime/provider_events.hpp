#pragma once
// The reading side of the provider protocol: frames to events, events to what the window sees
// and what playback plays.
#include "common/event_sink.hpp"
#include "common/json_reader.hpp"
#include "realtime/audio_edge.hpp"
#include "realtime/channel.hpp"
#include "realtime/events.hpp"
#include "realtime/provider_stream.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace realtime {

inline constexpr std::size_t kMaxProviderMessageBytes = 4194304;
inline constexpr std::string_view kOversizedEventText = "OpenAI returned an oversized Realtime event";

// Groups the deltas and the final text of one utterance under one segment id.
struct SegmentTracker {
  std::optional<std::string> current_id; // translate mode: shared by every kind
  std::optional<std::string> input_id;   // transcribe mode
  std::optional<std::string> output_id;  // transcribe mode
  std::uint64_t generation = 0;
  std::uint64_t counter = 0;
  bool translate_mode = false;
};

// Text or Binary: the JSON value (any kind); Close: an error text; Ping, Pong: no event.
std::expected<std::optional<common::json::Value>, std::string> decode_json_frame(
    const ProviderFrame& frame);

// The text of the provider's "error" event, or none for any other event.
std::optional<std::string> provider_error(const common::json::Value& event);

// Where a transcript event goes in the window's transcript: its kind, and the segment whose row
// its text joins.
struct TranscriptPlace {
  EventKind kind;
  std::string segment_id;
};

// The place of a transcript event, `tracker` moved on as process_provider_event moves it; none
// for any other event, and for one whose text it refuses (the tracker is then as it was).
std::optional<TranscriptPlace> place_transcript(const common::json::Value& event, SegmentTracker& tracker);

enum class ProviderOutcome { proceed, closed };

// Handles one event: transcripts go to the window, translated audio to `playback` (may be
// null). An error text ends the session.
std::expected<ProviderOutcome, std::string> process_provider_event(
    common::EventSink& sink, RealtimeChannel channel, const common::json::Value& event,
    Playback* playback, SegmentTracker& tracker);

} // namespace realtime
