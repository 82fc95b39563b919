#pragma once

#include <span>

namespace audio_processing {

// The input level meter's reading for a block: 0 at -60 dBFS RMS or below (and for an empty or
// silent block), 1 at 0 dBFS, linear in decibels between.
float input_level(std::span<const float> block);

}  // namespace audio_processing
