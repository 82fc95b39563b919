#pragma once
// What `audio_list_devices` answers, and the device-id rules capture, playback and the
// feedback-loop check rely on.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audio/audio_host.hpp"

namespace audio {

inline constexpr std::string_view system_source_prefix = "linux-default-monitor:";

struct AudioEndpoint {
  std::string id;
  std::string name;
  bool is_default = false;
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
  std::optional<std::string> monitored_output_id;
  bool excludes_current_process_audio = false;
};

struct AudioDeviceInventory {
  std::vector<AudioEndpoint> inputs;
  std::vector<AudioEndpoint> outputs;
  std::vector<AudioEndpoint> system_sources;
};

enum class DeviceKind { input, output };
std::string_view device_kind_name(DeviceKind kind);

std::expected<AudioDeviceInventory, std::string> list_audio_devices(AudioHost& host);

// Compact JSON with the keys in their documented order.
std::string inventory_to_json(const AudioDeviceInventory& inventory);

std::expected<StreamConfig, std::string> choose_input_config(const AudioDevice& device);
std::expected<StreamConfig, std::string> choose_output_config(const AudioDevice& device);
std::expected<StreamConfig, std::string> choose_config(const AudioDevice& device, DeviceKind kind);

std::expected<AudioEndpoint, std::string> endpoint_from_config(const AudioDevice& device, std::uint32_t sample_rate,
                                                               std::uint16_t channels,
                                                               const std::optional<std::string>& default_id);
void push_unique_endpoint(std::vector<AudioEndpoint>& list, AudioEndpoint endpoint);
void sort_endpoints(std::vector<AudioEndpoint>& list);

// No id selects the default device; a bad id gives "Invalid audio endpoint ID".
std::expected<std::optional<std::string>, std::string> normalize_requested_id(const std::optional<std::string>& id);

// Only ever returns an enumerated device: ALSA device names are a configuration language
// (`file:FILE=...` writes files), so a requested id is matched, never opened as given.
std::expected<std::shared_ptr<AudioDevice>, std::string>
find_device_by_stable_id(AudioHost& host, std::string_view id, DeviceKind kind);

} // namespace audio
