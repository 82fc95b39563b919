/*
 * Answers a request for the audio devices by listing them through an audio host on each call,
 * keeping no result; the host is ALSA's unless one is given.
 */
#include "main/audio_devices.hpp"

#include "audio/alsa_host.hpp"
#include "audio/device_listing.hpp"

namespace app {
namespace {

class DeviceLayerListing final : public AudioDevices {
public:
  explicit DeviceLayerListing(std::shared_ptr<audio::AudioHost> host) : host_(std::move(host)) {}
  Answer list() override {
    auto inventory = audio::list_audio_devices(*host_);
    if (!inventory) return Answer::error(inventory.error());
    // The inventory is JSON text already; Answer::text would quote it as a string.
    return Answer{true, audio::inventory_to_json(*inventory)};
  }

private:
  std::shared_ptr<audio::AudioHost> host_;
};

} // namespace

std::shared_ptr<AudioDevices> make_audio_devices() { return make_audio_devices(audio::make_alsa_host()); }

std::shared_ptr<AudioDevices> make_audio_devices(std::shared_ptr<audio::AudioHost> host) {
  return std::make_shared<DeviceLayerListing>(std::move(host));
}

} // namespace app
