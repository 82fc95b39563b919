#include "audio_processing/capture_pcm_sink.hpp"

#include "audio_processing/downmix.hpp"
#include "audio_processing/input_level.hpp"
#include "audio_processing/pcm16.hpp"
#include "audio_processing/rnnoise_suppressor.hpp"

namespace audio_processing {

std::expected<CapturePcmSink, std::string> CapturePcmSink::create(std::uint32_t device_rate, common::Sender<Pcm16Chunk> chunks,
                                                                  common::Sender<float> levels) {
  auto suppressor = RnnoiseSuppressor::create();
  if (!suppressor) {
    return std::unexpected(suppressor.error());
  }
  return CapturePcmSink(device_rate, std::move(*suppressor), std::move(chunks), std::move(levels));
}

CapturePcmSink::CapturePcmSink(std::uint32_t device_rate, std::unique_ptr<SpeechSuppressor> suppressor,
                               common::Sender<Pcm16Chunk> chunks, common::Sender<float> levels, MonotonicClock clock)
    : dynamics_(device_rate, std::move(suppressor)),
      output_resampler_(SpeechDynamicsProcessor::processing_rate, output_rate),
      clock_(std::move(clock)),
      // The first block reports a level at once.
      last_level_at_(clock_() - level_interval),
      chunk_sender_(std::move(chunks)),
      level_sender_(std::move(levels)) {
  pending_pcm_.reserve(2 * chunk_samples);
}

void CapturePcmSink::push_interleaved(std::span<const float> samples, std::uint16_t channels) {
  const std::vector<float> mono = downmix_interleaved_to_mono(samples, channels);
  std::vector<float> processed;
  if (!mono.empty()) {
    processed = dynamics_.process_48khz(dynamics_.input_resampler().process(mono));
  }
  report_level(processed);
  append_resampled(processed);
  send_complete_chunks();
}

void CapturePcmSink::finish() {
  append_resampled(dynamics_.finish());
  append_pcm(output_resampler_.finish());
  send_complete_chunks();
  if (!pending_pcm_.empty()) {
    offer(std::exchange(pending_pcm_, {}));
  }
}

// The reading covers this call's processed block only, however long ago the last one was.
void CapturePcmSink::report_level(std::span<const float> processed) {
  const auto now = clock_();
  if (now - last_level_at_ < level_interval) {
    return;
  }
  (void)level_sender_.try_send(input_level(processed));
  last_level_at_ = now;
}

void CapturePcmSink::append_resampled(std::span<const float> samples_48khz) {
  append_pcm(output_resampler_.process(samples_48khz));
}

void CapturePcmSink::append_pcm(std::span<const float> samples_24khz) {
  append_pcm16(samples_24khz, pending_pcm_);
}

void CapturePcmSink::send_complete_chunks() {
  std::size_t taken = 0;
  while (pending_pcm_.size() - taken >= chunk_samples) {
    const auto first = pending_pcm_.begin() + static_cast<std::ptrdiff_t>(taken);
    offer(Pcm16Chunk(first, first + chunk_samples));
    taken += chunk_samples;
  }
  pending_pcm_.erase(pending_pcm_.begin(), pending_pcm_.begin() + static_cast<std::ptrdiff_t>(taken));
}

// A full channel means the session is behind; the audio path never waits for it, so the chunk
// is dropped without a word, as is one for a session that has gone.
void CapturePcmSink::offer(Pcm16Chunk chunk) {
  (void)chunk_sender_.try_send(std::move(chunk));
}

}  // namespace audio_processing
