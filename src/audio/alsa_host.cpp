#include "audio/alsa_host.hpp"

#include <alsa/asoundlib.h>
#include <dlfcn.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

namespace audio {
namespace {

constexpr std::string_view host_name = "alsa";
// Four 20 ms periods each way. Each wake-up of a stream's thread and of the sound server's client
// thread behind it carries 20 ms of audio, half as many as with 10 ms periods, at a third less
// CPU in the two. A captured sound waits at most 20 ms before the chain, whose chunks are 40 ms
// anyway; a translation is heard at most 80 ms after it is written, against seconds of delay in
// the translation itself.
constexpr unsigned latency_us = 80'000;
constexpr int idle_wait_ms = 2;
constexpr int max_recoveries = 50;

struct FormatMapping {
  snd_pcm_format_t alsa;
  SampleFormat format;
};

// Preference order for a device's default format; the rest of the PCM formats follow.
constexpr std::array<FormatMapping, 13> format_table{{
    {SND_PCM_FORMAT_FLOAT_LE, SampleFormat::F32},   {SND_PCM_FORMAT_S16_LE, SampleFormat::I16},
    {SND_PCM_FORMAT_S32_LE, SampleFormat::I32},     {SND_PCM_FORMAT_S24_LE, SampleFormat::I24},
    {SND_PCM_FORMAT_U8, SampleFormat::U8},          {SND_PCM_FORMAT_S8, SampleFormat::I8},
    {SND_PCM_FORMAT_U16_LE, SampleFormat::U16},     {SND_PCM_FORMAT_U24_LE, SampleFormat::U24},
    {SND_PCM_FORMAT_U32_LE, SampleFormat::U32},     {SND_PCM_FORMAT_FLOAT64_LE, SampleFormat::F64},
    {SND_PCM_FORMAT_DSD_U8, SampleFormat::DsdU8},   {SND_PCM_FORMAT_DSD_U16_LE, SampleFormat::DsdU16},
    {SND_PCM_FORMAT_DSD_U32_LE, SampleFormat::DsdU32},
}};

snd_pcm_format_t to_alsa(SampleFormat format) {
  for (const auto& m : format_table)
    if (m.format == format) return m.alsa;
  return SND_PCM_FORMAT_UNKNOWN;
}

std::string alsa_error(int code) { return snd_strerror(code); }

void quiet_alsa_errors(const char*, int, const char*, int, const char*, ...) {}

// The "jack" device loads libjack, whose default handlers print about five lines to the
// terminal each time the device is probed while no JACK server runs. Loading the library first
// and giving it quiet handlers keeps a listing silent; with a server running the device opens
// and works as before. The library stays loaded: the handlers are kept inside it.
void quiet_jack_messages() {
  void* jack = dlopen("libjack.so.0", RTLD_LAZY | RTLD_LOCAL);
  if (jack == nullptr) return; // no JACK on this machine: the device cannot load either
  using Handler = void (*)(const char*);
  using SetHandler = void (*)(Handler);
  const Handler quiet = [](const char*) {};
  for (const char* setter : {"jack_set_error_function", "jack_set_info_function"}) {
    if (auto set = reinterpret_cast<SetHandler>(dlsym(jack, setter))) set(quiet);
  }
}

// `main` sets JACK_NO_START_SERVER before any thread starts, so probing the "jack" device never
// starts a server.
void prepare_alsa_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    snd_lib_error_set_handler(quiet_alsa_errors);
    quiet_jack_messages();
  });
}

struct PcmCloser {
  void operator()(snd_pcm_t* pcm) const { snd_pcm_close(pcm); }
};
using PcmPtr = std::unique_ptr<snd_pcm_t, PcmCloser>;

struct HwParamsFree {
  void operator()(snd_pcm_hw_params_t* p) const { snd_pcm_hw_params_free(p); }
};

std::expected<PcmPtr, int> open_pcm(const std::string& name, snd_pcm_stream_t direction) {
  snd_pcm_t* pcm = nullptr;
  const int rc = snd_pcm_open(&pcm, name.c_str(), direction, SND_PCM_NONBLOCK);
  if (rc < 0) return std::unexpected(rc);
  return PcmPtr(pcm);
}

struct Capabilities {
  unsigned min_channels = 0, max_channels = 0;
  unsigned min_rate = 0, max_rate = 0;
  snd_pcm_uframes_t min_buffer = 0, max_buffer = 0;
  std::vector<SampleFormat> formats;
};

