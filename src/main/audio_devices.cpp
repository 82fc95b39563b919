#include "main/audio_devices.hpp"

#include "audio/device_listing.hpp"

namespace app {
namespace {

class DeviceLayerListing final : public AudioDevices {
public:
  Answer list() override {
    auto inventory = audio::list_audio_devices();
    if (!inventory) return Answer::error(inventory.error());
    return Answer{true, audio::inventory_to_json(*inventory)};
  }
};

} // namespace

std::shared_ptr<AudioDevices> make_audio_devices() { return std::make_shared<DeviceLayerListing>(); }

} // namespace app
