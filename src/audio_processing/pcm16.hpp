#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace audio_processing {

// A float sample in [-1, 1] to signed 16-bit: -1 and below to -32768, otherwise scaled by 32767
// and rounded half away from zero. Non-finite samples become 0.
std::int16_t to_pcm16(float v);

void append_pcm16(std::span<const float> samples, std::vector<std::int16_t>& out);

}  // namespace audio_processing