std::expected<Capabilities, int> probe(const std::string& name, snd_pcm_stream_t direction) {
  auto pcm = open_pcm(name, direction);
  if (!pcm) return std::unexpected(pcm.error());
  snd_pcm_hw_params_t* raw = nullptr;
  if (int rc = snd_pcm_hw_params_malloc(&raw); rc < 0) return std::unexpected(rc);
  std::unique_ptr<snd_pcm_hw_params_t, HwParamsFree> params(raw);
  if (int rc = snd_pcm_hw_params_any(pcm->get(), raw); rc < 0) return std::unexpected(rc);

  Capabilities caps;
  int dir = 0;
  snd_pcm_hw_params_get_channels_min(raw, &caps.min_channels);
  snd_pcm_hw_params_get_channels_max(raw, &caps.max_channels);
  snd_pcm_hw_params_get_rate_min(raw, &caps.min_rate, &dir);
  snd_pcm_hw_params_get_rate_max(raw, &caps.max_rate, &dir);
  snd_pcm_hw_params_get_buffer_size_min(raw, &caps.min_buffer);
  snd_pcm_hw_params_get_buffer_size_max(raw, &caps.max_buffer);
  for (const auto& m : format_table)
    if (snd_pcm_hw_params_test_format(pcm->get(), raw, m.alsa) == 0) caps.formats.push_back(m.format);
  if (caps.formats.empty() || caps.max_channels == 0) return std::unexpected(-EINVAL);
  return caps;
}

BufferSizeRange buffer_range(const Capabilities& caps) {
  auto clamp32 = [](snd_pcm_uframes_t v) { return static_cast<std::uint32_t>(std::min<snd_pcm_uframes_t>(v, UINT32_MAX)); };
  return {clamp32(caps.min_buffer), clamp32(caps.max_buffer)};
}

// ALSA has no preferred configuration of its own; prefer what the speech chain works at best.
StreamConfig default_config(const Capabilities& caps) {
  auto in_rate = [&](unsigned r) { return r >= caps.min_rate && r <= caps.max_rate; };
  const unsigned rate = in_rate(48000) ? 48000 : in_rate(44100) ? 44100 : caps.max_rate;
  const unsigned channels = (2 >= caps.min_channels && 2 <= caps.max_channels) ? 2 : caps.min_channels;
  return StreamConfig{static_cast<std::uint16_t>(std::min(channels, 65535u)), rate, buffer_range(caps),
                      caps.formats.front()};
}

// The last configuration read per device, so a device this process holds open (EBUSY) stays
// listed instead of vanishing while it is in use.
class ConfigCache {
public:
  void remember(const std::string& key, const Capabilities& caps) {
    std::lock_guard lock(mutex_);
    entries_[key] = caps;
  }
  std::optional<Capabilities> recall(const std::string& key) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(key);
    if (it == entries_.end()) return std::nullopt;
    return it->second;
  }

private:
  std::mutex mutex_;
  std::map<std::string, Capabilities> entries_;
};

ConfigCache& config_cache() {
  static ConfigCache cache;
  return cache;
}

std::expected<Capabilities, std::string> capabilities(const std::string& name, snd_pcm_stream_t direction) {
  const std::string key = name + (direction == SND_PCM_STREAM_CAPTURE ? "#in" : "#out");
  auto caps = probe(name, direction);
  if (caps) {
    config_cache().remember(key, *caps);
    return *caps;
  }
  if (caps.error() == -EBUSY) {
    if (auto cached = config_cache().recall(key)) return *cached;
  }
  return std::unexpected(alsa_error(caps.error()));
}

// One PCM driven by its own thread: poll the PCM and an eventfd that stops it.
class AlsaStream final : public AudioStream {
public:
  AlsaStream(PcmPtr pcm, snd_pcm_stream_t direction, StreamConfig config, InputCallback input,
             OutputCallback output, StreamErrorCallback error)
      : pcm_(std::move(pcm)), direction_(direction), config_(config), input_(std::move(input)),
        output_(std::move(output)), error_(std::move(error)), stop_fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

  ~AlsaStream() override {
    if (thread_.joinable()) {
      const std::uint64_t one = 1;
      [[maybe_unused]] auto written = write(stop_fd_, &one, sizeof one);
      thread_.join();
    }
    if (stop_fd_ >= 0) close(stop_fd_);
  }

