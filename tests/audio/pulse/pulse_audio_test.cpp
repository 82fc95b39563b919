// Runs under tests/support/with-pulseaudio: a private server whose default sink is kt_out and
// whose default source is kt_mic (fed through the kt_micbus sink).
#include <alsa/asoundlib.h>
#include <gtest/gtest.h>
#include <pulse/error.h>
#include <pulse/simple.h>

#include <algorithm>
#include <fcntl.h>
#include <unistd.h>
#include <fstream>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <filesystem>
#include <functional>
#include <numbers>
#include <thread>

#include "audio/alsa_host.hpp"
#include "audio/device_listing.hpp"
#include "audio/playback.hpp"
#include "test_support/sound_server_clients.hpp"

namespace audio {
namespace {

using namespace std::chrono_literals;

// Records interleaved S16LE stereo at 48 kHz from a source of the test server.
class Recorder {
public:
  explicit Recorder(const char* source) {
    const pa_sample_spec spec{PA_SAMPLE_S16LE, 48000, 2};
    int error = 0;
    stream_ = pa_simple_new(nullptr, "kt-test", PA_STREAM_RECORD, source, "recorder", &spec, nullptr, nullptr, &error);
    if (!stream_) ADD_FAILURE() << "recorder: " << pa_strerror(error);
  }
  ~Recorder() {
    if (stream_) pa_simple_free(stream_);
  }
  std::vector<std::int16_t> record(std::chrono::milliseconds duration) {
    std::vector<std::int16_t> samples(static_cast<std::size_t>(duration.count()) * 48 * 2);
    int error = 0;
    if (stream_ && pa_simple_read(stream_, samples.data(), samples.size() * 2, &error) < 0) {
      ADD_FAILURE() << "record: " << pa_strerror(error);
    }
    return samples;
  }

private:
  pa_simple* stream_ = nullptr;
};

double rms(const std::vector<std::int16_t>& samples, std::size_t channel) {
  double sum = 0;
  std::size_t n = 0;
  for (std::size_t i = channel; i < samples.size(); i += 2, ++n) sum += (samples[i] / 32768.0) * (samples[i] / 32768.0);
  return n ? std::sqrt(sum / static_cast<double>(n)) : 0.0;
}

// The loudest quarter-second window, so the onset and tail of the played tone do not dilute it.
double peak_window_rms(const std::vector<std::int16_t>& samples) {
  const std::size_t window = 12000 * 2;
  double best = 0;
  for (std::size_t start = 0; start + window <= samples.size(); start += window / 4) {
    std::vector<std::int16_t> part(samples.begin() + static_cast<std::ptrdiff_t>(start),
                                   samples.begin() + static_cast<std::ptrdiff_t>(start + window));
    best = std::max(best, rms(part, 0));
  }
  return best;
}

std::vector<std::uint8_t> tone_pcm16(double amplitude, std::size_t samples) {
  std::vector<std::uint8_t> bytes(samples * 2);
  for (std::size_t i = 0; i < samples; ++i) {
    const auto v = static_cast<std::int16_t>(std::lround(amplitude * 32767.0 * std::sin(2 * std::numbers::pi * 440.0 * i / 24000.0)));
    bytes[2 * i] = static_cast<std::uint8_t>(static_cast<std::uint16_t>(v) & 0xff);
    bytes[2 * i + 1] = static_cast<std::uint8_t>(static_cast<std::uint16_t>(v) >> 8);
  }
  return bytes;
}

// RMS of a full-scale-relative sine after the playback gain curve.
double expected_tone_rms(double amplitude, float volume_db) {
  const double g = gain_for_volume(volume_db);
  double sum = 0;
  const int n = 10000;
  for (int i = 0; i < n; ++i) {
    const double s = amplitude * std::sin(2 * std::numbers::pi * i / n);
    const double v = g <= 1 ? s * g : std::tanh(s * g) / std::tanh(g);
    sum += v * v;
  }
  return std::sqrt(sum / n);
}

TEST(AlsaThroughPulse, ListsTheServerRoutedDefaultForBothDirections) {
  auto host = make_alsa_host();
  const auto begin = std::chrono::steady_clock::now();
  auto inventory = list_audio_devices(*host);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin);
  ASSERT_TRUE(inventory) << inventory.error();
  std::printf("listing took %lld ms\n", static_cast<long long>(took.count()));

