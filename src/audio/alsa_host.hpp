#pragma once
#include <memory>

#include "audio/audio_host.hpp"

namespace audio {

// The device layer on alsa-lib. Devices are the PCM hints ("alsa:" + hint name); each stream runs
// its own thread that polls the PCM and a stop descriptor.
std::shared_ptr<AudioHost> make_alsa_host();

} // namespace audio