  std::expected<void, std::string> start() override {
    if (stop_fd_ < 0) return std::unexpected(std::string("could not create the stream's stop descriptor"));
    if (int rc = snd_pcm_prepare(pcm_.get()); rc < 0) return std::unexpected(alsa_error(rc));
    if (direction_ == SND_PCM_STREAM_CAPTURE) {
      if (int rc = snd_pcm_start(pcm_.get()); rc < 0) return std::unexpected(alsa_error(rc));
    }
    thread_ = std::thread([this] { run(); });
    return {};
  }

private:
  void run() {
    const std::size_t frame_bytes = sample_bytes(config_.format) * std::max<std::uint16_t>(config_.channels, 1);
    snd_pcm_uframes_t period = 0;
    snd_pcm_uframes_t buffer = 0;
    snd_pcm_get_params(pcm_.get(), &buffer, &period);
    if (period == 0) period = config_.sample_rate / 100;
    std::vector<std::byte> block(period * frame_bytes);

    const int pcm_fds = snd_pcm_poll_descriptors_count(pcm_.get());
    std::vector<pollfd> fds(static_cast<std::size_t>(std::max(pcm_fds, 0)) + 1);
    while (true) {
      snd_pcm_poll_descriptors(pcm_.get(), fds.data(), static_cast<unsigned>(pcm_fds));
      fds.back() = pollfd{stop_fd_, POLLIN, 0};
      const int ready = poll(fds.data(), fds.size(), 500);
      if (ready < 0) {
        if (errno == EINTR) continue;
        return fail(-errno);
      }
      if (ready == 0) {
        // A plugin whose server went away may never wake the poll; its pointer reports it.
        if (!still_alive()) return;
        continue;
      }
      if (fds.back().revents & POLLIN) return;
      unsigned short revents = 0;
      snd_pcm_poll_descriptors_revents(pcm_.get(), fds.data(), static_cast<unsigned>(pcm_fds), &revents);
      if (revents & (POLLERR | POLLNVAL)) {
        if (!recover(-EPIPE)) return;
        continue;
      }
      if (!(revents & (POLLIN | POLLOUT))) {
        // Some plugins keep their descriptor readable with nothing to transfer; look at the
        // stream itself, then give the device a moment instead of spinning.
        if (!still_alive() || stop_requested(idle_wait_ms)) return;
        continue;
      }
      const bool ok = direction_ == SND_PCM_STREAM_CAPTURE ? read_once(block, period, frame_bytes)
                                                           : write_once(block, period, frame_bytes);
      if (!ok) return;
    }
  }

  bool stop_requested(int wait_ms) {
    pollfd stop{stop_fd_, POLLIN, 0};
    return poll(&stop, 1, wait_ms) > 0;
  }

  bool still_alive() {
    if (snd_pcm_state(pcm_.get()) == SND_PCM_STATE_DISCONNECTED) {
      fail(-ENODEV);
      return false;
    }
    const snd_pcm_sframes_t avail = snd_pcm_avail_update(pcm_.get());
    return avail >= 0 || recover(static_cast<int>(avail));
  }

  bool read_once(std::vector<std::byte>& block, snd_pcm_uframes_t period, std::size_t frame_bytes) {
    const snd_pcm_sframes_t got = snd_pcm_readi(pcm_.get(), block.data(), period);
    if (got == -EAGAIN) return true;
    if (got < 0) return recover(static_cast<int>(got));
    recoveries_ = 0;
    // A callback that throws loses its block; the stream goes on, and the callback's owner
    // decides what later blocks do (a capture sink marks itself poisoned and drops them).
    try {
      input_(std::span<const std::byte>(block.data(), static_cast<std::size_t>(got) * frame_bytes));
    } catch (...) {
    }
    return true;
  }

  bool write_once(std::vector<std::byte>& block, snd_pcm_uframes_t period, std::size_t frame_bytes) {
    const snd_pcm_sframes_t avail = snd_pcm_avail_update(pcm_.get());
    if (avail < 0) return recover(static_cast<int>(avail));
    const auto frames = std::min<snd_pcm_uframes_t>(static_cast<snd_pcm_uframes_t>(avail), period);
    if (frames == 0) return true;
    std::span<std::byte> out(block.data(), frames * frame_bytes);
    try {
      output_(out);
    } catch (...) {
      fill_silence(out);
    }
    const snd_pcm_sframes_t put = snd_pcm_writei(pcm_.get(), out.data(), frames);
    if (put == -EAGAIN) return true;
    if (put < 0) return recover(static_cast<int>(put));
    recoveries_ = 0;
    if (snd_pcm_state(pcm_.get()) == SND_PCM_STATE_PREPARED) snd_pcm_start(pcm_.get());
    return true;
  }

