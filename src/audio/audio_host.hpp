#pragma once
// The audio device layer: hosts, devices, stream configurations and callback streams. One real
// implementation on alsa-lib (`AlsaHost`); tests script a fake.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "audio/sample_format.hpp"

namespace audio {

// A device's stable id: host name and the host's own name for the device. Its text form is
// "host:name", e.g. "alsa:default" or "alsa:hw:CARD=PCH,DEV=0".
struct DeviceId {
  std::string host;
  std::string name;
  std::string text() const { return host + ":" + name; }
  bool operator==(const DeviceId&) const = default;
};

// Parses the text form; only hosts this build has are accepted.
std::expected<DeviceId, std::string> parse_device_id(std::string_view text);

struct BufferSizeRange {
  std::uint32_t min = 0;
  std::uint32_t max = 0;
};

struct StreamConfig {
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
  BufferSizeRange buffer_size;
  SampleFormat format = SampleFormat::F32;
};

struct SupportedConfigRange {
  std::uint16_t channels = 0;
  std::uint32_t min_sample_rate = 0;
  std::uint32_t max_sample_rate = 0;
  BufferSizeRange buffer_size;
  SampleFormat format = SampleFormat::F32;
};

// Called on the layer's own stream thread with one interleaved block in the stream's format.
using InputCallback = std::function<void(std::span<const std::byte> block)>;
// Called on the stream thread to fill one interleaved block in the stream's format.
using OutputCallback = std::function<void(std::span<std::byte> block)>;
// Called on the stream thread for an error while the stream runs; the stream then stops.
using StreamErrorCallback = std::function<void(const std::string& message)>;

// A running or ready stream. Destroying it stops the device; no callback runs afterwards.
class AudioStream {
public:
  virtual ~AudioStream() = default;
  virtual std::expected<void, std::string> start() = 0;
};

class AudioDevice {
public:
  virtual ~AudioDevice() = default;
  virtual std::expected<DeviceId, std::string> id() const = 0;
  virtual std::optional<std::string> description() const = 0;
  virtual bool supports_input() const = 0;
  virtual bool supports_output() const = 0;
  // The layer's preferred configuration, when it has one.
  virtual std::expected<StreamConfig, std::string> default_input_config() const = 0;
  virtual std::expected<StreamConfig, std::string> default_output_config() const = 0;
  virtual std::expected<std::vector<SupportedConfigRange>, std::string> supported_input_configs() const = 0;
  virtual std::expected<std::vector<SupportedConfigRange>, std::string> supported_output_configs() const = 0;
  virtual std::expected<std::unique_ptr<AudioStream>, std::string>
  build_input_stream(const StreamConfig& config, InputCallback data, StreamErrorCallback error) = 0;
  virtual std::expected<std::unique_ptr<AudioStream>, std::string>
  build_output_stream(const StreamConfig& config, OutputCallback data, StreamErrorCallback error) = 0;
};

// The devices and the defaults among them, from one enumeration.
struct HostDevices {
  std::vector<std::shared_ptr<AudioDevice>> devices;
  std::shared_ptr<AudioDevice> default_input;
  std::shared_ptr<AudioDevice> default_output;
};

class AudioHost {
public:
  virtual ~AudioHost() = default;
  virtual std::shared_ptr<AudioDevice> default_input_device() = 0;
  virtual std::shared_ptr<AudioDevice> default_output_device() = 0;
  virtual std::expected<std::vector<std::shared_ptr<AudioDevice>>, std::string> devices() = 0;
  // What a listing needs. A layer where each question costs a trip to the sound server answers
  // it from one enumeration; by default it asks the three questions above.
  virtual std::expected<HostDevices, std::string> enumerate();
};

} // namespace audio
