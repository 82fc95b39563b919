#pragma once
// `audio_list_devices` on the process's audio device layer.
#include <memory>

#include "main/services.hpp"

namespace app {

std::shared_ptr<AudioDevices> make_audio_devices();

} // namespace app
