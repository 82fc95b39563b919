#pragma once
// `audio_list_devices` on the process's audio device layer.
#include <memory>

#include "main/services.hpp"

namespace audio {
class AudioHost;
}

namespace app {

// On the ALSA device layer.
std::shared_ptr<AudioDevices> make_audio_devices();
std::shared_ptr<AudioDevices> make_audio_devices(std::shared_ptr<audio::AudioHost> host);

} // namespace app
