/*
 * Plays pushed mono PCM16 on an output device through a worker thread that owns the stream. Chunks
 * go from the handle into a shared queue; the device's data callback pops them, converts and
 * resamples them to the device rate, applies the gain and writes the same value to every channel.
 * Handle, worker and callbacks share a stop flag, a gain cell and an error slot. An error is
 * recorded before the stop flag is raised, so code that sees the flag through a failure can also
 * find its cause.
 */
#include "audio/playback.hpp"

#include <bit>
#include <chrono>
#include <cmath>
#include <thread>

#include "audio/device_listing.hpp"

namespace audio {
namespace {

constexpr StartTexts playback_texts{
    .spawn_failed = "Could not start the audio playback worker: ",
    .timed_out = "Timed out while starting audio playback",
    .ended_without_reply = "Audio playback stopped before becoming ready",
};
constexpr std::uint32_t provider_rate = 24'000;
constexpr auto poll_period = std::chrono::milliseconds(20);

// Each sign has its own divisor so both extremes land exactly on full scale: -32768 gives -1.0 and
// 32767 gives 1.0.
float pcm16_to_float(std::int16_t x) { return x < 0 ? x / 32768.0f : x / 32767.0f; }

// Relaxed order is enough because the gain is a single self-contained value; no other data is
// published through it.
float load_gain(const GainCell& cell) { return std::bit_cast<float>(cell->load(std::memory_order_relaxed)); }

std::expected<std::shared_ptr<AudioDevice>, std::string> pick_output(AudioHost& host,
                                                                     const std::optional<std::string>& id) {
  if (id) return find_device_by_stable_id(host, *id, DeviceKind::output);
  auto device = host.default_output_device();
  if (!device) return std::unexpected(std::string("No default audio output is available"));
  return device;
}

struct PlaybackWorker {
  std::optional<std::string> device_id;
  std::shared_ptr<ChunkQueue> queue;
  StopFlag stop;
  SharedErrorSlot slot;
  GainCell gain;
  std::shared_ptr<AudioHost> host;

  void operator()(ReadinessSender ready) {
    // The consumer end lives in the data callback; when the stream goes, the queue closes.
    auto consumer = std::make_shared<ChunkQueueConsumer>(queue);
    // Drops the worker's own reference, so that on this side only the consumer keeps hold of the
    // queue.
    queue.reset();
    auto stream = open_stream(std::move(consumer));
    if (!stream) {
      slot->set_first_error(stream.error());
      stop->store(true);
      offer_readiness(ready, std::unexpected(stream.error()));
      return;
    }
    // The stream is a local, so this wait is what keeps it playing. Once the flag is up, the loop
    // ends after at most about one poll period and returning destroys the stream.
    offer_readiness(ready, {});
    while (!stop->load()) std::this_thread::sleep_for(poll_period);
  }