  void fill_silence(std::span<std::byte> out) {
    snd_pcm_format_set_silence(to_alsa(config_.format), out.data(),
                               static_cast<unsigned>(out.size() / sample_bytes(config_.format)));
  }

  // Over- and under-runs are recovered silently; anything else ends the stream with an error.
  bool recover(int code) {
    // A device that keeps failing right after each recovery is gone, not over- or under-run.
    if ((code == -EPIPE || code == -ESTRPIPE) && ++recoveries_ <= max_recoveries) {
      int rc = snd_pcm_recover(pcm_.get(), code, 1);
      if (rc == 0 && direction_ == SND_PCM_STREAM_CAPTURE) rc = snd_pcm_start(pcm_.get());
      if (rc == 0) return true;
      code = rc;
    }
    fail(code);
    return false;
  }

  void fail(int code) {
    if (error_) error_(alsa_error(code));
  }

  PcmPtr pcm_;
  snd_pcm_stream_t direction_;
  StreamConfig config_;
  InputCallback input_;
  OutputCallback output_;
  StreamErrorCallback error_;
  int stop_fd_;
  int recoveries_ = 0;
  std::thread thread_;
};

class AlsaDevice final : public AudioDevice {
public:
  AlsaDevice(std::string name, std::optional<std::string> description, bool input, bool output)
      : name_(std::move(name)), description_(std::move(description)), input_(input), output_(output) {}

  std::expected<DeviceId, std::string> id() const override { return DeviceId{std::string(host_name), name_}; }
  std::optional<std::string> description() const override { return description_; }
  bool supports_input() const override { return input_; }
  bool supports_output() const override { return output_; }

  std::expected<StreamConfig, std::string> default_input_config() const override {
    return default_for(SND_PCM_STREAM_CAPTURE);
  }
  std::expected<StreamConfig, std::string> default_output_config() const override {
    return default_for(SND_PCM_STREAM_PLAYBACK);
  }
  std::expected<std::vector<SupportedConfigRange>, std::string> supported_input_configs() const override {
    return ranges_for(SND_PCM_STREAM_CAPTURE);
  }
  std::expected<std::vector<SupportedConfigRange>, std::string> supported_output_configs() const override {
    return ranges_for(SND_PCM_STREAM_PLAYBACK);
  }

  std::expected<std::unique_ptr<AudioStream>, std::string>
  build_input_stream(const StreamConfig& config, InputCallback data, StreamErrorCallback error) override {
    return build(SND_PCM_STREAM_CAPTURE, config, std::move(data), {}, std::move(error));
  }
  std::expected<std::unique_ptr<AudioStream>, std::string>
  build_output_stream(const StreamConfig& config, OutputCallback data, StreamErrorCallback error) override {
    return build(SND_PCM_STREAM_PLAYBACK, config, {}, std::move(data), std::move(error));
  }

  // Opens the device once per direction for the object's life (a listing or one stream's set-up):
  // through a sound server, each open is a connection to it.
  std::expected<Capabilities, std::string> probed(snd_pcm_stream_t direction) const {
    std::lock_guard lock(probe_mutex_);
    auto& slot = direction == SND_PCM_STREAM_CAPTURE ? input_caps_ : output_caps_;
    if (!slot) slot = capabilities(name_, direction);
    return *slot;
  }

private:
  std::expected<StreamConfig, std::string> default_for(snd_pcm_stream_t direction) const {
    auto caps = probed(direction);
    if (!caps) return std::unexpected(caps.error());
    return default_config(*caps);
  }

  std::expected<std::vector<SupportedConfigRange>, std::string> ranges_for(snd_pcm_stream_t direction) const {
    auto caps = probed(direction);
    if (!caps) return std::unexpected(caps.error());
    std::vector<SupportedConfigRange> ranges;
    const unsigned top = std::min(caps->max_channels, 32u);
    for (SampleFormat format : caps->formats)
      for (unsigned ch = caps->min_channels; ch <= top; ++ch)
        ranges.push_back({static_cast<std::uint16_t>(ch), caps->min_rate, caps->max_rate, buffer_range(*caps), format});
    return ranges;
  }

