/*
 * Turns the JSON of a start request into a checked, uniform form in two stages that keep no state.
 * read_start_request settles which fields are there and their types, and normalize_request then
 * checks the values and drops what the chosen mode does not use. Both stop at the first fault and
 * return its text as the error, so a request with two faults reports one.
 */
#include "realtime/start_request.hpp"

#include "common/text.hpp"

#include <cmath>

namespace realtime {
namespace {

constexpr std::size_t kMaxDeviceIdBytes = 2048;
constexpr std::size_t kMaxLanguageTagBytes = 35;

bool is_lower_alpha(char c) { return c >= 'a' && c <= 'z'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool valid_subtag(std::string_view part, bool first) {
  // The first subtag is stricter than the rest: two or three letters, no digits. So "es-419"
  // passes, since "419" comes second, while "e1" alone is refused.
  if (first && (part.size() < 2 || part.size() > 3)) return false;
  if (part.size() < 2 || part.size() > 8) return false;
  for (char c : part)
    if (!is_lower_alpha(c) && (first || !is_digit(c))) return false;
  return true;
}

bool valid_language_tag(std::string_view tag) {
  if (tag.size() > kMaxLanguageTagBytes) return false;
  std::size_t parts = 0;
  // For "zh-hant-tw" the loop checks parts 0, 1 and 2 and returns true at the last one, which has
  // no dash after it. A fourth part is refused by its index. A trailing dash, as in "en-", leaves
  // an empty part, which is too short.
  for (std::size_t start = 0;; ++parts) {
    auto dash = tag.find('-', start);
    // Without a further dash the count is npos, which takes the rest of the tag. start is at most
    // tag.size(), so substr cannot throw.
    auto part = tag.substr(start, dash == std::string_view::npos ? dash : dash - start);
    if (parts >= 3 || !valid_subtag(part, parts == 0)) return false;
    if (dash == std::string_view::npos) return true;
    start = dash + 1;
  }
}

std::expected<std::string, std::string> normalize_language(
    const std::optional<std::string>& language) {
  // Only a missing language gets this message; a blank one is trimmed to an empty tag and refused
  // below as unsupported.
  if (!language) return std::unexpected("Translation target language is required");
  std::string tag(common::text::trim(*language));
  // Must run before the check, which accepts lowercase only: "EN-us" becomes "en-us". Only ASCII
  // letters change, whatever the locale.
  for (char& c : tag)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (!valid_language_tag(tag)) return std::unexpected("Unsupported realtime translation language");
  return tag;
}

// read_channel and read_mode cast a name's position in these lists to the enum, so the order must
// match the enumerators' values.
constexpr std::string_view kChannelNames[] = {"microphone", "system"};
constexpr std::string_view kModeNames[] = {"transcribe", "translate"};

// The first flag is true for exactly the fields that read_start_request fetches with required;
// change both together.
constexpr common::json::Field kRequestFields[] = {
    {"channel", true, false},
    {"mode", true, false},
    {"playbackEnabled", true, false},
    {"playbackVolumeDb", true, false},
    {"inputDeviceId", false, false},
    {"outputDeviceId", false, false},
    {"targetLanguage", false, false},
};

constexpr common::json::RecordShape kRequestShape{"RealtimeStartRequest", kRequestFields,
                                                common::json::UnknownKeys::refuse, true, true};

} // namespace

common::json::Read<RealtimeChannel> read_channel(const common::json::Value& value) {
  auto index = common::json::read_enum(value, "RealtimeChannel", kChannelNames);
  if (!index) return std::unexpected(index.error());
  return static_cast<RealtimeChannel>(*index);
}

common::json::Read<RealtimeMode> read_mode(const common::json::Value& value) {
  auto index = common::json::read_enum(value, "RealtimeMode", kModeNames);
  if (!index) return std::unexpected(index.error());
  return static_cast<RealtimeMode>(*index);
}

common::json::Read<RealtimeStartRequest> read_start_request(const common::json::Value& value) {
  using namespace common::json;
  auto record = read_record(value, kRequestShape);
  if (!record) return std::unexpected(record.error());
  auto channel = record->required("channel", read_channel);
  if (!channel) return std::unexpected(channel.error());
  auto mode = record->required("mode", read_mode);
  if (!mode) return std::unexpected(mode.error());
  auto playback = record->required("playbackEnabled", read_bool);
  if (!playback) return std::unexpected(playback.error());
  auto volume = record->required("playbackVolumeDb", read_f32);
  if (!volume) return std::unexpected(volume.error());
  auto input = record->optional("inputDeviceId", read_string);
  if (!input) return std::unexpected(input.error());
  auto output = record->optional("outputDeviceId", read_string);
  if (!output) return std::unexpected(output.error());
  auto language = record->optional("targetLanguage", read_string);
  if (!language) return std::unexpected(language.error());
  return RealtimeStartRequest{.channel = *channel,
                              .mode = *mode,
                              .playback_enabled = *playback,
                              .playback_volume_db = *volume,
                              .input_device_id = std::move(*input),
                              .output_device_id = std::move(*output),
                              .target_language = std::move(*language)};
}

std::expected<std::optional<std::string>, std::string> normalize_device_id(
    std::optional<std::string> id) {
  // A missing identifier and a blank one both become nullopt, so callers have a single case for
  // "no device named".
  if (!id) return std::nullopt;
  auto trimmed = common::text::trim(*id);
  if (trimmed.empty()) return std::nullopt;
  // The limit counts bytes, not characters, and applies after trimming: 2048 bytes pass, 2049 do
  // not.
  if (trimmed.size() > kMaxDeviceIdBytes || common::text::has_control(trimmed))
    return std::unexpected("Audio device identifier is invalid");
  return std::string(trimmed);
}

std::expected<void, std::string> check_volume_db(float volume_db) {
  // NaN compares false with both bounds and would slip through the range test, so finiteness is
  // tested too. The bounds themselves are accepted.
  if (!std::isfinite(volume_db) || volume_db < kMinVolumeDb || volume_db > kMaxVolumeDb)
    return std::unexpected("Playback volume must be between -24 and 12 dB");
  return {};
}

std::expected<NormalizedRequest, std::string> normalize_request(RealtimeStartRequest request) {
  auto input = normalize_device_id(std::move(request.input_device_id));
  if (!input) return std::unexpected(input.error());
  auto output = normalize_device_id(std::move(request.output_device_id));
  if (!output) return std::unexpected(output.error());
  bool translate = request.mode == RealtimeMode::translate;
  if (auto volume = check_volume_db(request.playback_volume_db); !volume)
    return std::unexpected(volume.error());

  // Playback is forced off outside translation: a transcribe request with playbackEnabled true
  // comes out with false. Its volume still had to pass the check above.
  NormalizedRequest normalized{.input_device_id = std::move(*input),
                               .output_device_id = std::move(*output),
                               .target_language = std::nullopt,
                               .playback_volume_db = request.playback_volume_db,
                               .channel = request.channel,
                               .mode = request.mode,
                               .playback_enabled = translate && request.playback_enabled};
  // A transcribe request leaves here with no target language, even if it named one, so a malformed
  // tag does not fail it.
  if (!translate) return normalized;
  auto language = normalize_language(request.target_language);
  if (!language) return std::unexpected(language.error());
  normalized.target_language = std::move(*language);
  return normalized;
}

} // namespace realtime
