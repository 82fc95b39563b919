#pragma once
// Which devices each channel uses, and the check that keeps translated speech from being played
// into the output whose monitor the system channel captures.
#include "realtime/channel.hpp"

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace realtime {

struct ReservedRoute {
  std::optional<std::string> input_device_id;  // none: the default input
  std::optional<std::string> output_device_id; // none: the default output
  std::uint64_t generation = 0;
  bool translate_mode = false;
  bool playback_enabled = false;

  bool plays() const { return translate_mode && playback_enabled; }
};

// At most one route per channel, indexed by channel_index.
using RouteTable = std::array<std::optional<ReservedRoute>, 2>;

// The system-audio source id of an output's monitor is this prefix plus the output's id.
inline constexpr std::string_view kMonitorPrefix = "linux-default-monitor:";

// Whether capture id `input` may take in what plays on output id `output`; where it cannot be
// told, the answer is yes.
bool same_device(const std::optional<std::string>& input, const std::optional<std::string>& output);

// Ignores the table's route for the candidate's own channel.
std::expected<void, std::string> validate_feedback_route(RealtimeChannel channel,
                                                         const ReservedRoute& candidate,
                                                         const RouteTable& table);

} // namespace realtime
