/*
 * Lets a test play the part of the sound hardware. The test describes a device to the host and
 * gets back a control block; the device and the streams it builds share that block, so callbacks
 * handed to a build land where the test can call them. Nothing is delivered until a stream has
 * been built and started, and destroying the stream drops the callbacks again. There is one block
 * per device, so a second build on a device replaces the callbacks of the first.
 */
#pragma once
// A scriptable device layer: devices with chosen ids, names, configurations, open delays and
// injected errors; streams whose callbacks the test drives by hand.
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

#include "audio/audio_host.hpp"

namespace audio::test_support {

// The mutex is held while a callback runs, so a callback must not destroy its own stream or call
// back into these methods: either would wait for the same lock. In return, once a stream's
// destructor is through, none of its callbacks is still running.
struct FakeStreamControls {
  std::mutex mutex;
  InputCallback input;
  OutputCallback output;
  StreamErrorCallback error;
  // Atomic because start() sets it without taking the mutex.
  std::atomic<bool> alive{false};
  // Counts attempts that got past the open delay, including those that then fail with build_error.
  std::atomic<int> builds{0};

  // Does nothing before start(), after the stream is gone, or when the stream was built for
  // output, since its input callback is then empty.
  void feed(std::span<const std::byte> block) {
    std::lock_guard lock(mutex);
    if (alive && input) input(block);
  }
  void pull(std::span<std::byte> block) {
    std::lock_guard lock(mutex);
    if (alive && output) output(block);
  }
  void fail(const std::string& message) {
    std::lock_guard lock(mutex);
    if (alive && error) error(message);
  }
};

struct FakeDeviceSpec {
  std::string name{};                   // the part after "alsa:"
  std::optional<std::string> description{};
  bool input = true;
  bool output = true;
  std::optional<StreamConfig> default_config{};
  std::vector<SupportedConfigRange> ranges{};
  std::optional<std::string> config_error{};   // default and ranges both fail
  std::optional<std::string> id_error{};
  std::optional<std::string> build_error{};
  // Handed to the stream at build time, so the build succeeds and only start() fails.
  std::optional<std::string> start_error{};
  // Blocks the thread that builds the stream, also when the build then fails.
  std::chrono::milliseconds open_delay{0};
};

class FakeStream final : public AudioStream {
public:
  explicit FakeStream(std::shared_ptr<FakeStreamControls> controls, std::optional<std::string> start_error)
      : controls_(std::move(controls)), start_error_(std::move(start_error)) {}
  ~FakeStream() override {
    // Waits for a callback in progress, then clears whatever the shared block holds. A stream must
    // therefore be gone before the next one is built on the same device, or this would wipe the
    // newer callbacks. The lock ends with this body, before the member pointer lets go of the
    // block.
    std::lock_guard lock(controls_->mutex);
    controls_->alive = false;
    controls_->input = nullptr;
    controls_->output = nullptr;
    controls_->error = nullptr;
  }
  std::expected<void, std::string> start() override {
    // A refused start leaves alive untouched, so on a fresh block the stored callbacks stay out of
    // the test's reach.
    if (start_error_) return std::unexpected(*start_error_);
    controls_->alive = true;
    return {};
  }

private:
  std::shared_ptr<FakeStreamControls> controls_;
  std::optional<std::string> start_error_;
};

class FakeDevice final : public AudioDevice {
public:
  FakeDevice(FakeDeviceSpec spec, std::shared_ptr<FakeStreamControls> controls)
      : spec_(std::move(spec)), controls_(std::move(controls)) {}

