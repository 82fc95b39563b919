/*
 * Gives each channel and mode one fixed text name and turns such names back into values, all
 * usable at compile time. Both directions must stay in step, or a name written by one side is no
 * longer read by the other.
 */
#pragma once
// The two live-session channels and the two session modes, with their wire names.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace realtime {

// The values double as array positions through channel_index, so they must stay dense from 0. A
// new channel also needs its own entry in kAllChannels.
enum class RealtimeChannel : std::uint8_t { microphone = 0, system = 1 };
enum class RealtimeMode : std::uint8_t { transcribe, translate };

inline constexpr RealtimeChannel kAllChannels[] = {RealtimeChannel::microphone,
                                                   RealtimeChannel::system};

constexpr std::size_t channel_index(RealtimeChannel channel) {
  return static_cast<std::size_t>(channel);
}

constexpr std::string_view wire_name(RealtimeChannel channel) {
  return channel == RealtimeChannel::microphone ? "microphone" : "system";
}

constexpr std::string_view wire_name(RealtimeMode mode) {
  return mode == RealtimeMode::transcribe ? "transcribe" : "translate";
}

// Matches exactly, case included: "Microphone" or an empty name gives none.
constexpr std::optional<RealtimeChannel> channel_from_wire(std::string_view name) {
  if (name == "microphone") return RealtimeChannel::microphone;
  if (name == "system") return RealtimeChannel::system;
  return std::nullopt;
}

constexpr std::optional<RealtimeMode> mode_from_wire(std::string_view name) {
  if (name == "transcribe") return RealtimeMode::transcribe;
  if (name == "translate") return RealtimeMode::translate;
  return std::nullopt;
}

} // namespace realtime
