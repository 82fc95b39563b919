#pragma once

#include <expected>
#include <memory>
#include <string>

#include "audio_processing/speech_suppressor.hpp"

struct kt_rnnoise;

namespace audio_processing {

// RNNoise with its default model, run from its WebAssembly build compiled to C. Each suppressor
// has its own module instance (its own linear memory), so captures on different threads are
// independent.
class RnnoiseSuppressor final : public SpeechSuppressor {
 public:
  static std::expected<std::unique_ptr<RnnoiseSuppressor>, std::string> create();

  RnnoiseSuppressor(const RnnoiseSuppressor&) = delete;
  RnnoiseSuppressor& operator=(const RnnoiseSuppressor&) = delete;
  ~RnnoiseSuppressor() override;

  float process(std::span<float, frame_length> output, std::span<const float, frame_length> input) override;

 private:
  explicit RnnoiseSuppressor(kt_rnnoise* instance) : instance_(instance) {}

  kt_rnnoise* instance_;
};

}  // namespace audio_processing
