/*
 * Runs one capture on a worker thread. start_capture checks the id, packs the senders, the stop
 * flag and the error slot into a context, and starts a body that takes either the microphone or
 * the system path. Both paths open their source, build a sink, report readiness and feed it float
 * samples until the stop flag is set. On the microphone path the stream's callback pushes while
 * the worker only polls; on the system path the worker reads and pushes itself. Failures go to the
 * shared slot, which CaptureHandle::stop reads after joining the worker.
 */
#include "audio/capture.hpp"

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "audio/alsa_host.hpp"
#include "audio/device_listing.hpp"
#include "audio/system_audio.hpp"

namespace audio {
namespace {

using audio_processing::CapturePcmSink;

constexpr StartTexts capture_texts{
    .spawn_failed = "Could not start the audio capture worker: ",
    .timed_out = "Timed out while starting audio capture",
    .ended_without_reply = "Audio capture stopped before becoming ready",
};
constexpr auto poll_period = std::chrono::milliseconds(20);
constexpr std::size_t system_read_bytes = kSystemReadBytes;

// The sink shared by a worker and its stream callback. A failure inside the sink marks it
// poisoned, after which nothing more is pushed or flushed.
struct GuardedSink {
  std::mutex mutex;
  // Atomic because the stream callback reads it before it holds the mutex.
  std::atomic<bool> poisoned = false;
  // Empty before the worker fills it and after a reset; use() then does nothing.
  std::optional<CapturePcmSink> sink;

  // The caller brings its own lock, so a failed try_lock arrives as a lock that owns nothing and
  // the call is skipped. An exception is passed on after poisoning: the stream callback swallows
  // it, while on the worker it leaves the capture body.
  template <class F> void use(std::unique_lock<std::mutex>& held, F&& f) {
    if (!held.owns_lock() || poisoned || !sink) return;
    try {
      f(*sink);
    } catch (...) {
      poisoned = true;
      throw;
    }
  }
  void finish() {
    std::unique_lock lock(mutex);
    use(lock, [](CapturePcmSink& s) { s.finish(); });
  }
};

void report_failure(const std::string& message, const SharedErrorSlot& slot, const StopFlag& stop,
                    ReadinessSender& ready) {
  // The message is recorded before the flag is raised and the starter is answered, so it is
  // already in place when either is noticed.
  slot->set_first_error(message);
  stop->store(true);
  offer_readiness(ready, std::unexpected(message));
}

std::expected<std::pair<std::shared_ptr<AudioDevice>, StreamConfig>, std::string>
pick_input(AudioHost& host, const std::optional<std::string>& id) {
  std::shared_ptr<AudioDevice> device;
  // A requested id that cannot be found is an error; the default microphone is used only when no
  // id was given.
  if (id) {
    auto found = find_device_by_stable_id(host, *id, DeviceKind::input);
    if (!found) return std::unexpected(found.error());
    device = std::move(*found);
  } else {
    device = host.default_input_device();
    if (!device) return std::unexpected(std::string("No default microphone is available"));
  }
  auto config = choose_input_config(*device);
  if (!config) return std::unexpected(config.error());
  return std::pair{std::move(device), *config};
}

struct WorkerContext {
  std::optional<std::string> device_id;
  ChunkSender chunks;
  LevelSender levels;
  StopFlag stop;
  SharedErrorSlot slot;
  CaptureSources sources;
};

void run_device_capture(WorkerContext context, ReadinessSender ready) {
  auto picked = pick_input(*context.sources.host, context.device_id);
  if (!picked) return report_failure(picked.error(), context.slot, context.stop, ready);
  auto [device, config] = std::move(*picked);
  if (!is_pcm(config.format)) {
    return report_failure("Unsupported input sample format: " + std::string(sample_format_name(config.format)),
                          context.slot, context.stop, ready);
  }

  auto sink = CapturePcmSink::create(config.sample_rate, std::move(context.chunks), std::move(context.levels));
  if (!sink) return report_failure(sink.error(), context.slot, context.stop, ready);
  // Shared ownership, because the callback inside the stream and this worker both use the sink.
  auto guarded = std::make_shared<GuardedSink>();
  guarded->sink.emplace(std::move(*sink));
  const SampleFormat format = config.format;
  const std::uint16_t channels = config.channels;
  auto data = [guarded, format, channels, stop = context.stop](std::span<const std::byte> block) {
    if (stop->load() || guarded->poisoned) return;
    // Nothing may escape onto the stream's thread: a failure poisons the sink, which then
    // drops every later block.
    try {
      std::vector<float> samples;
      // Converted before the lock is tried, so the mutex is held only for the push.
      samples_to_float(format, block, samples);
      // The audio thread never waits: a busy sink drops this block.
      std::unique_lock lock(guarded->mutex, std::try_to_lock);
      guarded->use(lock, [&](CapturePcmSink& sink) { sink.push_interleaved(samples, channels); });
    } catch (...) {
      guarded->poisoned = true;
    }
  };
  auto error = [slot = context.slot, stop = context.stop](const std::string& message) {
    slot->set_first_error("Audio input failed: " + message);
    stop->store(true);
  };

  auto stream = device->build_input_stream(config, std::move(data), std::move(error));
  if (!stream) {
    guarded->sink.reset();
    return report_failure("Could not open audio input: " + stream.error(), context.slot, context.stop, ready);
  }
  if (auto started = (*stream)->start(); !started) {
    // The stream goes before the sink: once it is destroyed no callback runs, so the sink can be
    // reset without taking the mutex.
    stream->reset();
    guarded->sink.reset();
    return report_failure("Could not start audio input: " + started.error(), context.slot, context.stop, ready);
  }
  offer_readiness(ready, {});
  while (!context.stop->load()) std::this_thread::sleep_for(poll_period);
  // This order keeps the tail whole. Destroying the stream ends the callbacks, finish() then
  // flushes after the last pushed block, and the reset destroys the sink along with the senders it
  // was given. A poisoned sink skips the flush.
  stream->reset();
  guarded->finish();
  guarded->sink.reset();
}

void push_system_block(GuardedSink& guarded, const std::vector<std::byte>& raw, std::vector<float>& samples) {
  samples.resize(raw.size() / 2);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    // Samples are little-endian 16-bit: bytes 00 80 make 0x8000, which is -32768 as a signed
    // value, and FF 7F make 32767.
    const auto x = static_cast<std::int16_t>(static_cast<std::uint16_t>(raw[2 * i]) |
                                             static_cast<std::uint16_t>(raw[2 * i + 1]) << 8);
    // Each sign has its own divisor so that both ends reach full scale: -32768 gives -1.0 and
    // 32767 gives 1.0.
    samples[i] = x < 0 ? x / 32768.0f : x / 32767.0f;
  }
  // Waits for the mutex instead of dropping the block, since this runs on the worker and not on an
  // audio callback.
  std::unique_lock lock(guarded.mutex);
  guarded.use(lock, [&](CapturePcmSink& sink) { sink.push_interleaved(samples, 2); });
}

void run_system_capture(WorkerContext context, ReadinessSender ready) {
  // Only the prefix is checked. open() takes no id, so the rest of the text does not select a
  // source.
  if (context.device_id && !context.device_id->starts_with(system_source_prefix)) {
    return report_failure("Selected Linux system-audio source is invalid", context.slot, context.stop, ready);
  }
  auto& source = context.sources.system;
  if (!source->sample_format_valid()) {
    return report_failure("PulseAudio rejected the system-audio sample format", context.slot, context.stop, ready);
  }
  auto stream = source->open();
  if (!stream) {
    return report_failure("Could not open the default PipeWire/PulseAudio monitor: " + stream.error() +
                              ". Ensure PipeWire Pulse or PulseAudio is running.",
                          context.slot, context.stop, ready);
  }
  // The rate here and the two channels in push_system_block match the 48000 Hz stereo that
  // system_source() lists.
  auto sink = CapturePcmSink::create(48000, std::move(context.chunks), std::move(context.levels));
  if (!sink) return report_failure(sink.error(), context.slot, context.stop, ready);
  GuardedSink guarded;
  guarded.sink.emplace(std::move(*sink));
  offer_readiness(ready, {});

  std::vector<std::byte> raw(system_read_bytes);
  std::vector<float> samples;
  // The flag is looked at between reads, so a stop takes effect once the current read returns and
  // its block has been pushed.
  while (!context.stop->load()) {
    if (auto read = (*stream)->read(raw); !read) {
      // A broken stream sends no tail: the channels just close.
      context.slot->set_first_error("PipeWire/PulseAudio system capture failed: " + read.error());
      context.stop->store(true);
      guarded.sink.reset();
      return;
    }
    push_system_block(guarded, raw, samples);
  }
  guarded.finish();
  guarded.sink.reset();
}

} // namespace