  std::expected<std::unique_ptr<AudioStream>, std::string> open_stream(std::shared_ptr<ChunkQueueConsumer> consumer) {
    auto device = pick_output(*host, device_id);
    if (!device) return std::unexpected(device.error());
    auto config = choose_output_config(**device);
    if (!config) return std::unexpected(config.error());
    if (!is_pcm(config->format)) {
      return std::unexpected("Unsupported output sample format: " + std::string(sample_format_name(config->format)));
    }
    // At least 1, because render advances by this width and would loop forever on zero.
    const std::size_t frame_width = std::max<std::size_t>(config->channels, 1);
    auto processor = std::make_shared<PlaybackProcessor>(config->sample_rate, gain);
    const SampleFormat format = config->format;
    auto data = [processor, consumer, format, frame_width, stop = stop](std::span<std::byte> buffer) {
      // Callbacks can still arrive between the stop request and the stream's destruction; they get
      // silence and leave queued chunks alone.
      if (stop->load()) return fill_silence(format, buffer);
      processor->ingest_available(*consumer);
      processor->render(format, frame_width, buffer);
    };
    auto error = [slot = slot, stop = stop](const std::string& message) {
      slot->set_first_error("Audio output failed: " + message);
      stop->store(true);
    };
    auto stream = (*device)->build_output_stream(*config, std::move(data), std::move(error));
    if (!stream) return std::unexpected("Could not open audio output: " + stream.error());
    if (auto started = (*stream)->start(); !started) return std::unexpected("Could not start audio output: " + started.error());
    return std::move(*stream);
  }
};

} // namespace

std::expected<void, std::string> check_playback_volume(float volume_db) {
  // The finite test is needed for NaN, which compares false against both bounds and would
  // otherwise pass.
  if (!std::isfinite(volume_db) || volume_db < min_playback_volume_db || volume_db > max_playback_volume_db) {
    return std::unexpected(std::string("Playback volume must be between -24 and 12 dB"));
  }
  return {};
}

// Amplitude decibels to a linear factor: 0 dB gives 1.0, -24 dB about 0.063 and 12 dB about 3.98.
float gain_for_volume(float volume_db) { return std::pow(10.0f, volume_db / 20.0f); }

std::uint32_t gain_bits(float gain) { return std::bit_cast<std::uint32_t>(gain); }

// The queue holds mono samples, so the cap is five seconds of device rate: 240,000 samples at
// 48,000 Hz.
PlaybackProcessor::PlaybackProcessor(std::uint32_t device_rate, GainCell gain)
    : resampler_(provider_rate, device_rate), gain_(std::move(gain)),
      max_buffered_samples_(std::size_t{5} * std::max<std::uint32_t>(device_rate, 1)) {}

void PlaybackProcessor::ingest_available(ChunkQueueConsumer& chunks) {
  std::vector<float> block;
  while (auto chunk = chunks.try_pop()) {
    block.resize(chunk->size());
    for (std::size_t i = 0; i < chunk->size(); ++i) block[i] = pcm16_to_float((*chunk)[i]);
    const std::vector<float> resampled = resampler_.process(block);
    sample_queue_.insert(sample_queue_.end(), resampled.begin(), resampled.end());
    // Trims from the front, so the oldest audio is lost: with a cap of 240,000 and 241,000 samples
    // queued, the first 1,000 go. Checking after each chunk keeps a long backlog from growing the
    // queue far past the cap.
    if (sample_queue_.size() > max_buffered_samples_) {
      sample_queue_.erase(sample_queue_.begin(),
                          sample_queue_.begin() + static_cast<std::ptrdiff_t>(sample_queue_.size() - max_buffered_samples_));
    }
  }
}

void PlaybackProcessor::render(SampleFormat format, std::size_t frame_width, std::span<std::byte> buffer) {
  const std::size_t width = sample_bytes(format);
  const std::size_t samples = buffer.size() / width;
  for (std::size_t start = 0; start < samples; start += frame_width) {
    float s = 0.0f;
    // An empty queue yields silence for the frame, so an underrun still fills the whole buffer.
    if (!sample_queue_.empty()) {
      s = sample_queue_.front();
      sample_queue_.pop_front();
    }
    // Read once per frame, so a volume change takes effect in the middle of a buffer. At gain 2, a
    // sample of 1.0 stays 1.0, while 0.5 becomes tanh(1)/tanh(2), about 0.79.
    const float g = load_gain(gain_);
    // Above unit gain, a soft saturation keeps full scale at full scale instead of clipping.
    const float v = g <= 1.0f ? s * g : std::tanh(s * g) / std::tanh(g);
    // Clamped so that a buffer ending in a partial frame is not overrun.
    const std::size_t end = std::min(start + frame_width, samples);
    for (std::size_t i = start; i < end; ++i) write_sample(format, v, buffer.data() + i * width);
  }
}

// Goes through write_sample because silence is not all zero bytes in every format: a U8 sample at
// rest is 128.
void fill_silence(SampleFormat format, std::span<std::byte> buffer) {
  const std::size_t width = sample_bytes(format);
  for (std::size_t i = 0; i + width <= buffer.size(); i += width) write_sample(format, 0.0f, buffer.data() + i);
}

PlaybackHandle::PlaybackHandle(std::shared_ptr<ChunkQueue> queue, GainCell gain, StopFlag stop, SharedErrorSlot slot,
                               WorkerThread worker)
    : queue_(std::move(queue)), gain_(std::move(gain)), stop_(std::move(stop)), slot_(std::move(slot)),
      worker_(std::move(worker)) {}

PlaybackHandle::~PlaybackHandle() {
  // A moved-from handle has a null flag and must not touch it.
  if (stop_) stop_->store(true);
}

std::expected<void, std::string> PlaybackHandle::push_pcm16(std::span<const std::uint8_t> bytes) {
  if (bytes.empty() || bytes.size() % 2 != 0 || bytes.size() > max_playback_chunk_bytes) {
    return std::unexpected(std::string("Invalid playback PCM16 chunk"));
  }
  // Peeking leaves the error in the slot, so a later stop() can still report it.
  if (auto recorded = slot_->peek_error()) return std::unexpected(std::move(*recorded));
  PcmChunk chunk(bytes.size() / 2);
  for (std::size_t i = 0; i < chunk.size(); ++i) {
    // Bytes are little-endian pairs whatever the host order: 0x34, 0x12 becomes 0x1234.
    chunk[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(bytes[2 * i]) |
                                         static_cast<std::uint16_t>(bytes[2 * i + 1]) << 8);
  }
  switch (queue_->try_push(std::move(chunk))) {
  case ChunkQueue::Push::accepted: return {};
  case ChunkQueue::Push::full: return std::unexpected(std::string("Audio playback queue is full"));
  case ChunkQueue::Push::closed: break;
  }
  // The worker may have failed after the peek above, so the slot is read again to give the cause
  // rather than the general message.
  return std::unexpected(slot_->peek_error().value_or("Audio playback has stopped"));
}

std::expected<void, std::string> PlaybackHandle::stop() {
  // The flag must go up before the join, since the worker's loop ends only on it. The slot is
  // emptied after the join, so errors recorded while the worker wound down are included.
  stop_->store(true);
  if (worker_.joinable() && worker_.join() == WorkerThread::Outcome::panicked) {
    return std::unexpected(std::string("The audio playback worker terminated unexpectedly"));
  }
  if (auto recorded = slot_->take_error()) return std::unexpected(std::move(*recorded));
  return {};
}

std::expected<PlaybackHandle, std::string> start_playback(std::shared_ptr<AudioHost> host,
                                                          const std::optional<std::string>& device_id,
                                                          float volume_db) {
  // The id and volume are checked before any thread or shared state exists, so bad arguments fail
  // without touching the device.
  auto id = normalize_requested_id(device_id);
  if (!id) return std::unexpected(id.error());
  if (auto volume = check_playback_volume(volume_db); !volume) return std::unexpected(volume.error());

  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto gain = std::make_shared<std::atomic<std::uint32_t>>(gain_bits(gain_for_volume(volume_db)));
  auto slot = std::make_shared<ErrorSlot>();
  auto queue = std::make_shared<ChunkQueue>();
  auto worker = start_worker("kelvara-audio-playback", playback_texts, stop, slot,
                             PlaybackWorker{*id, queue, stop, slot, gain, std::move(host)});
  if (!worker) return std::unexpected(worker.error());
  return PlaybackHandle(std::move(queue), std::move(gain), std::move(stop), std::move(slot), std::move(*worker));
}

} // namespace audio
