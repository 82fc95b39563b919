#include "main/command_records.hpp"
#include "main/services.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {
using namespace app;

template <class T, class F>
std::string outcome(F read, const std::string& text, std::string (*show)(const T&)) {
  auto value = common::json::parse(text);
  if (!value) return "parse: " + value.error();
  auto result = read(*value);
  return result ? "ok " + show(*result) : result.error();
}

std::string show_start(const RealtimeStartRequest& r) {
  return std::to_string(static_cast<int>(r.channel)) + std::to_string(static_cast<int>(r.mode)) +
         (r.playback_enabled ? " on " : " off ") + std::to_string(r.playback_volume_db) + " " +
         r.input_device_id.value_or("-") + " " + r.output_device_id.value_or("-") + " " +
         r.target_language.value_or("-");
}

TEST(RealtimeStartRequestReader, Table) {
  struct Row { const char* what; std::string json; std::string expected; };
  const std::vector<Row> rows = {
      {"object", R"({"channel":"system","mode":"translate","playbackEnabled":true,"playbackVolumeDb":-6,"targetLanguage":"de"})",
       "ok 11 on -6.000000 - - de"},
      {"nulls are absent", R"({"channel":"microphone","mode":"transcribe","playbackEnabled":false,"playbackVolumeDb":0.5,"inputDeviceId":null,"outputDeviceId":"o"})",
       "ok 00 off 0.500000 - o -"},
      {"seven-element array", R"(["microphone","translate",false,12,"in",null,"fr"])", "ok 01 off 12.000000 in - fr"},
      {"six elements", R"(["microphone","translate",false,12,"in",null])",
       "invalid length 6, expected struct RealtimeStartRequest with 7 elements"},
      {"eight elements", R"(["microphone","translate",false,12,"in",null,"fr",1])",
       "invalid length 8, expected fewer elements in array"},
      {"extra key", R"({"channel":"system","mode":"translate","playbackEnabled":true,"playbackVolumeDb":1,"x":1})",
       "unknown field `x`, expected one of `channel`, `mode`, `playbackEnabled`, `playbackVolumeDb`, `inputDeviceId`, `outputDeviceId`, `targetLanguage`"},
      {"repeated key", R"({"channel":"system","channel":"system","mode":"translate","playbackEnabled":true,"playbackVolumeDb":1})",
       "duplicate field `channel`"},
      {"first missing in field order", R"({"channel":"system"})", "missing field `mode`"},
      {"playback flag must be a boolean", R"({"channel":"system","mode":"translate","playbackEnabled":1,"playbackVolumeDb":1})",
       "invalid type: integer `1`, expected a boolean"},
      {"unknown channel", R"({"channel":"speaker","mode":"translate","playbackEnabled":true,"playbackVolumeDb":1})",
       "unknown variant, expected `microphone` or `system`"},
      {"channel in object form", R"({"channel":{"system":null},"mode":"transcribe","playbackEnabled":true,"playbackVolumeDb":1})",
       "ok 10 on 1.000000 - - -"},
      {"a string", R"("go")", "invalid type: string, expected struct RealtimeStartRequest"},
  };
  for (const Row& r : rows) EXPECT_EQ(outcome(read_realtime_start_request, r.json, show_start), r.expected) << r.what;
  auto huge = read_realtime_start_request(*common::json::parse(R"(["system","translate",true,1e40,null,null,null])"));
  ASSERT_TRUE(huge);
  EXPECT_TRUE(std::isinf(huge->playback_volume_db)); // the volume check refuses it later
}

TEST(OAuthProviderReader, ExactLowerCaseNames) {
  EXPECT_EQ(*read_oauth_provider(*common::json::parse(R"("yandex")")), OAuthProvider::yandex);
  for (const char* bad : {R"("Google")", R"("google ")", R"("apple")", "null", "0"}) {
    EXPECT_FALSE(read_oauth_provider(*common::json::parse(bad))) << bad;
  }
}

TEST(Answer, InvalidUtf8InATextIsReplacedNotThrown) {
  EXPECT_EQ(Answer::error("bad \xFF byte").json, "\"bad \xEF\xBF\xBD byte\"");
  EXPECT_EQ(Answer::value(nlohmann::json::object({{"k", "\xC3"}})).json, "{\"k\":\"\xEF\xBF\xBD\"}");
}

} // namespace
