#include "audio/audio_host.hpp"

#include <mutex>

#include "audio/alsa_host.hpp"

namespace audio {
namespace {

std::mutex host_mutex;
std::shared_ptr<AudioHost> installed_host;

} // namespace

std::expected<DeviceId, std::string> parse_device_id(std::string_view text) {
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

std::shared_ptr<AudioHost> default_host() {
  std::lock_guard lock(host_mutex);
  if (!installed_host) installed_host = make_alsa_host();
  return installed_host;
}

void set_default_host_for_testing(std::shared_ptr<AudioHost> host) {
  std::lock_guard lock(host_mutex);
  installed_host = std::move(host);
}

} // namespace audio