  std::expected<std::unique_ptr<AudioStream>, std::string> build(snd_pcm_stream_t direction, const StreamConfig& config,
                                                                InputCallback input, OutputCallback output,
                                                                StreamErrorCallback error) {
    prepare_alsa_once();
    auto pcm = open_pcm(name_, direction);
    if (!pcm) return std::unexpected(alsa_error(pcm.error()));
    const int rc = snd_pcm_set_params(pcm->get(), to_alsa(config.format), SND_PCM_ACCESS_RW_INTERLEAVED,
                                      std::max<unsigned>(config.channels, 1), config.sample_rate, 1, latency_us);
    if (rc < 0) return std::unexpected(alsa_error(rc));
    return std::make_unique<AlsaStream>(std::move(*pcm), direction, config, std::move(input), std::move(output),
                                        std::move(error));
  }

  std::string name_;
  std::optional<std::string> description_;
  bool input_;
  bool output_;
  mutable std::mutex probe_mutex_;
  mutable std::optional<std::expected<Capabilities, std::string>> input_caps_;
  mutable std::optional<std::expected<Capabilities, std::string>> output_caps_;
};

std::string hint_value(void* hint, const char* key) {
  char* value = snd_device_name_get_hint(hint, key);
  if (!value) return {};
  std::string text(value);
  std::free(value);
  return text;
}

// Hint descriptions hold a line break between the card and the device; a list shows one line.
std::string one_line(std::string text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') {
      out += ", ";
      continue;
    }
    out += text[i];
  }
  return out;
}

class AlsaHost final : public AudioHost {
public:
  AlsaHost() { prepare_alsa_once(); }

  std::shared_ptr<AudioDevice> default_input_device() override { return default_device(SND_PCM_STREAM_CAPTURE); }
  std::shared_ptr<AudioDevice> default_output_device() override { return default_device(SND_PCM_STREAM_PLAYBACK); }

  std::expected<HostDevices, std::string> enumerate() override {
    auto list = alsa_devices();
    if (!list) return std::unexpected(list.error());
    HostDevices found{{list->begin(), list->end()}, default_among(*list, SND_PCM_STREAM_CAPTURE),
                      default_among(*list, SND_PCM_STREAM_PLAYBACK)};
    return found;
  }

  std::expected<std::vector<std::shared_ptr<AudioDevice>>, std::string> devices() override {
    auto list = alsa_devices();
    if (!list) return std::unexpected(list.error());
    return std::vector<std::shared_ptr<AudioDevice>>(list->begin(), list->end());
  }

private:
  std::expected<std::vector<std::shared_ptr<AlsaDevice>>, std::string> alsa_devices() {
    void** hints = nullptr;
    if (int rc = snd_device_name_hint(-1, "pcm", &hints); rc < 0) return std::unexpected(alsa_error(rc));
    std::vector<std::shared_ptr<AlsaDevice>> list;
    for (void** hint = hints; *hint; ++hint) {
      std::string name = hint_value(*hint, "NAME");
      if (name.empty()) continue;
      const std::string desc = hint_value(*hint, "DESC");
      const std::string ioid = hint_value(*hint, "IOID");
      std::optional<std::string> description;
      if (!desc.empty()) description = one_line(desc);
      list.push_back(std::make_shared<AlsaDevice>(std::move(name), std::move(description), ioid != "Output",
                                                  ioid != "Input"));
    }
    snd_device_name_free_hint(hints);
    return list;
  }

  std::shared_ptr<AudioDevice> default_device(snd_pcm_stream_t direction) {
    auto list = alsa_devices();
    return list ? default_among(*list, direction) : nullptr;
  }

  // "default" counts as the default device only when it opens: without a sound server it
  // names a card that does not exist.
  static std::shared_ptr<AudioDevice> default_among(const std::vector<std::shared_ptr<AlsaDevice>>& list,
                                                    snd_pcm_stream_t direction) {
    for (const auto& device : list) {
      auto id = device->id();
      if (!id || id->name != "default") continue;
      if (!device->probed(direction)) return nullptr;
      return device;
    }
    return nullptr;
  }
};

} // namespace

std::shared_ptr<AudioHost> make_alsa_host() { return std::make_shared<AlsaHost>(); }

} // namespace audio
