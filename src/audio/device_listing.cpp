/*
 * Turns a host's devices into sorted endpoint lists and resolves the ids that callers send back.
 * list_audio_devices takes one enumeration, filters it by direction, picks a configuration for
 * each device and drops repeated ids; a device that fails on the way is left out and does not fail
 * the list. The system source is composed from the default output's id, not asked of the host. A
 * returned id passes normalize_requested_id for its form, then find_device_by_stable_id for the
 * device. choose_config serves both the listing and the opening of a capture, so both follow the
 * same selection rule.
 */
#include "audio/device_listing.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <unicode/ustring.h>
#include <unicode/utypes.h>

#include "common/text.hpp"

namespace audio {
namespace {

constexpr std::string_view invalid_endpoint_id = "Invalid audio endpoint ID";

// No default device and a default whose id cannot be read look the same to callers: no endpoint is
// then marked as default.
std::optional<std::string> device_id_text(const std::shared_ptr<AudioDevice>& device) {
  if (!device) return std::nullopt;
  auto id = device->id();
  if (!id) return std::nullopt;
  return id->text();
}

// Full Unicode lower-casing in the root locale, so the order does not depend on the user's locale.
std::string lower_case(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  int32_t utf16_length = 0;
  // With no destination, ICU only measures the length and reports a buffer overflow. The status
  // must be reset before the real call, because ICU functions return at once when handed a
  // failure.
  u_strFromUTF8(nullptr, 0, &utf16_length, text.data(), static_cast<int32_t>(text.size()), &status);
  std::u16string utf16(static_cast<std::size_t>(utf16_length), u'\0');
  status = U_ZERO_ERROR;
  u_strFromUTF8(utf16.data(), utf16_length, nullptr, text.data(), static_cast<int32_t>(text.size()), &status);
  // Text that is not valid UTF-8 is returned unchanged, so the endpoint still gets a sort key. The
  // buffers leave no room for a terminator, which ICU reports as a warning, and U_FAILURE ignores
  // warnings.
  if (U_FAILURE(status)) return std::string(text);

  status = U_ZERO_ERROR;
  // Measured again because lower-casing can change the length: U+0130, one UTF-16 unit, becomes
  // "i" plus the combining dot U+0307, two units.
  const int32_t lower_length = u_strToLower(nullptr, 0, utf16.data(), utf16_length, "", &status);
  std::u16string lower(static_cast<std::size_t>(lower_length), u'\0');
  status = U_ZERO_ERROR;
  u_strToLower(lower.data(), lower_length, utf16.data(), utf16_length, "", &status);
  if (U_FAILURE(status)) return std::string(text);

  status = U_ZERO_ERROR;
  int32_t utf8_length = 0;
  u_strToUTF8(nullptr, 0, &utf8_length, lower.data(), lower_length, &status);
  std::string utf8(static_cast<std::size_t>(utf8_length), '\0');
  status = U_ZERO_ERROR;
  u_strToUTF8(utf8.data(), utf8_length, nullptr, lower.data(), lower_length, &status);
  return U_FAILURE(status) ? std::string(text) : utf8;
}

std::vector<AudioEndpoint> list_kind(const std::vector<std::shared_ptr<AudioDevice>>& devices, DeviceKind kind,
                                     const std::optional<std::string>& default_id) {
  std::vector<AudioEndpoint> endpoints;
  for (const auto& device : devices) {
    // A device that supports both directions appears in both lists, with a configuration chosen
    // separately for each.
    if (kind == DeviceKind::input ? !device->supports_input() : !device->supports_output()) continue;
    auto config = choose_config(*device, kind);
    if (!config) continue;
    auto endpoint = endpoint_from_config(*device, config->sample_rate, config->channels, default_id);
    if (!endpoint) continue;
    push_unique_endpoint(endpoints, std::move(*endpoint));
  }
  sort_endpoints(endpoints);
  return endpoints;
}

AudioEndpoint system_source(const std::optional<std::string>& default_output_id) {
  // Both normalize_requested_id and run_system_capture recognise this id by its prefix. The
  // output's own id also travels in monitored_output_id, which stays unset when there is no
  // default output.
  return AudioEndpoint{
      .id = std::string(system_source_prefix) + default_output_id.value_or(""),
      .name = "Default system audio",
      .is_default = true,
      .channels = 2,
      .sample_rate = 48000,
      .monitored_output_id = default_output_id,
      .excludes_current_process_audio = false,
  };
}

nlohmann::ordered_json endpoint_json(const AudioEndpoint& e) {
  nlohmann::ordered_json j;
  j["id"] = e.id;
  j["name"] = e.name;
  j["isDefault"] = e.is_default;
  j["channels"] = e.channels;
  j["sampleRate"] = e.sample_rate;
  // Written as null when unset, so every endpoint object has the same keys.
  j["monitoredOutputId"] = e.monitored_output_id ? nlohmann::ordered_json(*e.monitored_output_id) : nullptr;
  j["excludesCurrentProcessAudio"] = e.excludes_current_process_audio;
  return j;
}

nlohmann::ordered_json endpoints_json(const std::vector<AudioEndpoint>& list) {
  auto array = nlohmann::ordered_json::array();
  for (const auto& e : list) array.push_back(endpoint_json(e));
  return array;
}

} // namespace

std::string_view device_kind_name(DeviceKind kind) { return kind == DeviceKind::input ? "input" : "output"; }

// One enumeration for both directions and the defaults: with ALSA routed to a sound server, every
// enumeration and every device opened is a connection to it.
std::expected<AudioDeviceInventory, std::string> list_audio_devices(AudioHost& host) {
  auto found = host.enumerate();
  if (!found) return std::unexpected("Could not enumerate audio inputs: " + found.error());
  const auto default_input = device_id_text(found->default_input);
  const auto default_output = device_id_text(found->default_output);
  return AudioDeviceInventory{list_kind(found->devices, DeviceKind::input, default_input),
                              list_kind(found->devices, DeviceKind::output, default_output),
                              {system_source(default_output)}};
}


std::string inventory_to_json(const AudioDeviceInventory& inventory) {
  nlohmann::ordered_json j;
  j["inputs"] = endpoints_json(inventory.inputs);
  j["outputs"] = endpoints_json(inventory.outputs);
  j["systemSources"] = endpoints_json(inventory.system_sources);
  // A device description need not be valid UTF-8; it must not cost the whole list.
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::expected<StreamConfig, std::string> choose_config(const AudioDevice& device, DeviceKind kind) {
  const bool input = kind == DeviceKind::input;
  auto preferred = input ? device.default_input_config() : device.default_output_config();
  // A failed query for the preferred configuration is not reported; the supported ranges are tried
  // instead, and only their error reaches the caller.
  if (preferred) return *preferred;
  auto ranges = input ? device.supported_input_configs() : device.supported_output_configs();
  if (!ranges) {
    return std::unexpected(std::string(input ? "Could not query audio input formats: "
                                             : "Could not query audio output formats: ") +
                           ranges.error());
  }
  if (ranges->empty()) {
    return std::unexpected(std::string(input ? "Audio input has no supported configuration"
                                             : "Audio output has no supported configuration"));
  }
  const auto& first = ranges->front();
  // Takes the first range at its highest rate: one spanning 44100 to 96000 gives 96000. The order
  // in which the device lists its ranges therefore decides channels and format.
  return StreamConfig{first.channels, first.max_sample_rate, first.buffer_size, first.format};
}

std::expected<StreamConfig, std::string> choose_input_config(const AudioDevice& device) {
  return choose_config(device, DeviceKind::input);
}

std::expected<StreamConfig, std::string> choose_output_config(const AudioDevice& device) {
  return choose_config(device, DeviceKind::output);
}

std::expected<AudioEndpoint, std::string> endpoint_from_config(const AudioDevice& device, std::uint32_t sample_rate,
                                                               std::uint16_t channels,
                                                               const std::optional<std::string>& default_id) {
  auto id = device.id();
  // The id is required because it is the key for duplicates, defaults and later lookup; a missing
  // description only gets a placeholder name.
  if (!id) return std::unexpected("Could not read audio endpoint ID: " + id.error());
  std::string text = id->text();
  const bool is_default = default_id && *default_id == text;
  return AudioEndpoint{
      .id = std::move(text),
      .name = device.description().value_or("Unknown audio endpoint"),
      .is_default = is_default,
      .channels = channels,
      .sample_rate = sample_rate,
      .monitored_output_id = std::nullopt,
      .excludes_current_process_audio = false,
  };
}

void push_unique_endpoint(std::vector<AudioEndpoint>& list, AudioEndpoint endpoint) {
  // The first endpoint with an id wins, and later ones are discarded whole even if their other
  // fields differ.
  const bool listed = std::ranges::any_of(list, [&](const AudioEndpoint& e) { return e.id == endpoint.id; });
  if (!listed) list.push_back(std::move(endpoint));
}

void sort_endpoints(std::vector<AudioEndpoint>& list) {
  // Holds the lower-cased name beside its endpoint, so the conversion runs once per entry and not
  // in each comparison.
  struct Keyed {
    std::string lower_name;
    AudioEndpoint endpoint;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(list.size());
  // Braced initialisers are evaluated left to right, so the name is read before the endpoint is
  // moved. Swapping the two fields of Keyed would break this.
  for (auto& e : list) keyed.push_back({lower_case(e.name), std::move(e)});
  // The default comes first, then names without regard to case, then ids. With "Mic" as default,
  // "Beta" and "alpha" follow as "alpha", "Beta"; comparing the raw bytes would put "Beta" first.
  std::ranges::stable_sort(keyed, [](const Keyed& a, const Keyed& b) {
    if (a.endpoint.is_default != b.endpoint.is_default) return a.endpoint.is_default;
    if (a.lower_name != b.lower_name) return a.lower_name < b.lower_name; // std::string compares bytes
    return a.endpoint.id < b.endpoint.id;
  });
  list.clear();
  for (auto& k : keyed) list.push_back(std::move(k.endpoint));
}

std::expected<std::optional<std::string>, std::string> normalize_requested_id(const std::optional<std::string>& id) {
  // No id is a valid request and stays empty, which start_capture's microphone path takes as the
  // default device.
  if (!id) return std::optional<std::string>{};
  const std::string& text = *id;
  // Surrounding space is refused, not trimmed away, so an accepted id is passed on exactly as it
  // was given.
  if (text.empty() || common::text::trim(text) != text || common::text::has_control(text)) {
    return std::unexpected(std::string(invalid_endpoint_id));
  }
  // System ids are let through here because parse_device_id below accepts only the "alsa" host.
  if (text.size() > system_source_prefix.size() - 1 && text.starts_with(system_source_prefix)) return id;
  if (!parse_device_id(text)) return std::unexpected(std::string(invalid_endpoint_id));
  return id;
}

std::expected<std::shared_ptr<AudioDevice>, std::string>
find_device_by_stable_id(AudioHost& host, std::string_view id, DeviceKind kind) {
  const std::string kind_name(device_kind_name(kind));
  auto wanted = parse_device_id(id);
  if (!wanted) return std::unexpected("Invalid " + kind_name + " device ID");
  // The devices are enumerated afresh, so one that has gone since the listing is not found. A
  // failed enumeration ends in the same message as a missing device.
  auto devices = host.devices();
  if (devices) {
    for (const auto& device : *devices) {
      auto device_id = device->id();
      // Compares host and name as parsed. A device whose id cannot be read is passed over, and
      // kind serves only to word the errors.
      if (device_id && *device_id == *wanted) return device;
    }
  }
  return std::unexpected("Selected " + kind_name + " device is no longer available: " + std::string(id));
}

} // namespace audio
