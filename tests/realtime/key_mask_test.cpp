// The key in use, whole or masked as providers print it, never survives a provider message.
#include "realtime/key_mask.hpp"

#include <gtest/gtest.h>

namespace realtime {
namespace {

constexpr std::string_view kKey = "sk-proj-abc123DEF456ghi789JKL0mnoPQRstuVWXwxyz";
const std::string kHidden(kKeyMaskText);

TEST(KeyMask, HidesTheKeyWholeAndInTheMaskedFormsProvidersPrint) {
  struct Case {
    const char* what;
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"whole", "Incorrect API key provided: " + std::string(kKey) + ".",
       "Incorrect API key provided: " + kHidden + "."},
      {"twice, glued to other text", "a" + std::string(kKey) + std::string(kKey) + "b", "a" + kHidden + kHidden + "b"},
      {"starred middle", "Incorrect API key provided: sk-proj-**************************wxyz. You can find",
       "Incorrect API key provided: " + kHidden + ". You can find"},
      {"short start, starred", "key sk-proj-abc1****************wxyz", "key " + kHidden},
      {"dotted middle", "key sk-proj-ab...wxyz given", "key " + kHidden + " given"},
      {"ellipsis", "key sk-\u2026wxyz given", "key " + kHidden + " given"},
      {"start only", "key sk-proj-abc1****", "key " + kHidden},
      {"end only", "key ****wxyz", "key " + kHidden},
      {"in quotes", "key 'sk-pr*****xyz'", "key '" + kHidden + "'"},
      // Too little of the key around a mask shows nothing of it.
      {"sentence with an ellipsis", "Wait... sk-... later", "Wait... sk-... later"},
      {"stars in prose", "a *** b and ***", "a *** b and ***"},
      {"another key's masked form", "sk-other****zzzz", "sk-other****zzzz"},
      {"a start that is not the key's", "sk-prox-ab****", "sk-prox-ab****"},
      {"no key at all", "Incorrect API key provided.", "Incorrect API key provided."},
  };
  const KeyMask mask(kKey);
  for (const auto& row : cases) EXPECT_EQ(mask.apply(row.text), row.expected) << row.what;
  EXPECT_EQ(KeyMask().apply("sk-proj-****wxyz"), "sk-proj-****wxyz") << "no key: nothing to hide";
}

TEST(KeyMask, MasksEveryStringOfAFramesEventAndLeavesOtherFramesAsTheyCame) {
  const KeyMask mask(kKey);
  ProviderFrame quoting{ProviderFrame::Kind::text,
                        R"({"type":"error","error":{"message":"bad key )" + std::string(kKey) +
                            R"(","param":["sk-proj-***wxyz"]},"n":1.5})"};
  mask.apply(quoting);
  EXPECT_EQ(quoting.data, R"({"type":"error","error":{"message":"bad key )" + kHidden + R"(","param":[")" +
                              kHidden + R"("]},"n":1.5})");

  ProviderFrame escaped{ProviderFrame::Kind::text, R"({"message":"sk-proj-\u0061bc123DEF456ghi789JKL0mnoPQRstuVWXwxyz"})"};
  mask.apply(escaped);
  EXPECT_EQ(escaped.data, R"({"message":")" + kHidden + R"("})") << "written with an escape";

  const std::string untouched[] = {
      R"({"type":"x",  "delta":"sk-... and wxyz"})", // spacing kept: nothing was rewritten
      R"({"type":"session.output_audio.delta","delta":"AQD//w=="})",
      "not json " + std::string(kKey), // the reader refuses it without quoting it
  };
  for (const auto& data : untouched) {
    ProviderFrame frame{ProviderFrame::Kind::text, data};
    mask.apply(frame);
    EXPECT_EQ(frame.data, data);
  }
}

} // namespace
} // namespace realtime
