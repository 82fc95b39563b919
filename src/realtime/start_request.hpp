#pragma once
// The request that starts a live session, and the rules it must pass before anything happens.
#include "common/json_reader.hpp"
#include "realtime/channel.hpp"

#include <expected>
#include <optional>
#include <string>

namespace realtime {

struct RealtimeStartRequest {
  RealtimeChannel channel = RealtimeChannel::microphone;
  RealtimeMode mode = RealtimeMode::transcribe;
  bool playback_enabled = false;
  float playback_volume_db = 0;
  std::optional<std::string> input_device_id;
  std::optional<std::string> output_device_id;
  std::optional<std::string> target_language;
};

struct NormalizedRequest {
  std::optional<std::string> input_device_id;
  std::optional<std::string> output_device_id;
  std::optional<std::string> target_language; // always none in transcribe mode
  float playback_volume_db = 0;
  RealtimeChannel channel = RealtimeChannel::microphone;
  RealtimeMode mode = RealtimeMode::transcribe;
  bool playback_enabled = false; // always false in transcribe mode
};

// Readers for the command arguments. Their failure texts are the JSON reader's own messages,
// which the dispatcher wraps into its argument error.
common::json::Read<RealtimeChannel> read_channel(const common::json::Value& value);
common::json::Read<RealtimeMode> read_mode(const common::json::Value& value);
// The seven keys as an object (no unknown or repeated key) or as a seven-element array.
common::json::Read<RealtimeStartRequest> read_start_request(const common::json::Value& value);

inline constexpr float kMinVolumeDb = -24;
inline constexpr float kMaxVolumeDb = 12;

// Trimmed; blank means the default device (none). Refuses ids over 2048 bytes or holding a
// control character.
std::expected<std::optional<std::string>, std::string> normalize_device_id(
    std::optional<std::string> id);

// "Playback volume must be between -24 and 12 dB" unless finite and within the bounds.
std::expected<void, std::string> check_volume_db(float volume_db);

// Checks in a fixed order, so a request with several faults always gets the same message:
// input id, output id, volume, target language.
std::expected<NormalizedRequest, std::string> normalize_request(RealtimeStartRequest request);

} // namespace realtime
