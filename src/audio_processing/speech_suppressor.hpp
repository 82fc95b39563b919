#pragma once

#include <cstddef>
#include <span>

namespace audio_processing {

// A speech noise suppressor working on 10 ms frames at 48 kHz, with samples scaled to the
// 16-bit range (±32767). One instance per capture; not shared between threads at once.
class SpeechSuppressor {
 public:
  static constexpr std::size_t frame_length = 480;

  virtual ~SpeechSuppressor() = default;

  // Writes the denoised frame to `output` and returns the probability that the frame holds
  // speech, nominally 0 to 1.
  virtual float process(std::span<float, frame_length> output, std::span<const float, frame_length> input) = 0;
};

}  // namespace audio_processing
