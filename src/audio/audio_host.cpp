/*
 * Splits device ids into host and name, and answers a listing by asking the host for its devices
 * and then for its two defaults.
 */
#include "audio/audio_host.hpp"

namespace audio {

std::expected<DeviceId, std::string> parse_device_id(std::string_view text) {
  // Only the first colon splits, so "alsa:hw:CARD=PCH,DEV=0" gives host "alsa" and name
  // "hw:CARD=PCH,DEV=0".
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) return std::unexpected(std::string("device id has no host"));
  const std::string_view host = text.substr(0, colon);
  const std::string_view name = text.substr(colon + 1);
  if (host != "alsa") return std::unexpected("unknown audio host: " + std::string(host));
  if (name.empty()) return std::unexpected(std::string("device id has no device name"));
  return DeviceId{std::string(host), std::string(name)};
}

std::expected<HostDevices, std::string> AudioHost::enumerate() {
  auto list = devices();
  if (!list) return std::unexpected(list.error());
  return HostDevices{std::move(*list), default_input_device(), default_output_device()};
}

} // namespace audio
