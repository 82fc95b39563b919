// The key in use, whole, cut short or masked as providers print it, in any case or encoding,
// never survives a provider message.
#include "realtime/key_mask.hpp"
#include "char_escapes.hpp"

#include <gtest/gtest.h>

#include <cstdio>

namespace realtime {
namespace {

constexpr std::string_view kKey = "sk-proj-abc123DEF456ghi789JKL0mnoPQRstuVWXwxyz";
const std::string kHidden(kKeyMaskText);
const std::string key(kKey);

// Every character as "%XX", or as "\uXXXX" written out.
std::string encoded(std::string_view text, const char* format) { return realtime::test::each_char(text, format); }
std::string percent(std::string_view text) { return encoded(text, "%%%02X"); }
std::string literal_u(std::string_view text) { return encoded(text, "\\u%04x"); }

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

TEST(KeyMask, HidesTheKeyInEveryFormItTakesInAText) {
  struct Case {
    const char* what;
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"whole", "Incorrect API key provided: " + key + ".", "Incorrect API key provided: " + kHidden + "."},
      {"twice, glued to other text", "a" + key + key + "b", "a" + kHidden + kHidden + "b"},
      {"upper case", "key " + upper(key) + ".", "key " + kHidden + "."},
      {"percent-encoded", "key=" + percent(key) + "&x=1", "key=" + kHidden + "&x=1"},
      {"percent-encoded in part, lower-case hex", "key=sk%2dproj%2Dabc123DEF456ghi789JKL0mnoPQRstuVWXwxyz&x",
       "key=" + kHidden + "&x"},
      {"\\u escapes as text", "key \"" + literal_u(key) + "\"", "key \"" + kHidden + "\""},
      {"\\u escapes percent-encoded", "key " + percent(literal_u(key.substr(0, 12))), "key " + kHidden},
      {"a 13-character fragment", "key sk-proj-abc12 given", "key " + kHidden + " given"},
      {"a fragment from the middle, upper case", "DEF456GHI789JKL", kHidden},
      {"an encoded fragment keeps the text around it", "see:" + percent("sk-proj-ab") + " ok",
       "see:" + kHidden + " ok"},
      {"starred middle", "Incorrect API key provided: sk-proj-**************************wxyz. You can find",
       "Incorrect API key provided: " + kHidden + ". You can find"},
      {"short start, starred", "key sk-proj-abc1****************wxyz", "key " + kHidden},
      {"dotted middle", "key sk-proj-ab...wxyz given", "key " + kHidden + " given"},
      {"ellipsis", "key sk-\u2026wxyz given", "key " + kHidden + " given"},
      {"ellipsis as \\u text, upper case", "key SK-\\u2026WXYZ given", "key " + kHidden + " given"},
      {"percent-encoded stars", "key sk-proj-%2A%2A%2A%2Awxyz", "key " + kHidden},
      {"start only", "key sk-proj-abc1****", "key " + kHidden},
      {"end only", "key ****wxyz", "key " + kHidden},
      {"in quotes", "key 'sk-pr*****xyz'", "key '" + kHidden + "'"},
      // What shows too little of the key stays.
      {"nine characters", "sk-proj-a is a prefix", "sk-proj-a is a prefix"},
      {"the last four alone", "the key ending in wxyz", "the key ending in wxyz"},
      {"sentence with an ellipsis", "Wait... sk-... later", "Wait... sk-... later"},
      {"stars in prose", "a *** b and ***", "a *** b and ***"},
      {"another key's masked form", "sk-other****zzzz", "sk-other****zzzz"},
      {"a start that is not the key's", "sk-prox-ab****", "sk-prox-ab****"},
      {"percent signs and backslashes of prose", "100% sure, C:\\users\\x %zz", "100% sure, C:\\users\\x %zz"},
      {"no key at all", "Incorrect API key provided.", "Incorrect API key provided."},
  };
  const KeyMask mask(kKey);
  for (const auto& row : cases) EXPECT_EQ(mask.apply(row.text), row.expected) << row.what;
  EXPECT_EQ(KeyMask().apply("sk-proj-****wxyz"), "sk-proj-****wxyz") << "no key: nothing to hide";
  EXPECT_EQ(KeyMask("abc").apply("xabcx ab"), "x" + kHidden + "x ab") << "a key shorter than a fragment, whole";
}

// Frames as they come: the mask reads each JSON string decoded, whatever opcode carried it.
TEST(KeyMask, MasksEveryStringOfAFrameAsItDecodes) {
  using Kind = ProviderFrame::Kind;
  const std::string slashed = "sk-rig/test_key.0123456789/abcd";
  const std::string quoted = "\"\\sk-rig-0123456789-wxyz\\\""; // begins with "\ and ends with \"
  struct Case {
    const char* what;
    std::string key;
    ProviderFrame frame;
    std::string expected;
  };
  const Case cases[] = {
      {"every string, the rest as it came", key,
       {Kind::text, R"({"type":"error","error":{"message":"bad key )" + key + R"(","param":["sk-proj-***wxyz"]},"n":1.5})"},
       R"({"type":"error","error":{"message":"bad key )" + kHidden + R"(","param":[")" + kHidden + R"("]},"n":1.5})"},
      {"JSON \\u escapes", key,
       {Kind::text, R"({"message":"sk-proj-\u0061bc123DEF456ghi789JKL0mnoPQRstuVWXwxyz"})"},
       R"({"message":")" + kHidden + R"("})"},
      {"JSON \\u escapes of every character", key, {Kind::text, R"({"m":")" + literal_u(key) + R"("})"},
       R"({"m":")" + kHidden + R"("})"},
      {"\\u escapes as text inside the string", key, {Kind::text, R"({"m":"k=\\u0073k-proj-abc1 "})"},
       R"({"m":"k=)" + kHidden + R"( "})"},
      {"a key holding / written \\/", slashed, {Kind::text, R"({"m":"sk-rig\/test_key.0123456789\/abcd"})"},
       R"({"m":")" + kHidden + R"("})"},
      {"escaped quote and backslash at the shown start", quoted, {Kind::text, R"({"m":"k=\"\\sk****."})"},
       R"({"m":"k=)" + kHidden + R"(."})"},
      {"escaped backslash and quote at the shown end", quoted, {Kind::text, R"({"m":"k=****yz\\\"."})"},
       R"({"m":"k=)" + kHidden + R"(."})"},
      {"a Binary frame", key, {Kind::binary, R"({"type":"error","message":")" + upper(key) + R"("})"},
       R"({"type":"error","message":")" + kHidden + R"("})"},
      {"a member name", key, {Kind::text, R"({")" + key + R"(":1})"}, R"({")" + kHidden + R"(":1})"},
      {"strings ending in escapes keep the reading in step", key,
       {Kind::text, R"({"a":"x\"","b":"\\","c":")" + key + R"("})"},
       R"({"a":"x\"","b":"\\","c":")" + kHidden + R"("})"},
      {"a rewritten string is escaped again", key,
       {Kind::text, R"({"m":"\"line\"\n)" + key + R"(\u0001\u00e9\\"})"},
       R"({"m":"\"line\"\n)" + kHidden + "\\u0001\xC3\xA9\\\\\"}"},
  };
  for (const auto& row : cases) {
    ProviderFrame frame = row.frame;
    KeyMask(row.key).apply(frame);
    EXPECT_EQ(frame.data, row.expected) << row.what;
    EXPECT_EQ(frame.kind, row.frame.kind) << row.what;
  }

  const KeyMask mask(kKey);
  const std::string untouched[] = {
      R"({"type":"x",  "delta":"sk-... and wxyz"})", // spacing kept: nothing was rewritten
      R"({"type":"session.output_audio.delta","delta":"AQD//w=="})",
      "not json " + key, // the reader refuses it without quoting it
  };
  for (const auto& data : untouched) {
    ProviderFrame frame{Kind::text, data};
    mask.apply(frame);
    EXPECT_EQ(frame.data, data);
  }
  ProviderFrame pong{Kind::pong, key};
  mask.apply(pong);
  EXPECT_EQ(pong.data, key) << "control frames never reach the window";
}

} // namespace
} // namespace realtime
