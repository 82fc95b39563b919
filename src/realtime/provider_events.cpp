/*
 * Turns provider frames into transcript events for the event sink and PCM for playback. A frame
 * first passes through decode_json_frame; the resulting value goes to process_provider_event,
 * which looks for an error, then chooses a handler by the event's type. Segment ids depend on
 * earlier events, and that memory lives in the caller's SegmentTracker, so events must be handled
 * in the order they arrived. place_transcript advances a tracker by the same steps without
 * emitting anything; using both on one tracker for the same event would move it twice.
 */
#include "realtime/provider_events.hpp"

#include <nlohmann/json.hpp>

#include "common/base64.hpp"
#include "common/text.hpp"
#include "realtime/events.hpp"

#include <algorithm>
#include <array>

namespace realtime {
namespace {

using common::json::Value;

// Limits count bytes, not characters, so text outside ASCII reaches them with fewer characters.
constexpr std::size_t kMaxDeltaBytes = 65536;
constexpr std::size_t kMaxCompletedBytes = 262144;
// The text limit is tested before decoding and bounds that work; the decoded limit is the tighter
// one. Base64 turns 4 characters into 3 bytes, so 2097152 bytes already take 2796204 characters.
constexpr std::size_t kMaxAudioTextBytes = 4194304;
constexpr std::size_t kMaxAudioBytes = 2097152;
constexpr std::size_t kMaxIdBytes = 256;

constexpr std::string_view kOversizedTranscript = "OpenAI returned an oversized transcript";
constexpr std::string_view kInvalidAudio = "OpenAI returned invalid translated audio";

struct TranscriptType {
  std::string_view type;
  EventKind kind;
};

// Input transcripts arrive under two naming schemes that map to the same kinds, so the code after
// this lookup does not need to know which one was used.
constexpr std::array<TranscriptType, 6> kTranscriptTypes{{
    {"session.input_transcript.delta", EventKind::input_transcript_delta},
    {"conversation.item.input_audio_transcription.delta", EventKind::input_transcript_delta},
    {"session.input_transcript.completed", EventKind::input_transcript_completed},
    {"conversation.item.input_audio_transcription.completed", EventKind::input_transcript_completed},
    {"session.output_transcript.delta", EventKind::output_transcript_delta},
    {"session.output_transcript.completed", EventKind::output_transcript_completed},
}};

// A missing member and one of another type both give null. The pointer refers into `event` and is
// valid only while that value lives unchanged.
const std::string* string_member(const Value& event, std::string_view key) {
  const Value* member = common::json::find_member(event, key);
  return member != nullptr && member->is_string() ? member->get_ptr<const std::string*>() : nullptr;
}

std::expected<std::string, std::string> transcript_text(const Value& event, EventKind kind) {
  const std::string* text = string_member(event, is_delta(kind) ? "delta" : "transcript");
  // Missing text is not an error: the event goes on with an empty string and still moves the
  // tracker.
  if (text == nullptr) return std::string();
  std::size_t limit = is_delta(kind) ? kMaxDeltaBytes : kMaxCompletedBytes;
  if (text->size() > limit || text->find('\0') != std::string::npos)
    return std::unexpected(std::string(kOversizedTranscript));
  return *text;
}

// "item_id" if present (valid or not), otherwise "response_id".
std::optional<std::string> candidate_id(const Value& event) {
  const Value* member = common::json::find_member(event, "item_id");
  if (member == nullptr) member = common::json::find_member(event, "response_id");
  if (member == nullptr || !member->is_string()) return std::nullopt;
  const auto& id = member->get_ref<const std::string&>();
  // An unusable id counts as no id, so segment_id falls back to the open segment or generates one;
  // the event itself is not refused.
  if (id.empty() || id.size() > kMaxIdBytes || common::text::has_control(id)) return std::nullopt;
  return id;
}

std::string generated_id(SegmentTracker& tracker) {
  // Counted up before use: generation 7 with a fresh counter gives "7-1", then "7-2". The
  // generation keeps trackers of different generations from making the same id.
  ++tracker.counter;
  return std::to_string(tracker.generation) + "-" + std::to_string(tracker.counter);
}

// In translate mode an open segment wins over the event's own id, so input and output share a row.
// An input delta with id "a" opens "a"; an output delta with id "b" still gets "a"; the completed
// output gets "a" and closes it; the next delta with id "b" opens "b". A completed input leaves
// the segment open, as its translation may still be arriving.
std::string segment_id(SegmentTracker& tracker, EventKind kind, std::optional<std::string> candidate) {
  if (tracker.translate_mode) {
    std::string id = tracker.current_id ? *tracker.current_id
                     : candidate        ? std::move(*candidate)
                                        : generated_id(tracker);
    if (kind == EventKind::output_transcript_completed)
      tracker.current_id.reset();
    else
      tracker.current_id = id;
    return id;
  }
  auto& slot = is_output(kind) ? tracker.output_id : tracker.input_id;
  // Here the event's own id wins, and the open slot only serves events without one. A delta with
  // id "x" fills the slot, a following delta or completed text without an id joins "x", and the
  // completed text empties the slot. Input and output have separate slots.
  std::string id = candidate ? std::move(*candidate) : slot ? *slot : generated_id(tracker);
  if (is_delta(kind))
    slot = id;
  else
    slot.reset();
  return id;
}

std::optional<EventKind> transcript_kind(std::string_view type) {
  for (const auto& transcript : kTranscriptTypes)
    if (type == transcript.type) return transcript.kind;
  return std::nullopt;
}

std::expected<ProviderOutcome, std::string> handle_transcript(common::EventSink& sink,
                                                             RealtimeChannel channel,
                                                             const Value& event, EventKind kind,
                                                             SegmentTracker& tracker) {
  // The text is checked before segment_id runs, so a refused event leaves the tracker unchanged.
  // place_transcript relies on the same order.
  auto text = transcript_text(event, kind);
  if (!text) return std::unexpected(text.error());
  RealtimeEventPayload payload{.channel = channel,
                               .kind = kind,
                               .segment_id = segment_id(tracker, kind, candidate_id(event)),
                               .delta = {},
                               .text = {},
                               .status = {},
                               .level = {},
                               .message = {}};
  (is_delta(kind) ? payload.delta : payload.text) = std::move(*text);
  emit_event(sink, payload);
  return ProviderOutcome::proceed;
}

// Playback takes at most kMaxPlaybackChunkBytes at once, and a provider faster than real time
// can fill its queue for a moment: push in pieces, and drop a piece the full queue refuses.
std::expected<ProviderOutcome, std::string> play(Playback& playback, std::span<const std::uint8_t> pcm) {
  // The loop below would make no call for empty input. Pushing it anyway lets a playback failure
  // surface here too.
  if (pcm.empty()) {
    auto pushed = playback.push_pcm16(pcm);
    if (!pushed && !pushed.error().queue_full) return std::unexpected(pushed.error().message);
    return ProviderOutcome::proceed;
  }
  for (std::size_t offset = 0; offset < pcm.size(); offset += kMaxPlaybackChunkBytes) {
    // The last piece takes what is left: two and a half chunks of data become two full pieces and
    // a half one.
    auto piece = pcm.subspan(offset, std::min(kMaxPlaybackChunkBytes, pcm.size() - offset));
    auto pushed = playback.push_pcm16(piece);
    // A full queue costs only this piece and the loop goes on with the next; any other failure
    // ends the session.
    if (!pushed && !pushed.error().queue_full) return std::unexpected(pushed.error().message);
  }
  return ProviderOutcome::proceed;
}

std::expected<ProviderOutcome, std::string> handle_audio(const Value& event, Playback* playback) {
  const std::string* delta = string_member(event, "delta");
  if (delta == nullptr) return std::unexpected(std::string(kInvalidAudio));
  if (delta->size() > kMaxAudioTextBytes)
    return std::unexpected("OpenAI returned oversized translated audio");
  // Without playback the audio is dropped before the costly decode. A missing or oversized delta
  // has already been refused by then, but malformed base64 goes unnoticed.
  if (playback == nullptr) return ProviderOutcome::proceed;
  auto pcm = common::base64::decode(*delta);
  // Samples are 16 bits wide, so an odd byte count would leave half a sample at the end.
  if (!pcm || pcm->size() > kMaxAudioBytes || pcm->size() % 2 != 0)
    return std::unexpected(std::string(kInvalidAudio));
  return play(*playback, *pcm);
}

} // namespace

std::expected<std::optional<Value>, std::string> decode_json_frame(const ProviderFrame& frame) {
  switch (frame.kind) {
  case ProviderFrame::Kind::close:
    return std::unexpected("OpenAI closed the Realtime connection");
  case ProviderFrame::Kind::ping:
  case ProviderFrame::Kind::pong:
    return std::nullopt;
  case ProviderFrame::Kind::text:
  case ProviderFrame::Kind::binary:
    break;
  }
  // Tested before parsing, so an oversized message costs no parse.
  if (frame.data.size() > kMaxProviderMessageBytes)
    return std::unexpected(std::string(kOversizedEventText));
  auto value = common::json::parse(frame.data);
  if (!value) return std::unexpected("OpenAI returned an unreadable Realtime event");
  return std::optional<Value>(std::move(*value));
}

std::optional<std::string> provider_error(const Value& event) {
  const std::string* type = string_member(event, "type");
  if (type == nullptr || *type != "error") return std::nullopt;
  const std::string* message = nullptr;
  if (const Value* error = common::json::find_member(event, "error"))
    message = string_member(*error, "message");
  // The provider's text is sanitized before it is shown; an error without a readable message gets
  // a general one.
  return "OpenAI Realtime error: " +
         sanitize_message(message ? *message : "OpenAI rejected the Realtime session");
}

std::expected<ProviderOutcome, std::string> process_provider_event(common::EventSink& sink,
                                                                   RealtimeChannel channel,
                                                                   const Value& event,
                                                                   Playback* playback,
                                                                   SegmentTracker& tracker) {
  // Tested before any dispatch, so an error event touches neither the tracker nor playback.
  if (auto error = provider_error(event)) return std::unexpected(std::move(*error));
  const std::string* type = string_member(event, "type");
  if (type == nullptr) return ProviderOutcome::proceed;
  if (*type == "session.closed") return ProviderOutcome::closed;
  if (*type == "session.output_audio.delta") return handle_audio(event, playback);
  if (auto kind = transcript_kind(*type)) return handle_transcript(sink, channel, event, *kind, tracker);
  // Unknown types are passed over, so an event this code has no use for does not end the session.
  return ProviderOutcome::proceed;
}

std::optional<TranscriptPlace> place_transcript(const Value& event, SegmentTracker& tracker) {
  const std::string* type = string_member(event, "type");
  if (type == nullptr) return std::nullopt;
  auto kind = transcript_kind(*type);
  if (!kind || !transcript_text(event, *kind)) return std::nullopt;
  return TranscriptPlace{*kind, segment_id(tracker, *kind, candidate_id(event))};
}

} // namespace realtime
