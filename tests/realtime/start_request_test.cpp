/*
 * Checks the two steps that turn the text of a start request into a usable one:
 * read_start_request, which maps parsed JSON to a RealtimeStartRequest, and normalize_request,
 * which trims, checks and clears its fields. The reader judges shape alone (keys, types, lengths),
 * while ranges and contents are left to the normalizer. Most reader cases go through a one-line
 * summary string, so a row is just JSON text and the expected line or error. The normalizer cases
 * start from one valid translate request and change the fields under test. Error texts are
 * compared word for word, so rewording one means changing its row here.
 */
#include "realtime/start_request.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <string>

namespace realtime {
namespace {

// The text must be valid JSON: the check does not end the test, and the parsed value is
// dereferenced on the next line. Malformed requests in this test are valid JSON of the wrong
// shape.
common::json::Read<RealtimeStartRequest> read(std::string_view text) {
  auto value = common::json::parse(text);
  EXPECT_TRUE(value) << text;
  return read_start_request(*value);
}

// "ok" and the request's fields as read, or the reader's error text.
std::string outcome(std::string_view text) {
  auto result = read(text);
  if (!result) return result.error();
  const RealtimeStartRequest& r = *result;
  // The enums print as their numbers, channel first: "ok 10" is system (1) with transcribe (0).
  // std::to_string writes a float with six decimals, hence "-3.500000", and an absent optional
  // prints as "-", whether its key was null or left out.
  return "ok " + std::to_string(static_cast<int>(r.channel)) + std::to_string(static_cast<int>(r.mode)) +
         (r.playback_enabled ? " on " : " off ") + std::to_string(r.playback_volume_db) + " " +
         r.input_device_id.value_or("-") + " " + r.output_device_id.value_or("-") + " " +
         r.target_language.value_or("-");
}

TEST(StartRequestReader, FollowsTheObjectAndArrayRules) {
  struct Row {
    const char* what;
    const char* json;
    std::string expected;
  };
  // The array form gives the fields by position: channel, mode, playbackEnabled, playbackVolumeDb,
  // inputDeviceId, outputDeviceId, targetLanguage. An object may leave out the last three, but an
  // array must hold their places with null, so six elements are refused just as eight are. When
  // several keys are missing, the error names the first in this field order, not in the order of
  // the text.
  const Row rows[] = {
      {"full object", R"({"channel":"system","mode":"translate","playbackEnabled":true,"playbackVolumeDb":-3.5,"inputDeviceId":"in","outputDeviceId":null,"targetLanguage":"de"})",
       "ok 11 on -3.500000 in - de"},
      {"optional keys left out", R"({"channel":"microphone","mode":"transcribe","playbackEnabled":false,"playbackVolumeDb":0})",
       "ok 00 off 0.000000 - - -"},
      {"nulls are absent", R"({"channel":"microphone","mode":"transcribe","playbackEnabled":false,"playbackVolumeDb":0.5,"inputDeviceId":null,"outputDeviceId":"o"})",
       "ok 00 off 0.500000 - o -"},
      {"enum object form", R"({"channel":{"microphone":null},"mode":{"translate":null},"playbackEnabled":false,"playbackVolumeDb":0})",
       "ok 01 off 0.000000 - - -"},
      {"channel in object form", R"({"channel":{"system":null},"mode":"transcribe","playbackEnabled":true,"playbackVolumeDb":1})",
       "ok 10 on 1.000000 - - -"},
      {"seven-element array", R"(["system","translate",true,1,null,"out","fr"])", "ok 11 on 1.000000 - out fr"},
      {"seven-element array, input device", R"(["microphone","translate",false,12,"in",null,"fr"])",
       "ok 01 off 12.000000 in - fr"},
      {"unknown key", R"({"channel":"system","mode":"translate","playbackEnabled":true,"playbackVolumeDb":0,"extra":1})",
       "unknown field `extra`, expected one of `channel`, `mode`, `playbackEnabled`, `playbackVolumeDb`, `inputDeviceId`, `outputDeviceId`, `targetLanguage`"},
      {"duplicate key", R"({"channel":"system","channel":"system","mode":"translate","playbackEnabled":true,"playbackVolumeDb":0})",
       "duplicate field `channel`"},
      {"missing volume", R"({"channel":"system","mode":"translate","playbackEnabled":true})", "missing field `playbackVolumeDb`"},
      {"first missing key named", R"({"playbackEnabled":true,"playbackVolumeDb":0})", "missing field `channel`"},
      {"first missing in field order", R"({"channel":"system"})", "missing field `mode`"},
      {"array too short", R"(["system","translate",true,1,null,"out"])",
       "invalid length 6, expected struct RealtimeStartRequest with 7 elements"},
      {"array too long", R"(["system","translate",true,1,null,"out","fr",1])",
       "invalid length 8, expected fewer elements in array"},
      {"not an object", R"("system")", "invalid type: string, expected struct RealtimeStartRequest"},
      {"unknown channel", R"({"channel":"speaker","mode":"translate","playbackEnabled":true,"playbackVolumeDb":0})",
       "unknown variant, expected `microphone` or `system`"},
      {"channel of wrong type", R"({"channel":1,"mode":"translate","playbackEnabled":true,"playbackVolumeDb":0})",
       "invalid type: integer `1`, expected enum RealtimeChannel"},
      {"playback not a bool", R"({"channel":"system","mode":"translate","playbackEnabled":1,"playbackVolumeDb":0})",
       "invalid type: integer `1`, expected a boolean"},
      {"device id not a string", R"({"channel":"system","mode":"translate","playbackEnabled":true,"playbackVolumeDb":0,"inputDeviceId":5})",
       "invalid type: integer `5`, expected a string"},
  };
  for (const Row& row : rows) EXPECT_EQ(outcome(row.json), row.expected) << row.what;
}

// The largest float is about 3.4e38, so 1e40 becomes infinity. The reader lets it pass as a
// number, and the range check in normalize_request then refuses infinity with the volume message.
TEST(StartRequestReader, KeepsAVolumeOutOfFloatRangeForTheVolumeCheck) {
  auto huge = read(R"(["system","translate",true,1e40,null,null,null])");
  ASSERT_TRUE(huge);
  EXPECT_TRUE(std::isinf(huge->playback_volume_db));
}

// The summary string shows enums as bare numbers; this compares with the named enumerators, so it
// would notice if a name and its value no longer matched.
TEST(StartRequestReader, KeepsTheValues) {
  auto result = read(R"(["system","translate",true,-3.5,null,"out","fr"])");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->channel, RealtimeChannel::system);
  EXPECT_EQ(result->mode, RealtimeMode::translate);
  EXPECT_TRUE(result->playback_enabled);
  // Exact comparison is sound here because -3.5 has an exact binary form.
  EXPECT_EQ(result->playback_volume_db, -3.5f);
  EXPECT_FALSE(result->input_device_id);
  EXPECT_EQ(result->output_device_id, "out");
  EXPECT_EQ(result->target_language, "fr");
}

// A request that normalize_request accepts as it stands. The language is set because translate
// mode requires one; without it each volume case would fail for the wrong reason.
RealtimeStartRequest translate_request() {
  return {.channel = RealtimeChannel::microphone,
          .mode = RealtimeMode::translate,
          .playback_enabled = true,
          .playback_volume_db = 0,
          .input_device_id = std::nullopt,
          .output_device_id = std::nullopt,
          .target_language = "en"};
}

// Blank input and no input both end as no id, while a forbidden character or too long an id is an
// error and is not repaired.
TEST(NormalizeDeviceId, TrimsAndRefuses) {
  struct Case {
    const char* what;
    std::optional<std::string> id;
    std::optional<std::string> expected;
    bool error;
  };
  // The length limit of 2048 counts bytes after trimming: the 2050 bytes of the padded row shrink
  // to 2048 and pass. U+0085 and U+00A0 both take two bytes in UTF-8 starting with C2, so telling
  // the refused control from the kept space needs the whole character. The DEL literal is split in
  // two because "\x7fb" would be read as a single hex escape.
  const Case cases[] = {
      {"none", std::nullopt, std::nullopt, false},
      {"three blanks mean the default", "   ", std::nullopt, false},
      {"surrounding blanks and line breaks trimmed", "\n hw:1 \n", "hw:1", false},
      {"inner non-breaking space kept", "a\u00A0b", "a\u00A0b", false},
      {"inner tab refused", "a\tb", std::nullopt, true},
      {"inner line break refused", "a\nb", std::nullopt, true},
      {"DEL refused", "a\x7f" "b", std::nullopt, true},
      {"C1 control refused", "a\u0085b", std::nullopt, true},
      {"2048 bytes after trimming", " " + std::string(2048, 'x') + " ", std::string(2048, 'x'), false},
      {"2049 bytes", std::string(2049, 'x'), std::nullopt, true},
  };
  for (const auto& row : cases) {
    auto result = normalize_device_id(row.id);
    if (row.error) {
      EXPECT_FALSE(result) << row.what;
      // error() may be called only on a failed result, so an unexpected success is reported above
      // and the row ends here. The other branch guards its dereference in the same way.
      if (result) continue;
      EXPECT_EQ(result.error(), "Audio device identifier is invalid") << row.what;
    } else {
      EXPECT_TRUE(result) << row.what;
      if (!result) continue;
      // Both sides are optionals, so a row that expects no id compares equal only to a success
      // that holds none.
      EXPECT_EQ(*result, row.expected) << row.what;
    }
  }
}

// Transcribe mode switches playback off, yet it still refuses a bad volume, so the check must not
// depend on the mode.
TEST(NormalizeRequest, ChecksVolumeInBothModes) {
  struct Case {
    float volume;
    bool ok;
  };
  // Both bounds are inside the range: 12 and -24 pass, half a decibel beyond either fails. NaN
  // compares false with every number, so a check that only asks "below -24 or above 12" would let
  // it through.
  const Case cases[] = {{12, true}, {-24, true}, {0, true}, {12.5f, false}, {-24.5f, false},
                        {std::numeric_limits<float>::infinity(), false},
                        {std::nanf(""), false}, {static_cast<float>(1e40), false}};
  for (auto mode : {RealtimeMode::translate, RealtimeMode::transcribe}) {
    for (const auto& row : cases) {
      auto request = translate_request();
      request.mode = mode;
      request.playback_volume_db = row.volume;
      auto result = normalize_request(request);
      EXPECT_EQ(result.has_value(), row.ok) << row.volume;
      if (!row.ok && !result) {
        EXPECT_EQ(result.error(), "Playback volume must be between -24 and 12 dB");
      }
    }
  }
}

TEST(NormalizeRequest, LanguageTags) {
  struct Case {
    std::optional<std::string> tag;
    std::optional<std::string> expected; // none: refused
  };
  // The rows fix the limits of a tag. The first part has two or three letters: "e", "english" and
  // "123" fail. Later parts have two to eight characters and may be digits: "1996" and "abcdefgh"
  // pass, "a" and the nine-letter "abcdefghi" fail, and so does the empty part after "en-". Blanks
  // around the tag are trimmed and capitals lowered, so " EN-us " becomes "en-us". Letters outside
  // ASCII are refused.
  const Case cases[] = {
      {" EN-us ", "en-us"}, {"zh-hant-tw", "zh-hant-tw"}, {"fr-1996", "fr-1996"}, {"de", "de"},
      {"e", std::nullopt}, {"english", std::nullopt}, {"123", std::nullopt}, {"en-", std::nullopt},
      {"en-us-x-private", std::nullopt}, {"", std::nullopt}, {"en-a", std::nullopt},
      {"en-abcdefghi", std::nullopt}, {"\u00C9n", std::nullopt},
      {"abc-abcdefgh-abcdefgh", "abc-abcdefgh-abcdefgh"},
  };
  for (const auto& row : cases) {
    auto request = translate_request();
    request.target_language = row.tag;
    auto result = normalize_request(request);
    if (row.expected) {
      // Each row must carry a tag, since it is dereferenced for the message; the request without a
      // tag is checked after the loop.
      EXPECT_TRUE(result) << *row.tag;
      if (!result) continue;
      EXPECT_EQ(result->target_language, row.expected);
    } else {
      EXPECT_FALSE(result) << *row.tag;
      if (result) continue;
      EXPECT_EQ(result.error(), "Unsupported realtime translation language") << *row.tag;
    }
  }
  // A missing language has an error text of its own, while an empty one counts as unsupported.
  auto missing = translate_request();
  missing.target_language.reset();
  EXPECT_EQ(normalize_request(missing).error(), "Translation target language is required");
}

// The tag "!!" is refused in translate mode, so success here shows that transcribe drops the
// language without checking it.
TEST(NormalizeRequest, TranscribeClearsPlaybackAndIgnoresTheLanguage) {
  auto request = translate_request();
  request.mode = RealtimeMode::transcribe;
  request.target_language = "!!";
  auto result = normalize_request(request);
  ASSERT_TRUE(result);
  EXPECT_FALSE(result->playback_enabled);
  EXPECT_FALSE(result->target_language);
}

// The request starts with four faults, and they are taken away one at a time to show the order of
// the checks: device ids, then volume, then language.
TEST(NormalizeRequest, FirstFaultWins) {
  auto request = translate_request();
  request.input_device_id = "a\tb";
  request.output_device_id = std::string(3000, 'x');
  request.playback_volume_db = 99;
  request.target_language = "!!";
  EXPECT_EQ(normalize_request(request).error(), "Audio device identifier is invalid");
  request.input_device_id.reset();
  // The input id is gone, so the same text now comes from the output id, whose 3000 bytes exceed
  // the limit of 2048. Volume and language are still wrong, so both ids are checked before them.
  EXPECT_EQ(normalize_request(request).error(), "Audio device identifier is invalid");
  request.output_device_id.reset();
  EXPECT_EQ(normalize_request(request).error(), "Playback volume must be between -24 and 12 dB");
  request.playback_volume_db = 0;
  EXPECT_EQ(normalize_request(request).error(), "Unsupported realtime translation language");
}

} // namespace
} // namespace realtime
