/*
 * Records what the computer is playing by reading the monitor of the default PulseAudio sink.
 * Opening a source first runs a short-lived context on its own main loop to look up the monitor's
 * name, then opens a blocking record stream on that name. If the lookup fails in any way it gives
 * an empty name, and the server's own monitor alias is used instead.
 */
#include <pulse/error.h>
#include <pulse/mainloop.h>
#include <pulse/context.h>
#include <pulse/introspect.h>
#include <pulse/simple.h>

#include <chrono>
#include <cstdint>
#include <optional>

#include "audio/system_audio.hpp"

namespace audio {
namespace {

constexpr pa_sample_spec system_spec{PA_SAMPLE_S16LE, 48000, 2};
// Applies to each wait separately. A lookup has three of them (connect, server info, sink info),
// so it can take about six seconds in the worst case.
constexpr auto resolve_budget = std::chrono::seconds(2);

// Asks the server for the default sink's monitor. Named explicitly because some PulseAudio
// servers route "@DEFAULT_MONITOR@" to the default source, which is the microphone.
class MonitorResolver {
public:
  // If the loop cannot be created the context stays null, which resolve() turns into an empty
  // name.
  MonitorResolver() : loop_(pa_mainloop_new()) {
    if (loop_) context_ = pa_context_new(pa_mainloop_get_api(loop_), "Kelvara Tolkaro");
  }
  ~MonitorResolver() {
    // The context goes first because it was built on the loop's API and must not outlive it.
    if (context_) {
      pa_context_disconnect(context_);
      pa_context_unref(context_);
    }
    if (loop_) pa_mainloop_free(loop_);
  }

  std::string resolve() {
    // With autospawn off, a mere lookup does not start a sound server.
    if (!context_ || pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return {};
    if (!run_until([&] { return connected_or_failed(); }) || pa_context_get_state(context_) != PA_CONTEXT_READY) return {};
    if (!await(pa_context_get_server_info(context_, &MonitorResolver::on_server, this))) return {};
    // A finished operation does not prove that a name arrived: the callback stores nothing when
    // the server reports no default sink.
    if (sink_name_.empty()) return {};
    if (!await(pa_context_get_sink_info_by_name(context_, sink_name_.c_str(), &MonitorResolver::on_sink, this))) return {};
    return monitor_name_;
  }

private:
  // Failed and terminated states also end the wait, so resolve() checks for READY afterwards.
  bool connected_or_failed() {
    const auto state = pa_context_get_state(context_);
    return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
  }

  // Waits for one request and releases its reference on success and timeout alike. A null
  // operation means the request could not be issued.
  bool await(pa_operation* op) {
    if (!op) return false;
    const bool done = run_until([&] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING; });
    pa_operation_unref(op);
    return done;
  }

  template <class Done> bool run_until(Done done) {
    const auto deadline = std::chrono::steady_clock::now() + resolve_budget;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      // One hand-driven loop iteration. The prepare timeout is in microseconds, so an idle loop
      // wakes about every 50 ms to check the deadline. Callbacks run inside dispatch, on this
      // thread, so the name fields need no lock.
      if (pa_mainloop_prepare(loop_, 50'000) < 0 || pa_mainloop_poll(loop_) < 0 || pa_mainloop_dispatch(loop_) < 0) return false;
    }
    return true;
  }

  static void on_server(pa_context*, const pa_server_info* info, void* self) {
    if (info && info->default_sink_name) static_cast<MonitorResolver*>(self)->sink_name_ = info->default_sink_name;
  }
  static void on_sink(pa_context*, const pa_sink_info* info, int eol, void* self) {
    // The list ends with an extra call that has a nonzero eol and no sink; only real entries are
    // used. The name is copied because the info is valid only during the callback.
    if (eol == 0 && info && info->monitor_source_name)
      static_cast<MonitorResolver*>(self)->monitor_name_ = info->monitor_source_name;
  }

  pa_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  std::string sink_name_;
  std::string monitor_name_;
};

class PulseStream final : public SystemAudioStream {
public:
  // Takes ownership of the connection, which the destructor frees.
  explicit PulseStream(pa_simple* stream) : stream_(stream) {}
  ~PulseStream() override { pa_simple_free(stream_); }

  std::expected<void, std::string> read(std::span<std::byte> buffer) override {
    int error = 0;
    // Blocks until the whole buffer is filled or an error occurs, so success never means a short
    // read.
    if (pa_simple_read(stream_, buffer.data(), buffer.size(), &error) < 0) return std::unexpected(std::string(pa_strerror(error)));
    return {};
  }

private:
  pa_simple* stream_;
};

class PulseSource final : public SystemAudioSource {
public:
  bool sample_format_valid() const override { return pa_sample_spec_valid(&system_spec) != 0; }

  std::expected<std::unique_ptr<SystemAudioStream>, std::string> open() override {
    std::string monitor = resolve_default_monitor_name();
    if (monitor.empty()) monitor = "@DEFAULT_MONITOR@";
    int error = 0;
    // One fragment per read: left to its defaults the server fills a fragment of about two
    // seconds before it delivers anything, so audio would reach the provider in bursts and a
    // stop would wait that long for its read to return. The rest is the server's to choose.
    pa_buffer_attr attributes{.maxlength = static_cast<std::uint32_t>(-1),
                              .tlength = static_cast<std::uint32_t>(-1),
                              .prebuf = static_cast<std::uint32_t>(-1),
                              .minreq = static_cast<std::uint32_t>(-1),
                              .fragsize = static_cast<std::uint32_t>(kSystemReadBytes)};
    pa_simple* stream = pa_simple_new(nullptr, "Kelvara Tolkaro", PA_STREAM_RECORD, monitor.c_str(),
                                      "System audio translation", &system_spec, nullptr, &attributes,
                                      &error);
    if (!stream) return std::unexpected(std::string(pa_strerror(error)));
    return std::make_unique<PulseStream>(stream);
  }
};

} // namespace

std::string resolve_default_monitor_name() { return MonitorResolver().resolve(); }

std::shared_ptr<SystemAudioSource> make_pulse_system_audio_source() { return std::make_shared<PulseSource>(); }

} // namespace audio
