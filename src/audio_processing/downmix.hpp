#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace audio_processing {

// Interleaved frames of `channels` samples (0 counts as 1) to one mono value per whole frame.
// Two channels are averaged; three or more are weighted 0.3, 0.3, 0.4, then 0.15 each, so that
// the centre of a surround layout carries the voice. Results are sanitised and clamped to [-1, 1].
std::vector<float> downmix_interleaved_to_mono(std::span<const float> samples, std::uint16_t channels);

}  // namespace audio_processing
