#pragma once
// The structured command arguments the commands read (the account's sign-in and reset requests
// are auth::LoginRequest and auth::PasswordResetConfirmRequest; the live-session ones are the
// realtime module's own). The readers run before the main-window check, and their failure texts
// become the shell's "invalid args" error.
#include "common/json_reader.hpp"
#include "realtime/channel.hpp"
#include "realtime/start_request.hpp"

#include <optional>
#include <string>

namespace app {

enum class OAuthProvider { google, github, yandex };
using RealtimeChannel = realtime::RealtimeChannel;
using RealtimeMode = realtime::RealtimeMode;
using RealtimeStartRequest = realtime::RealtimeStartRequest;

common::json::Read<OAuthProvider> read_oauth_provider(const common::json::Value& value);
common::json::Read<RealtimeChannel> read_realtime_channel(const common::json::Value& value);
common::json::Read<RealtimeMode> read_realtime_mode(const common::json::Value& value);

} // namespace app
