/*
 * Checks that provider names are read by exact match, and that answers built from broken UTF-8
 * still come out as valid text.
 */
#include "main/command_records.hpp"
#include "main/answer.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace {
using namespace app;

TEST(OAuthProviderReader, ExactLowerCaseNames) {
  EXPECT_EQ(*read_oauth_provider(*common::json::parse(R"("yandex")")), OAuthProvider::yandex);
  for (const char* bad : {R"("Google")", R"("google ")", R"("apple")", "null", "0"}) {
    EXPECT_FALSE(read_oauth_provider(*common::json::parse(bad))) << bad;
  }
}

TEST(Answer, InvalidUtf8InATextIsReplacedNotThrown) {
  EXPECT_EQ(Answer::error("bad \xFF byte").json, "\"bad \xEF\xBF\xBD byte\"");
  // C3 opens a two-byte sequence that never continues, so it becomes one U+FFFD, bytes EF BF BD.
  EXPECT_EQ(Answer::value(nlohmann::json::object({{"k", "\xC3"}})).json, "{\"k\":\"\xEF\xBF\xBD\"}");
}

} // namespace
