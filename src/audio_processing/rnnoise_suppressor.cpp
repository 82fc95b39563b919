#include "audio_processing/rnnoise_suppressor.hpp"

#include <algorithm>

#include "audio_processing/rnnoise/rnnoise_module.h"

namespace audio_processing {

static_assert(SpeechSuppressor::frame_length == kt_rnnoise_frame_length);

std::expected<std::unique_ptr<RnnoiseSuppressor>, std::string> RnnoiseSuppressor::create() {
  kt_rnnoise* instance = kt_rnnoise_create();
  if (instance == nullptr) {
    return std::unexpected("The noise suppressor could not be started");
  }
  return std::unique_ptr<RnnoiseSuppressor>(new RnnoiseSuppressor(instance));
}

RnnoiseSuppressor::~RnnoiseSuppressor() {
  kt_rnnoise_destroy(instance_);
}

float RnnoiseSuppressor::process(std::span<float, frame_length> output, std::span<const float, frame_length> input) {
  float probability = 0.0f;
  if (instance_ != nullptr && kt_rnnoise_process(instance_, output.data(), input.data(), &probability)) {
    return probability;
  }
  // A trap means the module's state can no longer be trusted: this frame passes through as
  // non-speech and the next one starts on a fresh instance.
  kt_rnnoise_destroy(instance_);
  instance_ = kt_rnnoise_create();
  std::copy(input.begin(), input.end(), output.begin());
  return 0.0f;
}

}  // namespace audio_processing
