// Frames from the speech service: each frame kind, decoded and handled as a live session does.
// The first byte picks the frame kind and the mode. Every event sent to the window carries
// valid JSON, a segment id it may show (1 to 256 bytes, no control character), and an error
// message only as the sanitised text (single spaces, at most 320 characters); translated
// audio reaches playback only as whole 16-bit samples. The frame is read through the frame mask as
// the provider link reads it, and nothing that reaches the window holds the key in use or ten of
// its characters in a row, in any letter case.
#include "check.hpp"
#include "common/text.hpp"
#include "realtime/events.hpp"
#include "realtime/frame_mask.hpp"
#include "realtime/provider_events.hpp"

#include <nlohmann/json.hpp>

#include <string_view>

namespace {

constexpr std::string_view kKey = "sk-fuzz-0123456789abcdefWXYZ";
constexpr std::string_view kLowerKey = "sk-fuzz-0123456789abcdefwxyz";

// The words joined by single blanks, cut to 320 characters (the cut may end on a blank).
void check_sanitized(std::string_view text) {
  const std::size_t length = common::text::count_scalars(text);
  KT_FUZZ_CHECK(length <= 320);
  KT_FUZZ_CHECK(text.find("  ") == std::string_view::npos);
  KT_FUZZ_CHECK(!text.starts_with(' ') && (!text.ends_with(' ') || length == 320));
  for (char32_t c : common::text::Scalars(text)) KT_FUZZ_CHECK(c == U' ' || !common::text::is_white_space(c));
}

// Not the key, nor ten of its characters in a row, in any letter case: as the window reads it.
void check_holds_no_key(std::string text) {
  for (char& c : text) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  for (std::size_t at = 0; at + 10 <= kLowerKey.size(); ++at)
    KT_FUZZ_CHECK(text.find(kLowerKey.substr(at, 10)) == std::string::npos);
}

struct Sink final : common::EventSink {
  void emit_to(std::string_view, std::string_view, std::string payload) override { check(payload); }
  void emit_all(std::string_view, std::string payload) override { check(payload); }
  static void check(const std::string& payload) {
    const auto value = common::json::parse(payload);
    KT_FUZZ_CHECK(value && value->is_object());
    for (const auto& member : *value)
      if (member.is_string()) check_holds_no_key(member.get_ref<const std::string&>());
    if (const auto* id = common::json::find_member(*value, "segmentId")) {
      const auto& text = id->get_ref<const std::string&>();
      KT_FUZZ_CHECK(!text.empty() && text.size() <= 256 && !common::text::has_control(text));
    }
    if (const auto* message = common::json::find_member(*value, "message"))
      check_sanitized(message->get_ref<const std::string&>());
  }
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
  realtime::ProviderFrame frame{kinds[data[0] % 5], std::string(reinterpret_cast<const char*>(data + 1), size - 1)};
  realtime::SegmentTracker tracker;
  tracker.translate_mode = (data[0] & 0x10) != 0;
  realtime::FrameMask(realtime::KeyMask(kKey), tracker).apply(frame);
  const auto decoded = realtime::decode_json_frame(frame);
  if (!decoded || !*decoded) return 0;
  Sink sink;
  Player player;
  const auto channel = (data[0] & 0x20) != 0 ? realtime::RealtimeChannel::system : realtime::RealtimeChannel::microphone;
  if (const auto error = realtime::provider_error(**decoded)) {
    constexpr std::string_view prefix = "OpenAI Realtime error: ";
    KT_FUZZ_CHECK(error->starts_with(prefix));
    check_sanitized(std::string_view(*error).substr(prefix.size()));
  }
  const auto outcome =
      realtime::process_provider_event(sink, channel, **decoded, (data[0] & 0x40) != 0 ? &player : nullptr, tracker);
  // A failure ends the session with its text shown in the window, as the session sends it.
  if (!outcome) realtime::emit_error(sink, channel, outcome.error());
  return 0;
}
