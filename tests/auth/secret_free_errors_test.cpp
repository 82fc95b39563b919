// Failed reads of sign-in requests and token bodies never quote what they were given: the
// texts may reach a log or the window, and the input holds passwords and tokens.
#include "auth/requests.hpp"
#include "auth/tokens.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

namespace auth {
namespace {

// This is the text that expect_secret_free looks for. Inputs carry it inside longer values such as
// sk-VERYSECRET, so an error quoting such a value is caught whatever stands before the marker.
constexpr std::string_view secret = "VERYSECRET";

// text is raw JSON source, including its own quotes where it has them, so that it can be broken at
// the level of bytes and escapes.
struct Row {
  const char* what;
  std::string text;
};

// The secret in the places where a parser or a reader meets bad input.
const Row malformed[] = {
    {"a lone surrogate after the secret", R"("sk-VERYSECRET\ud800")"},
    {"a lone low surrogate", R"("sk-VERYSECRET\udc00x")"},
    {"an unknown escape", R"("sk-VERYSECRET\q")"},
    {"a raw control character", "\"sk-VERYSECRET\x01\""},
    {"bytes that are not UTF-8", "\"sk-VERYSECRET\xC3\x28\""},
    {"an unterminated string", R"("sk-VERYSECRET)"},
    {"an unquoted secret", "sk-VERYSECRET"},
    {"a literal that starts like one", "tVERYSECRET"},
    {"a number that overflows", "1e999999VERYSECRET"},
    {"a huge number made of the secret's digits", "1e99999"},
};

// The value is pasted in without quoting or escaping, since either would repair the faults under
// test. For access_token and 1e99999 the result is {"access_token":1e99999}.
std::string in_object(std::string_view key, const std::string& value) {
  return "{\"" + std::string(key) + "\":" + value + "}";
}

void expect_secret_free(const std::string& error, const std::string& input) {
  // PrintToString escapes control bytes and broken UTF-8, so a failure message stays readable for
  // those rows.
  EXPECT_EQ(error.find(secret), std::string::npos) << testing::PrintToString(input) << " gave " << error;
  // nlohmann's own parse errors contain "last read" followed by the input just consumed. Finding
  // those words means that its text came through unchanged, even where the marker itself is not in
  // it.
  EXPECT_EQ(error.find("last read"), std::string::npos) << error;
  EXPECT_FALSE(error.empty());
}

TEST(SecretFreeErrors, SignInRequests) {
  for (const Row& row : malformed) {
    SCOPED_TRACE(row.what);
    // The bad value is tried as a password, as an array element and as a username, so the parser
    // meets it in different surroundings. All of them must fail in the parser, before a reader is
    // involved.
    for (const std::string& text :
         {R"({"username":"u","password":)" + row.text + "}", R"(["u",)" + row.text + "]",
          R"({"username":)" + row.text + R"(,"password":"p"})"}) {
      const auto value = common::json::parse(text);
      EXPECT_FALSE(value) << text;
      if (value) continue;
      expect_secret_free(value.error(), text);
    }
  }
  // Well-formed JSON of the wrong kind: the readers name the kind, never the text.
  const std::string wrong[] = {
      R"({"username":"u","password":["sk-VERYSECRET"]})",
      R"({"username":"u","password":"p","acceptedLegalDocuments":"sk-VERYSECRET"})",
      R"({"username":"u","password":"p","acceptedLegalDocuments":[["sk-VERYSECRET"]]})",
      R"({"username":"u","password":"p","acceptedLegalDocuments":[{"documentSlug":"sk-VERYSECRET"}]})",
      R"(["sk-VERYSECRET"])",
      R"("sk-VERYSECRET")",
  };
  for (const std::string& text : wrong) {
    const auto value = common::json::parse(text);
    // Parsing must succeed here, or the error checked below would be the parser's and the reader
    // would go untested.
    EXPECT_TRUE(value) << text;
    if (!value) continue;
    const auto request = LoginRequest::read(*value);
    EXPECT_FALSE(request) << text;
    if (request) continue;
    expect_secret_free(request.error(), text);
  }
  // This body holds no marker, so just the refusal is checked; the string body that follows has
  // one and goes through the full check.
  const auto reset = PasswordResetConfirmRequest::read(*common::json::parse(R"({"email":"e","code":"c","password":1})"));
  ASSERT_FALSE(reset);
  const auto reset_string = PasswordResetConfirmRequest::read(*common::json::parse(R"("sk-VERYSECRET")"));
  ASSERT_FALSE(reset_string);
  expect_secret_free(reset_string.error(), "a reset request that is a string");
}

// Both token readers refuse the body, and neither error quotes a secret from it.
void expect_both_readers_refuse_secret_free(const std::string& body) {
  // The token readers take the raw text, unlike the request readers, which take a parsed value, so
  // one call covers both parse errors and errors of shape. A failed ASSERT leaves this helper
  // alone, and the caller's loop goes on to its next body.
  const auto native = NativeTokenResponse::read(body);
  ASSERT_FALSE(native) << body;
  expect_secret_free(native.error(), body);
  const auto oauth = OAuthTokenResponse::read(body);
  ASSERT_FALSE(oauth) << body;
  expect_secret_free(oauth.error(), body);
}

TEST(SecretFreeErrors, TokenBodies) {
  for (const Row& row : malformed) {
    // The trace adds the row's name to failures reported inside the helper, which sees just the
    // body.
    SCOPED_TRACE(row.what);
    for (const std::string& body :
         {in_object("access_token", row.text), in_object("refresh_token", row.text), "[" + row.text + ",\"r\"]"}) {
      expect_both_readers_refuse_secret_free(body);
    }
  }
  // In the second and third bodies the access token is a proper string and another field has the
  // wrong kind, so the error arises while a good token is at hand and must still not quote it.
  const std::string wrong[] = {
      R"("at-VERYSECRET")",
      R"({"access_token":"at-VERYSECRET","refresh_token":["rt-VERYSECRET"]})",
      R"({"access_token":"at-VERYSECRET","refresh_token":"rt","token_type":7})",
      R"(["at-VERYSECRET"])",
  };
  for (const std::string& body : wrong) {
    expect_both_readers_refuse_secret_free(body);
  }
}

TEST(SecretFreeErrors, ParseErrorsNameThePositionAndTheKind) {
  const auto error = common::json::parse(R"({"password":"sk-VERYSECRET\ud800"})").error();
  // The check stops before the column number, so the test fixes the form of the position but not
  // its exact value.
  EXPECT_TRUE(error.starts_with("parse error at line 1, column ")) << error;
  EXPECT_NE(error.find("surrogate"), std::string::npos) << error;
  // Bytes count from 1: the bracket is byte 1, the digit 1 is byte 2, e is byte 3 and the three
  // nines are 4 to 6. The position is therefore the last byte of the number, and this error uses
  // bytes where the one above uses line and column.
  EXPECT_EQ(common::json::parse("[1e999]").error(), "parse error at byte 6: number beyond the floating-point range");
  // Texts that quote a key name stay.
  EXPECT_EQ(common::json::parse(R"({"a":1,"a":2})", common::json::Duplicates::refuse).error(), "duplicate key `a`");
}

} // namespace
} // namespace auth