CaptureHandle::CaptureHandle(StopFlag stop, SharedErrorSlot slot, WorkerThread worker)
    : stop_(std::move(stop)), slot_(std::move(slot)), worker_(std::move(worker)) {}

CaptureHandle::~CaptureHandle() {
  // A moved-from handle holds a null flag and must not touch it.
  if (stop_) stop_->store(true);
}

std::expected<void, std::string> CaptureHandle::stop() {
  stop_->store(true);
  // Joining first means an error the worker records on its way out is still seen below. An
  // unexpected end is reported ahead of a recorded error. Once the worker is no longer joinable,
  // the join is skipped.
  if (worker_.joinable() && worker_.join() == WorkerThread::Outcome::panicked) {
    return std::unexpected(std::string("The audio capture worker terminated unexpectedly"));
  }
  if (auto recorded = slot_->take_error()) return std::unexpected(std::move(*recorded));
  return {};
}

CaptureSources device_capture_sources() { return {make_alsa_host(), make_pulse_system_audio_source()}; }

std::expected<CaptureHandle, std::string> start_capture(const CaptureSources& sources, bool system,
                                                        const std::optional<std::string>& device_id,
                                                        ChunkSender chunks, LevelSender levels) {
  auto id = normalize_requested_id(device_id);
  if (!id) return std::unexpected(id.error()); // the senders go with this frame, closing both queues

  // One flag and one slot are shared by the handle, the worker and the stream callbacks; shared
  // ownership lets the worker outlive a handle that was destroyed without stop().
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto slot = std::make_shared<ErrorSlot>();
  WorkerContext context{*id, std::move(chunks), std::move(levels), stop, slot, sources};
  // Mutable so that the context, and the senders in it, can be moved out; the body can therefore
  // run only once.
  auto body = [system, context = std::move(context)](ReadinessSender ready) mutable {
    if (system) return run_system_capture(std::move(context), std::move(ready));
    run_device_capture(std::move(context), std::move(ready));
  };
  auto worker = start_worker(system ? "kelvara-system-capture" : "kelvara-microphone-capture", capture_texts, stop, slot,
                             std::move(body));
  if (!worker) return std::unexpected(worker.error());
  return CaptureHandle(std::move(stop), std::move(slot), std::move(*worker));
}

} // namespace audio
