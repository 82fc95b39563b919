#pragma once
// The structured command arguments whose subsystems have no reader of their own yet (the
// account's sign-in and reset requests are auth::LoginRequest and auth::PasswordResetConfirmRequest). The readers run before the main-window
// check, and their failure texts become the shell's "invalid args" error.
#include "common/json_reader.hpp"

#include <optional>
#include <string>

namespace app {

enum class OAuthProvider { google, github, yandex };
enum class RealtimeChannel { microphone, system };
enum class RealtimeMode { transcribe, translate };

struct RealtimeStartRequest {
  RealtimeChannel channel = RealtimeChannel::microphone;
  RealtimeMode mode = RealtimeMode::transcribe;
  bool playback_enabled = false;
  float playback_volume_db = 0;
  std::optional<std::string> input_device_id;
  std::optional<std::string> output_device_id;
  std::optional<std::string> target_language;
};

common::json::Read<OAuthProvider> read_oauth_provider(const common::json::Value& value);
common::json::Read<RealtimeChannel> read_realtime_channel(const common::json::Value& value);
common::json::Read<RealtimeMode> read_realtime_mode(const common::json::Value& value);
common::json::Read<RealtimeStartRequest> read_realtime_start_request(const common::json::Value& value);

} // namespace app