  std::expected<DeviceId, std::string> id() const override {
    if (spec_.id_error) return std::unexpected(*spec_.id_error);
    return DeviceId{"alsa", spec_.name};
  }
  std::optional<std::string> description() const override { return spec_.description; }
  bool supports_input() const override { return spec_.input; }
  bool supports_output() const override { return spec_.output; }
  std::expected<StreamConfig, std::string> default_input_config() const override { return default_config(); }
  std::expected<StreamConfig, std::string> default_output_config() const override { return default_config(); }
  std::expected<std::vector<SupportedConfigRange>, std::string> supported_input_configs() const override {
    return ranges();
  }
  std::expected<std::vector<SupportedConfigRange>, std::string> supported_output_configs() const override {
    return ranges();
  }
  std::expected<std::unique_ptr<AudioStream>, std::string>
  build_input_stream(const StreamConfig&, InputCallback data, StreamErrorCallback error) override {
    // The empty output callback makes pull() a no-op on an input stream.
    return build(std::move(data), {}, std::move(error));
  }
  std::expected<std::unique_ptr<AudioStream>, std::string>
  build_output_stream(const StreamConfig&, OutputCallback data, StreamErrorCallback error) override {
    return build({}, std::move(data), std::move(error));
  }

private:
  std::expected<StreamConfig, std::string> default_config() const {
    // The injected error wins over a missing default, so a test sees its own message even when
    // default_config is unset.
    if (spec_.config_error) return std::unexpected(*spec_.config_error);
    if (!spec_.default_config) return std::unexpected(std::string("no default configuration"));
    return *spec_.default_config;
  }
  std::expected<std::vector<SupportedConfigRange>, std::string> ranges() const {
    if (spec_.config_error) return std::unexpected(*spec_.config_error);
    return spec_.ranges;
  }
  std::expected<std::unique_ptr<AudioStream>, std::string> build(InputCallback input, OutputCallback output,
                                                                StreamErrorCallback error) {
    std::this_thread::sleep_for(spec_.open_delay);
    // Counted after the sleep, so a test that sees the number rise knows the delay is over.
    ++controls_->builds;
    // Returns before the block is touched: callbacks of an earlier build stay in place.
    if (spec_.build_error) return std::unexpected(*spec_.build_error);
    {
      std::lock_guard lock(controls_->mutex);
      controls_->input = std::move(input);
      controls_->output = std::move(output);
      controls_->error = std::move(error);
    }
    return std::make_unique<FakeStream>(controls_, spec_.start_error);
  }

  FakeDeviceSpec spec_;
  std::shared_ptr<FakeStreamControls> controls_;
};

class FakeAudioHost final : public AudioHost {
public:
  std::shared_ptr<FakeStreamControls> add(FakeDeviceSpec spec) {
    auto controls = std::make_shared<FakeStreamControls>();
    // The position in this list is the index that the default setters take: the first device added
    // is 0.
    devices_.push_back(std::make_shared<FakeDevice>(std::move(spec), controls));
    return controls;
  }
  void set_default_input(std::optional<std::size_t> index) { default_input_ = index; }
  void set_default_output(std::optional<std::size_t> index) { default_output_ = index; }
  void fail_enumeration(std::string message) { enumeration_error_ = std::move(message); }
  // How often the device list was read.
  int enumerations() const { return enumerations_; }

  std::shared_ptr<AudioDevice> default_input_device() override { return pick(default_input_); }
  std::shared_ptr<AudioDevice> default_output_device() override { return pick(default_output_); }
  std::expected<std::vector<std::shared_ptr<AudioDevice>>, std::string> devices() override {
    // Failed reads count too; asking for a default device does not.
    ++enumerations_;
    if (enumeration_error_) return std::unexpected(*enumeration_error_);
    // Copies the pointers into a list of the base type, so the caller's list does not change when
    // more devices are added, while the devices themselves are shared.
    return std::vector<std::shared_ptr<AudioDevice>>(devices_.begin(), devices_.end());
  }

private:
  std::shared_ptr<AudioDevice> pick(std::optional<std::size_t> index) {
    // The index is checked at lookup and not when set, so a default may be chosen before its
    // device is added. With two devices, index 2 gives null, the same as no default.
    if (!index || *index >= devices_.size()) return nullptr;
    return devices_[*index];
  }

  std::vector<std::shared_ptr<FakeDevice>> devices_;
  std::optional<std::size_t> default_input_;
  std::optional<std::size_t> default_output_;
  std::optional<std::string> enumeration_error_;
  std::atomic<int> enumerations_{0};
};

inline StreamConfig config(std::uint16_t channels, std::uint32_t rate, SampleFormat format = SampleFormat::F32) {
  return StreamConfig{channels, rate, {}, format};
}

} // namespace audio::test_support
