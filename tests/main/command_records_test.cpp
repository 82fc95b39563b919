#include "main/command_records.hpp"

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
       "unknown variant `speaker`, expected `microphone` or `system`"},
      {"channel in object form", R"({"channel":{"system":null},"mode":"transcribe","playbackEnabled":true,"playbackVolumeDb":1})",
       "ok 10 on 1.000000 - - -"},
      {"a string", R"("go")", "invalid type: string \"go\", expected struct RealtimeStartRequest"},
  };
  for (const Row& r : rows) EXPECT_EQ(outcome(read_realtime_start_request, r.json, show_start), r.expected) << r.what;
  auto huge = read_realtime_start_request(*common::json::parse(R"(["system","translate",true,1e40,null,null,null])"));
  ASSERT_TRUE(huge);
  EXPECT_TRUE(std::isinf(huge->playback_volume_db)); // the volume check refuses it later
}

std::string show_login(const LoginRequest& r) {
  std::string out = r.username + "/" + r.password + " [";
  for (const auto& a : r.accepted_legal_documents) out += a.document_slug + "@" + a.version + "." + a.language + " ";
  return out + "]";
}

TEST(LoginRequestReader, Table) {
  struct Row { const char* what; std::string json; std::string expected; };
  const std::vector<Row> rows = {
      {"without consents", R"({"username":"u","password":"p"})", "ok u/p []"},
      {"with consents in both forms",
       R"({"username":"u","password":"p","acceptedLegalDocuments":[{"documentSlug":"terms","version":"1","language":"en"},["privacy","2","ru"]]})",
       "ok u/p [terms@1.en privacy@2.ru ]"},
      {"two-element array", R"(["u","p"])", "ok u/p []"},
      {"three-element array", R"(["u","p",[]])", "ok u/p []"},
      {"one element", R"(["u"])", "invalid length 1, expected struct LoginRequest with 3 elements"},
      {"list may not be null", R"({"username":"u","password":"p","acceptedLegalDocuments":null})",
       "invalid type: null, expected a sequence"},
      {"consent with an extra key",
       R"({"username":"u","password":"p","acceptedLegalDocuments":[{"documentSlug":"t","version":"1","language":"en","x":0}]})",
       "unknown field `x`, expected one of `documentSlug`, `version`, `language`"},
      {"unknown key", R"({"username":"u","password":"p","remember":true})",
       "unknown field `remember`, expected one of `username`, `password`, `acceptedLegalDocuments`"},
      {"password missing", R"({"username":"u"})", "missing field `password`"},
      {"number", "1", "invalid type: integer `1`, expected struct LoginRequest"},
  };
  for (const Row& r : rows) EXPECT_EQ(outcome(read_login_request, r.json, show_login), r.expected) << r.what;
}

std::string show_reset(const PasswordResetConfirmRequest& r) { return r.email + " " + r.code + " " + r.password; }

TEST(PasswordResetConfirmRequestReader, Table) {
  struct Row { const char* what; std::string json; std::string expected; };
  const std::vector<Row> rows = {
      {"object", R"({"email":"a@b","code":"1234","password":"pw"})", "ok a@b 1234 pw"},
      {"array", R"(["a@b","1234","pw"])", "ok a@b 1234 pw"},
      {"two elements", R"(["a@b","1234"])", "invalid length 2, expected struct PasswordResetConfirmRequest with 3 elements"},
      {"code not a text", R"({"email":"a@b","code":1234,"password":"pw"})", "invalid type: integer `1234`, expected a string"},
      {"extra key", R"({"email":"a@b","code":"1","password":"p","x":null})",
       "unknown field `x`, expected one of `email`, `code`, `password`"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(outcome(read_password_reset_confirm_request, r.json, show_reset), r.expected) << r.what;
  }
}

TEST(OAuthProviderReader, ExactLowerCaseNames) {
  EXPECT_EQ(*read_oauth_provider(*common::json::parse(R"("yandex")")), OAuthProvider::yandex);
  for (const char* bad : {R"("Google")", R"("google ")", R"("apple")", "null", "0"}) {
    EXPECT_FALSE(read_oauth_provider(*common::json::parse(bad))) << bad;
  }
}

} // namespace
