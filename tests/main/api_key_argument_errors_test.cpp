// An `apiKey` argument that cannot be read is refused with the shell's argument error, which
// names the key and the kind of fault but never quotes the key's text.
#include "main/command_args.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ApiKeyArgumentErrors, NeverQuoteTheKey) {
  using namespace std::string_literals;
  const std::string payloads[] = {
      R"({"apiKey":"sk-VERYSECRET\ud800"})",        // a lone surrogate
      R"({"apiKey":"sk-VERYSECRET\udfff-tail"})",
      R"({"apiKey":"sk-VERYSECRET\x"})",             // an unknown escape
      "{\"apiKey\":\"sk-VERYSECRET\n\"}",             // a raw line feed
      "{\"apiKey\":\"sk-VERYSECRET\xFF\"}",           // not UTF-8
      R"({"apiKey":"sk-VERYSECRET)",                 // unterminated
      R"({"apiKey":sk-VERYSECRET})",                 // unquoted
      R"({"apiKey":"sk-VERYSECRET",})",              // a trailing comma
      R"({"apiKey":"sk-VERYSECRET"} trailing)",
      R"({"apiKey":["sk-VERYSECRET"]})",             // the wrong kind
      R"({"apiKey":{"sk-VERYSECRET":null}})",
      R"(["sk-VERYSECRET"])",
  };
  for (const auto& payload : payloads) {
    app::CommandArgs args("openai_key_save", payload);
    const auto key = args.get("apiKey", common::json::read_string);
    EXPECT_FALSE(key) << payload;
    if (key) continue;
    EXPECT_EQ(key.error().find("VERYSECRET"), std::string::npos) << payload << " gave " << key.error();
    EXPECT_EQ(key.error().find("last read"), std::string::npos) << key.error();
  }
  app::CommandArgs surrogate("openai_key_save", R"({"apiKey":"sk-VERYSECRET\ud800"})"s);
  const auto error = surrogate.get("apiKey", common::json::read_string).error();
  EXPECT_TRUE(error.starts_with("invalid args `apiKey` for command `openai_key_save`: parse error at line 1, column "))
      << error;
}

} // namespace
