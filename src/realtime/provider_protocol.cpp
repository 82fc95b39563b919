/*
 * Builds the strings the client sends to the provider, from the request target and authorization
 * header to the JSON events of a running session, and words a failed connect for the user.
 * RealtimeMode chooses between two sets of paths and event names, so a session must pass the same
 * mode to each call. The functions keep no state between calls.
 */
#include "realtime/provider_protocol.hpp"

#include "common/base64.hpp"
#include "realtime/events.hpp"

#include <nlohmann/json.hpp>

namespace realtime {

std::string_view provider_target(RealtimeMode mode) {
  return mode == RealtimeMode::translate ? "/v1/realtime/translations?model=gpt-realtime-translate"
                                         : "/v1/realtime";
}

std::expected<std::string, std::string> bearer_authorization(std::string_view key) {
  // A header value may hold visible ASCII, spaces and tabs, but no line break or control.
  for (char c : key) {
    auto byte = static_cast<unsigned char>(c);
    // A line break in the key would end the header line early and let the rest be read as another
    // header, so the key is refused, not trimmed.
    if ((byte < 0x20 && byte != '\t') || byte == 0x7F)
      return std::unexpected("OpenAI API key has an invalid format");
  }
  return "Bearer " + std::string(key);
}

// The language is required only for translation and is not read otherwise. The channel has no
// effect on the event.
std::expected<std::string, std::string> session_update(RealtimeChannel,
                                                       RealtimeMode mode,
                                                       std::optional<std::string_view> language) {
  // nlohmann::json keeps object keys sorted by byte value and dumps compactly.
  nlohmann::json event;
  event["type"] = "session.update";
  if (mode == RealtimeMode::translate) {
    if (!language) return std::unexpected("Translation target language is required");
    event["session"]["audio"]["output"]["language"] = std::string(*language);
    return event.dump();
  }
  auto& input = event["session"]["audio"]["input"];
  // audio_append_event does not resample, so the samples given to it in this mode must already be
  // at this rate.
  input["format"] = {{"rate", 24000}, {"type", "audio/pcm"}};
  input["noise_reduction"] = {{"type", "far_field"}};
  input["transcription"] = {{"delay", "low"}, {"model", "gpt-live-transcribe"}};
  input["turn_detection"] = {{"prefix_padding_ms", 300},
                             {"silence_duration_ms", 500},
                             {"threshold", 0.35},
                             {"type", "server_vad"}};
  event["session"]["type"] = "transcription";
  return event.dump();
}

std::string audio_append_event(RealtimeMode mode, std::span<const std::int16_t> samples) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(samples.size() * 2);
  for (std::int16_t sample : samples) {
    // Each sample is written low byte first, whatever the machine's byte order. Sample -2 becomes
    // 0xFFFE and is sent as FE FF.
    auto value = static_cast<std::uint16_t>(sample);
    bytes.push_back(static_cast<std::uint8_t>(value & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(value >> 8));
  }
  // Assembled by hand, which spares a JSON tree for each piece of audio. No escaping is needed
  // because base64 contains neither quotes nor backslashes.
  std::string event = "{\"audio\":\"";
  event += common::base64::encode(bytes);
  event += mode == RealtimeMode::translate ? "\",\"type\":\"session.input_audio_buffer.append\"}"
                                           : "\",\"type\":\"input_audio_buffer.append\"}";
  return event;
}

std::string close_or_commit_event(RealtimeMode mode) {
  return mode == RealtimeMode::translate ? R"({"type":"session.close"})"
                                         : R"({"type":"input_audio_buffer.commit"})";
}

std::string openai_connect_error(const ConnectFailure& failure) {
  switch (failure.kind) {
  case ConnectFailure::Kind::http_status:
    // Both statuses point at the key or its rights, so they share one message; other statuses
    // outside the quota case show their number.
    if (failure.status == 401 || failure.status == 403)
      return "OpenAI API key is invalid or cannot access Realtime";
    if (failure.status == 429) return "OpenAI Realtime rate limit or quota was reached";
    return "OpenAI Realtime connection failed (HTTP " + std::to_string(failure.status) + ")";
  case ConnectFailure::Kind::timed_out:
    return "OpenAI Realtime connection timed out";
  case ConnectFailure::Kind::abandoned:
    return std::string(kSupersededText);
  case ConnectFailure::Kind::unreachable:
    break;
  }
  // The detail can come from the resolver, the socket or TLS, so it is sanitized before being
  // shown.
  return "Could not reach OpenAI Realtime: " + sanitize_message(failure.detail);
}

} // namespace realtime
