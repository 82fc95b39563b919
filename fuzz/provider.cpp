// Frames from the speech service: each frame kind, decoded and handled as a live session does.
// The first byte picks the frame kind and the mode. Every event sent to the window carries
// valid JSON, and translated audio reaches playback only as whole 16-bit samples.
#include "check.hpp"
#include "realtime/provider_events.hpp"

#include <string_view>

namespace {

struct Sink final : common::EventSink {
  void emit_to(std::string_view, std::string_view, std::string payload) override { check(payload); }
  void emit_all(std::string_view, std::string payload) override { check(payload); }
  static void check(const std::string& payload) { KT_FUZZ_CHECK(common::json::parse(payload).has_value()); }
};

struct Player final : realtime::Playback {
  std::expected<void, PushRefused> push_pcm16(std::span<const std::uint8_t> bytes) override {
    // Playback itself refuses an empty or oversized chunk; half a sample never gets this far.
    KT_FUZZ_CHECK(bytes.size() % 2 == 0);
    if (bytes.empty() || bytes.size() > realtime::kMaxPlaybackChunkBytes) return std::unexpected(PushRefused{false, "refused"});
    return {};
  }
  void set_volume_db(float) override {}
  std::expected<void, std::string> stop() override { return {}; }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  using Kind = realtime::ProviderFrame::Kind;
  constexpr Kind kinds[] = {Kind::text, Kind::binary, Kind::close, Kind::ping, Kind::pong};
  const realtime::ProviderFrame frame{kinds[data[0] % 5], std::string(reinterpret_cast<const char*>(data + 1), size - 1)};
  const auto decoded = realtime::decode_json_frame(frame);
  if (!decoded || !*decoded) return 0;
  Sink sink;
  Player player;
  realtime::SegmentTracker tracker;
  tracker.translate_mode = (data[0] & 0x10) != 0;
  const auto channel = (data[0] & 0x20) != 0 ? realtime::RealtimeChannel::system : realtime::RealtimeChannel::microphone;
  (void)realtime::provider_error(**decoded);
  (void)realtime::process_provider_event(sink, channel, **decoded, (data[0] & 0x40) != 0 ? &player : nullptr, tracker);
  return 0;
}
