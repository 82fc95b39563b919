#pragma once
// The client side of the speech provider's protocol: where to connect, and the events sent.
#include "realtime/channel.hpp"
#include "realtime/provider_stream.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace realtime {

// Path and query of the WebSocket endpoint for a mode.
std::string_view provider_target(RealtimeMode mode);

// "Bearer {key}", refused ("OpenAI API key has an invalid format") when it is not a valid header
// value.
std::expected<std::string, std::string> bearer_authorization(std::string_view key);

// The one "session.update" event: compact JSON, keys in byte order. Translate mode needs a
// language. The channel does not change the body.
std::expected<std::string, std::string> session_update(RealtimeChannel channel, RealtimeMode mode,
                                                       std::optional<std::string_view> language);

// One captured chunk as an audio-append event: "audio" (Base64 of little-endian PCM16), "type".
std::string audio_append_event(RealtimeMode mode, std::span<const std::int16_t> samples);

// Sent on stop: "session.close" (translate) or "input_audio_buffer.commit" (transcribe).
std::string close_or_commit_event(RealtimeMode mode);

// The user-facing text of a failed connect.
std::string openai_connect_error(const ConnectFailure& failure);

inline constexpr std::string_view kSupersededText = "Realtime setup was superseded";

} // namespace realtime
