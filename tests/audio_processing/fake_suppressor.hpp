#pragma once

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#include "audio_processing/speech_suppressor.hpp"

// Passes every frame through unchanged and reports the probability its script gives for the
// frame's index, so every number downstream can be worked out by hand.
class FakeSuppressor final : public audio_processing::SpeechSuppressor {
 public:
  using Script = std::function<float(std::size_t frame)>;

  explicit FakeSuppressor(Script script) : script_(std::move(script)) {}

  float process(std::span<float, frame_length> output, std::span<const float, frame_length> input) override {
    inputs_.emplace_back(input.begin(), input.end());
    std::copy(input.begin(), input.end(), output.begin());
    return script_(frames_++);
  }

  static std::unique_ptr<FakeSuppressor> constant(float probability) {
    return std::make_unique<FakeSuppressor>([probability](std::size_t) { return probability; });
  }

  const std::vector<std::vector<float>>& inputs() const { return inputs_; }

 private:
  Script script_;
  std::size_t frames_ = 0;
  std::vector<std::vector<float>> inputs_;
};
