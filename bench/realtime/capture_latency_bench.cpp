// Capture-to-send latency of each channel: how long after a sound starts playing into the
// channel's sink the provider receives the first audio append that carries it. Prints the
// median and the largest of several onsets per channel.
//
//   tests/support/with-pulseaudio build/bench/realtime/bench_capture_latency
//   tests/support/with-pipewire build/bench/realtime/bench_capture_latency
//
// A whole live session runs (real capture, the speech chain, the provider connection to the
// local fake provider); the sound is written to the sink with a small playback buffer and the
// server's playback latency is taken off, so the figure is from the sound playing to its send.
#include "common/base64.hpp"
#include "test_support/runtime.hpp"
#include "fake_provider/fake_provider.hpp"
#include "fake_provider/loopback_network.hpp"
#include "realtime/device_audio_backend.hpp"
#include "realtime/key_source.hpp"
#include "realtime/manager.hpp"
#include "test_support/recording_sink.hpp"

#include <nlohmann/json.hpp>
#include <pulse/error.h>
#include <pulse/simple.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <thread>
#include <vector>

namespace {

using namespace realtime;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kRate = 48000;
constexpr int kBlockFrames = kRate / 100; // 10 ms
constexpr int kOnsets = 8;

class FixedKey final : public OpenAiKeySource {
public:
  common::Awaitable<std::expected<std::string, std::string>> read_openai_api_key() override {
    co_return std::string("sk-bench");
  }
};

// Writes silence into a sink, with loud bursts on request; records when each burst plays.
class SinkWriter {
public:
  explicit SinkWriter(const char* sink) {
    pa_sample_spec spec{PA_SAMPLE_S16LE, kRate, 1};
    pa_buffer_attr attributes{.maxlength = static_cast<std::uint32_t>(-1),
                              .tlength = kBlockFrames * 2 * 2,
                              .prebuf = static_cast<std::uint32_t>(-1),
                              .minreq = kBlockFrames * 2,
                              .fragsize = static_cast<std::uint32_t>(-1)};
    int error = 0;
    stream_ = pa_simple_new(nullptr, "capture latency bench", PA_STREAM_PLAYBACK, sink, "bench",
                            &spec, nullptr, &attributes, &error);
    if (!stream_) std::fprintf(stderr, "cannot play into %s: %s\n", sink, pa_strerror(error));
    else thread_ = std::thread([this] { loop(); });
  }
  ~SinkWriter() {
    done_ = true;
    if (thread_.joinable()) thread_.join();
    if (stream_) pa_simple_free(stream_);
  }
  bool ok() const { return stream_ != nullptr; }
  // Plays 200 ms of sound; returns when it starts playing, as the server reports.
  Clock::time_point burst() {
    burst_at_ = Clock::time_point{};
    burst_blocks_ = 20;
    while (burst_at_.load() == Clock::time_point{}) std::this_thread::sleep_for(1ms);
    return burst_at_;
  }

private:
  void loop() {
    std::vector<std::int16_t> block(kBlockFrames);
    double phase = 0;
    while (!done_) {
      bool loud = burst_blocks_ > 0;
      for (auto& sample : block) {
        phase += 2 * std::numbers::pi * 440.0 / kRate;
        sample = loud ? static_cast<std::int16_t>(12000 * (std::sin(phase) + 0.5 * std::sin(3 * phase))) : 0;
      }
      if (loud && burst_at_.load() == Clock::time_point{}) {
        int error = 0;
        auto latency = std::chrono::microseconds(pa_simple_get_latency(stream_, &error));
        burst_at_ = Clock::now() + latency;
      }
      if (loud) --burst_blocks_;
      int error = 0;
      if (pa_simple_write(stream_, block.data(), block.size() * 2, &error) < 0) return;
    }
  }

  pa_simple* stream_ = nullptr;
  std::thread thread_;
  std::atomic<bool> done_ = false;
  std::atomic<int> burst_blocks_ = 0;
  std::atomic<Clock::time_point> burst_at_{};
};

int peak_of_append(const std::string& frame) {
  auto event = nlohmann::json::parse(frame, nullptr, false);
  if (!event.is_object()) return 0;
  auto bytes = common::base64::decode(event.value("audio", ""));
  if (!bytes) return 0;
  int peak = 0;
  for (std::size_t i = 0; i + 1 < bytes->size(); i += 2)
    peak = std::max(peak, std::abs(static_cast<int>(static_cast<std::int16_t>((*bytes)[i] | ((*bytes)[i + 1] << 8)))));
  return peak;
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void measure(RealtimeChannel channel, const char* name, const char* sink) {
  auto certificate = realtime::test_support::TestCertificate::make();
  realtime::test_support::FakeProvider provider(certificate);
  realtime::test_support::RecordingSink events;
  FixedKey keys;
  DeviceAudioBackend audio;
  common::Runtime runtime(2);
  SessionRegistry channels;
  RealtimeManager manager(RealtimeServices{events, keys, audio, channels,
                                           realtime::test_support::local_endpoint(provider.port()),
                                           realtime::test_support::loopback_network(certificate),
                                           {}});
  SinkWriter writer(sink);
  if (!writer.ok()) return;
  auto started = ::test_support::run(
      runtime.executor(),
      manager.start({.channel = channel, .mode = RealtimeMode::transcribe, .playback_enabled = false,
                     .playback_volume_db = 0, .input_device_id = std::nullopt,
                     .output_device_id = std::nullopt, .target_language = std::nullopt}));
  if (!started) {
    std::printf("%s: the session did not start: %s\n", name, started.error().c_str());
    return;
  }
  std::this_thread::sleep_for(1s); // the stream and the speech chain settle
  std::vector<double> latencies;
  for (int i = 0; i < kOnsets; ++i) {
    while (provider.next_client_frame(0ms)) {
    }
    auto played = writer.burst();
    for (auto until = played + 3s; Clock::now() < until;) {
      auto frame = provider.next_client_frame(100ms);
      if (frame && frame->at > played && peak_of_append(frame->data) > 500) {
        latencies.push_back(ms(frame->at - played));
        break;
      }
    }
    std::this_thread::sleep_for(800ms); // the burst and the chain's release pass
  }
  // The runtime keeps running until the manager has been destroyed: the manager waits there for
  // its session tasks to finish, which they can only do on the runtime.
  ::test_support::run(runtime.executor(), manager.stop(channel));
  if (latencies.empty()) {
    std::printf("%-11s no onset reached the provider\n", name);
    return;
  }
  std::sort(latencies.begin(), latencies.end());
  std::printf("%-11s capture-to-send latency: median %.1f ms, largest %.1f ms (%zu of %d onsets)\n",
              name, latencies[latencies.size() / 2], latencies.back(), latencies.size(), kOnsets);
}

} // namespace

int main() {
  std::setvbuf(stdout, nullptr, _IOLBF, 0); // figures show as they come, also through a pipe
  measure(RealtimeChannel::microphone, "microphone", "kt_micbus");
  measure(RealtimeChannel::system, "system", "kt_out");
}
