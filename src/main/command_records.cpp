#include "main/command_records.hpp"

#include <string_view>

namespace app {
namespace {

using common::json::Field;
using common::json::Read;
using common::json::RecordSpec;
using common::json::Value;

// Unwraps one read into `out`, or returns its error from the enclosing reader.
#define KT_READ(out, expr)                                                                         \
  auto out##_read = (expr);                                                                        \
  if (!out##_read) return std::unexpected(std::move(out##_read.error()));                          \
  auto out = std::move(*out##_read)

template <class E>
Read<E> read_unit_enum(const Value& value, std::string_view type_name,
                       std::span<const std::string_view> names) {
  auto index = common::json::read_enum(value, type_name, names);
  if (!index) return std::unexpected(index.error());
  return static_cast<E>(*index);
}

constexpr std::string_view provider_names[] = {"google", "github", "yandex"};
constexpr std::string_view channel_names[] = {"microphone", "system"};
constexpr std::string_view mode_names[] = {"transcribe", "translate"};

constexpr Field start_fields[] = {{"channel"},          {"mode"},
                                  {"playbackEnabled"},  {"playbackVolumeDb"},
                                  {"inputDeviceId", false}, {"outputDeviceId", false},
                                  {"targetLanguage", false}};
constexpr RecordSpec start_spec{"RealtimeStartRequest", start_fields};

} // namespace

Read<OAuthProvider> read_oauth_provider(const Value& value) {
  return read_unit_enum<OAuthProvider>(value, "OAuthProvider", provider_names);
}

Read<RealtimeChannel> read_realtime_channel(const Value& value) {
  return read_unit_enum<RealtimeChannel>(value, "RealtimeChannel", channel_names);
}

Read<RealtimeMode> read_realtime_mode(const Value& value) {
  return read_unit_enum<RealtimeMode>(value, "RealtimeMode", mode_names);
}

Read<RealtimeStartRequest> read_realtime_start_request(const Value& value) {
  using common::json::read_string;
  KT_READ(record, common::json::read_record(value, start_spec));
  KT_READ(channel, record.required("channel", read_realtime_channel));
  KT_READ(mode, record.required("mode", read_realtime_mode));
  KT_READ(playback, record.required("playbackEnabled", common::json::read_bool));
  KT_READ(volume, record.required("playbackVolumeDb", common::json::read_f32));
  KT_READ(input, record.optional("inputDeviceId", read_string));
  KT_READ(output, record.optional("outputDeviceId", read_string));
  KT_READ(target, record.optional("targetLanguage", read_string));
  return RealtimeStartRequest{channel, mode, playback, volume,
                              std::move(input), std::move(output), std::move(target)};
}

#undef KT_READ

} // namespace app