  auto has = [](const std::vector<AudioEndpoint>& list, const char* id) {
    return std::ranges::any_of(list, [&](const AudioEndpoint& e) { return e.id == id; });
  };
  EXPECT_TRUE(has(inventory->inputs, "alsa:default"));
  EXPECT_TRUE(has(inventory->outputs, "alsa:default"));
  EXPECT_TRUE(has(inventory->outputs, "alsa:pulse"));
  ASSERT_FALSE(inventory->outputs.empty());
  EXPECT_EQ(inventory->outputs.front().id, "alsa:default");
  EXPECT_TRUE(inventory->outputs.front().is_default);
  EXPECT_EQ(inventory->outputs.front().sample_rate, 48000u);
  EXPECT_EQ(inventory->system_sources.at(0).id, "linux-default-monitor:alsa:default");
}

// Connections to the server that `work` makes.
long connections_made_by(const std::function<void()>& work) {
  const auto made = test_support::sound_server_connections_made_by(work);
  EXPECT_TRUE(made) << "pactl could not reach the test server";
  return made.value_or(-1);
}

// What any listing through ALSA costs: one device-name enumeration (its hints ask the server)
// and one open of each server-routed device ("default" and "pulse" here) per direction.
void the_floor_of_an_alsa_listing() {
  void** hints = nullptr;
  if (snd_device_name_hint(-1, "pcm", &hints) == 0) snd_device_name_free_hint(hints);
  for (const char* name : {"default", "pulse"}) {
    for (snd_pcm_stream_t direction : {SND_PCM_STREAM_CAPTURE, SND_PCM_STREAM_PLAYBACK}) {
      snd_pcm_t* pcm = nullptr;
      if (snd_pcm_open(&pcm, name, direction, SND_PCM_NONBLOCK) == 0) snd_pcm_close(pcm);
    }
  }
}

TEST(PulseConnections, AListingOpensTheServerNoMoreThanAnAlsaListingMust) {
  auto host = make_alsa_host();
  ASSERT_TRUE(list_audio_devices(*host)) << "the first listing also reads ALSA's configuration";
  const long listing = connections_made_by([&] { ASSERT_TRUE(list_audio_devices(*host)); });
  const long floor = connections_made_by(the_floor_of_an_alsa_listing);
  std::printf("a listing connected %ld times to the sound server; the floor is %ld\n", listing, floor);
  EXPECT_GT(floor, 0);
  EXPECT_EQ(listing, floor);
}

class PlaybackThroughPulse : public ::testing::TestWithParam<float> {};

TEST_P(PlaybackThroughPulse, ToneArrivesAtTheSinkWithTheExpectedLevelOnBothChannels) {
  const float volume_db = GetParam();
  const double amplitude = 0.25;
  Recorder recorder("kt_out.monitor");
  auto handle = start_playback(make_alsa_host(), std::string("alsa:default"), volume_db);
  ASSERT_TRUE(handle) << handle.error();

  std::vector<std::int16_t> recorded;
  // Long enough for a slow device start under load; the loudest window is measured.
  std::thread capture([&] { recorded = recorder.record(3000ms); });
  const auto tone = tone_pcm16(amplitude, 24000); // one second
  for (std::size_t offset = 0; offset < tone.size(); offset += 9600) {
    auto pushed = handle->push_pcm16(std::span(tone).subspan(offset, 9600));
    ASSERT_TRUE(pushed) << pushed.error();
  }
  capture.join();
  EXPECT_TRUE(handle->stop());

  const double expected = expected_tone_rms(amplitude, volume_db);
  EXPECT_NEAR(peak_window_rms(recorded), expected, expected * 0.1) << volume_db << " dB";
  EXPECT_NEAR(rms(recorded, 0), rms(recorded, 1), 1e-3) << "the same sample on both channels";
}

INSTANTIATE_TEST_SUITE_P(Volumes, PlaybackThroughPulse, ::testing::Values(0.0f, 12.0f));

TEST(AlsaThroughPulse, AConfigurationStringIdNeverReachesTheDeviceLayer) {
  const auto victim = std::filesystem::temp_directory_path() / "kt-audio-victim.raw";
  std::filesystem::remove(victim);
  const std::string id = "alsa:file:FILE=" + victim.string() + ",FORMAT=raw";
  auto handle = start_playback(make_alsa_host(), id, 0.0f);
  ASSERT_FALSE(handle);
  EXPECT_EQ(handle.error(), "Selected output device is no longer available: " + id);
  EXPECT_FALSE(std::filesystem::exists(victim));
}

// The listing probes every device, "jack" included; without a JACK server its library must not
// fill the user's terminal.
TEST(AlsaThroughPulse, AListingWritesNothingToTheTerminal) {
  const auto captured = std::filesystem::temp_directory_path() / ("kt-stderr-" + std::to_string(getpid()));
  std::fflush(stderr);
  const int saved = dup(2);
  const int file = open(captured.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(file, 0);
  dup2(file, 2);
  auto host = make_alsa_host();
  auto first = list_audio_devices(*host);
  auto second = list_audio_devices(*host);
  std::fflush(stderr);
  dup2(saved, 2);
  close(saved);
  close(file);
  std::ifstream in(captured);
  const std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::filesystem::remove(captured);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(written, "");
  EXPECT_FALSE(first->inputs.empty());
}

// What a run of the default input and output at their default configurations saw.
struct BothWays {
  StreamConfig input;
  StreamConfig output;
  int input_blocks = 0;
  int output_blocks = 0;
  int errors = 0;
};

// Runs both until each has handed over ten blocks or 5 s have passed, every block through `in`
// or `out` (which may throw), then closes them; nothing when a stream cannot open or start.
std::optional<BothWays> run_both_ways(const std::function<void(std::span<const std::byte>)>& in,
                                      const std::function<void(std::span<std::byte>)>& out) {
  auto host = make_alsa_host();
  auto input_device = host->default_input_device();
  auto output_device = host->default_output_device();
  if (!input_device || !output_device) return std::nullopt;
  auto input_config = input_device->default_input_config();
  auto output_config = output_device->default_output_config();
  if (!input_config || !output_config) return std::nullopt;
  std::atomic<int> in_blocks{0}, out_blocks{0}, errors{0};
  auto input = input_device->build_input_stream(
      *input_config, [&](std::span<const std::byte> block) { ++in_blocks; in(block); },
      [&](const std::string&) { ++errors; });
  auto output = output_device->build_output_stream(
      *output_config, [&](std::span<std::byte> block) { ++out_blocks; out(block); },
      [&](const std::string&) { ++errors; });
  if (!input || !output || !(*input)->start() || !(*output)->start()) return std::nullopt;
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while ((in_blocks < 10 || out_blocks < 10) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  input->reset();
  output->reset();
  return BothWays{*input_config, *output_config, in_blocks, out_blocks, errors};
}

// A data callback that throws must not end the process: the stream loop loses that block and
// goes on calling, in both directions.
TEST(AlsaThroughPulse, AThrowingCallbackLosesItsBlockAndTheStreamGoesOn) {
  int in_calls = 0, out_calls = 0;
  const auto run = run_both_ways([&](std::span<const std::byte>) { if (in_calls++ < 3) throw std::runtime_error("in"); },
                                 [&](std::span<std::byte>) { if (out_calls++ < 3) throw std::bad_alloc(); });
  ASSERT_TRUE(run);
  EXPECT_GE(run->input_blocks, 10);
  EXPECT_GE(run->output_blocks, 10);
  EXPECT_EQ(run->errors, 0);
}

// Both directions move audio in 20 ms blocks: half the wake-ups of 10 ms ones, and no more.
TEST(AlsaThroughPulse, CaptureAndPlaybackBlocksCarry20Ms) {
  std::size_t largest_in = 0, largest_out = 0;
  const auto run = run_both_ways([&](std::span<const std::byte> block) { largest_in = std::max(largest_in, block.size()); },
                                 [&](std::span<std::byte> block) { largest_out = std::max(largest_out, block.size()); });
  ASSERT_TRUE(run);
  ASSERT_GE(run->input_blocks, 10);
  ASSERT_GE(run->output_blocks, 10);
  const auto frame_bytes = [](const StreamConfig& c) { return sample_bytes(c.format) * c.channels; };
  EXPECT_EQ(largest_in / frame_bytes(run->input), run->input.sample_rate / 50);
  EXPECT_EQ(largest_out / frame_bytes(run->output), run->output.sample_rate / 50);
}

} // namespace
} // namespace audio
