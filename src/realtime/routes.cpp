/*
 * Refuses a route when translated speech it plays, or another channel plays, could be picked up
 * again by system-audio capture. Device ids alone decide: the candidate is compared with itself,
 * then with the other channel's reserved route, and the first clash supplies the error text.
 */
#include "realtime/routes.hpp"

namespace realtime {
namespace {

bool has_prefix(const std::optional<std::string>& id) {
  return id && id->starts_with(kMonitorPrefix);
}

// `monitor` has the prefix; `other` is the id on the other side.
bool monitors(const std::string& monitor, const std::optional<std::string>& other) {
  // With no output id, or a bare prefix that names no output, a match cannot be ruled out.
  if (!other || monitor.size() == kMonitorPrefix.size()) return true;
  // "linux-default-monitor:7" matches "7" but not "8".
  return std::string_view(monitor).substr(kMonitorPrefix.size()) == *other;
}

} // namespace

bool same_device(const std::optional<std::string>& input, const std::optional<std::string>& output) {
  if (has_prefix(input)) return monitors(*input, output);
  if (has_prefix(output)) return monitors(*output, input);
  // Two absent ids compare equal, so both defaults clash; an absent id and a plain named one do
  // not.
  return input == output;
}

std::expected<void, std::string> validate_feedback_route(RealtimeChannel channel,
                                                         const ReservedRoute& candidate,
                                                         const RouteTable& table) {
  bool system = channel == RealtimeChannel::system;
  if (system && candidate.plays() &&
      same_device(candidate.input_device_id, candidate.output_device_id))
    return std::unexpected(
        "System audio input and translated output must use different devices to prevent an "
        "audio loop");
  for (auto other : kAllChannels) {
    const auto& route = table[channel_index(other)];
    if (other == channel || !route) continue;
    if (system && route->plays() && same_device(candidate.input_device_id, route->output_device_id))
      return std::unexpected(
          "The microphone translation output is routed into active system-audio capture");
    // The reverse start order: system capture already holds its route and the candidate would play
    // into it.
    if (other == RealtimeChannel::system && candidate.plays() &&
        same_device(route->input_device_id, candidate.output_device_id))
      return std::unexpected(
          "The selected translation output is routed into active system-audio capture");
  }
  return {};
}

} // namespace realtime
