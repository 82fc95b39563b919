/*
 * Checks how a session is turned into its stored JSON text and back. A table of texts runs through
 * one parameterised test, which expects either one fixed session or an exact error text. The
 * encoder is then compared with literal texts, read back through the decoder, and given sessions
 * it must refuse. Both directions share the three error texts below, so a fault is reported alike
 * whether it is met on writing or on reading.
 */
#include "secret_store/stored_session.hpp"

#include <gtest/gtest.h>

#include <string>

namespace secret_store {
namespace {

// The three texts stand for three stages: the form of the JSON, then the version, then the token.
// A text with several faults reports the earliest stage.
constexpr const char* invalid = "Stored session is invalid";
constexpr const char* bad_version = "Stored session version is invalid";
constexpr const char* bad_token = "Stored refresh token is invalid";

// One stored text and its outcome. The text is a std::string because one row is put together at
// run time.
struct DecodeCase {
  const char* what;
  std::string text;
  const char* error; // nullptr: decodes to the session below
};

// Every row that decodes has to give exactly this session, so the accepted rows differ in form
// only.
const StoredSession expected_session{1, StoredSessionKind::o_auth2, "rt-1"};

class DecodeStoredSessionTest : public testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeStoredSessionTest, FollowsTheStoredForm) {
  const auto& c = GetParam();
  const auto session = decode_stored_session(c.text);
  if (c.error == nullptr) {
    // Stops here on a failure, because the next line reads the value, which a failed result does
    // not have.
    ASSERT_TRUE(session.has_value()) << c.what << ": " << session.error();
    EXPECT_EQ(*session, expected_session) << c.what;
  } else {
    ASSERT_FALSE(session.has_value()) << c.what;
    EXPECT_EQ(session.error(), c.error) << c.what;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, DecodeStoredSessionTest,
    testing::Values(
        DecodeCase{"the compact form", R"({"version":1,"kind":"o_auth2","refresh_token":"rt-1"})", nullptr},
        DecodeCase{"keys in another order, with blanks",
                   " {\n \"refresh_token\" : \"rt-1\", \"kind\":\"o_auth2\", \"version\":1 }\n", nullptr},
        DecodeCase{"the array form", R"([1,"o_auth2","rt-1"])", nullptr},
        DecodeCase{"an extra key", R"({"version":1,"kind":"o_auth2","refresh_token":"rt-1","x":0})", invalid},
        DecodeCase{"kind missing", R"({"version":1,"refresh_token":"rt-1"})", invalid},
        DecodeCase{"a key twice", R"({"version":1,"kind":"o_auth2","kind":"o_auth2","refresh_token":"rt-1"})",
                   invalid},
        DecodeCase{"version 2", R"({"version":2,"kind":"o_auth2","refresh_token":"rt-1"})", bad_version},
        DecodeCase{"version 0", R"({"version":0,"kind":"o_auth2","refresh_token":"rt-1"})", bad_version},
        DecodeCase{"version 256", R"({"version":256,"kind":"o_auth2","refresh_token":"rt-1"})", invalid},
        DecodeCase{"version -1", R"({"version":-1,"kind":"o_auth2","refresh_token":"rt-1"})", invalid},
        DecodeCase{"version 1.0", R"({"version":1.0,"kind":"o_auth2","refresh_token":"rt-1"})", invalid},
        DecodeCase{"version as text", R"({"version":"1","kind":"o_auth2","refresh_token":"rt-1"})", invalid},
        DecodeCase{"an unknown kind", R"({"version":1,"kind":"oauth2","refresh_token":"rt-1"})", invalid},
        DecodeCase{"kind in another case", R"({"version":1,"kind":"Password","refresh_token":"rt-1"})", invalid},
        DecodeCase{"kind as an enum object", R"({"version":1,"kind":{"o_auth2":null},"refresh_token":"rt-1"})",
                   invalid},
        DecodeCase{"token null", R"({"version":1,"kind":"o_auth2","refresh_token":null})", invalid},
        DecodeCase{"the array in another order", R"(["o_auth2",1,"rt-1"])", invalid},
        DecodeCase{"the array too short", R"([1,"o_auth2"])", invalid},
        DecodeCase{"the array too long", R"([1,"o_auth2","rt-1",0])", invalid},
        DecodeCase{"trailing garbage", R"({"version":1,"kind":"o_auth2","refresh_token":"rt-1"}x)", invalid},
        DecodeCase{"two documents", R"({"version":1,"kind":"o_auth2","refresh_token":"rt-1"}{})", invalid},
        DecodeCase{"not JSON", "rt-1", invalid},
        DecodeCase{"empty", "", invalid},
        DecodeCase{"a token with a trailing blank", R"({"version":1,"kind":"o_auth2","refresh_token":"rt "})",
                   bad_token},
        DecodeCase{"a token with a tab", R"({"version":1,"kind":"o_auth2","refresh_token":"r\tt"})", bad_token},
        DecodeCase{"a token with U+0085", R"({"version":1,"kind":"o_auth2","refresh_token":"r\u0085t"})",
                   bad_token},
        DecodeCase{"a blank token", R"({"version":1,"kind":"o_auth2","refresh_token":""})", bad_token},
        DecodeCase{"a token one byte too long",
                   R"({"version":1,"kind":"o_auth2","refresh_token":")" + std::string(24'577, 'r') + "\"}",
                   bad_token},
        DecodeCase{"version is checked before the token", R"({"version":2,"kind":"o_auth2","refresh_token":""})",
                   bad_version}));

TEST(EncodeStoredSessionTest, WritesTheCompactFormWithKeysInOrder) {
  EXPECT_EQ(encode_stored_session({1, StoredSessionKind::password, "rt-1"}),
            R"({"version":1,"kind":"password","refresh_token":"rt-1"})");
  // The token is a"b\c/é in a raw string. Only the quote and the backslash gain an escape; the
  // slash and the non-ASCII letter are written as they are.
  EXPECT_EQ(encode_stored_session({1, StoredSessionKind::o_auth2, R"(a"b\c/é)"}),
            R"({"version":1,"kind":"o_auth2","refresh_token":"a\"b\\c/é"})");
}

TEST(EncodeStoredSessionTest, EncodedSessionsReadBack) {
  // The longest token allowed, 24,576 bytes: encoder and decoder must agree on the limit, or a
  // session could be saved and then not be read.
  const StoredSession session{1, StoredSessionKind::password, std::string(24'576, 'r')};
  const auto text = encode_stored_session(session);
  // Needed before the text is dereferenced below.
  ASSERT_TRUE(text);
  EXPECT_EQ(decode_stored_session(*text), session);
}

// Gives a readable text for either outcome, so an encoding that wrongly succeeds shows as
// "<success>" instead of reading an error that is not there.
std::string failure(const std::expected<std::string, std::string>& result) {
  return result ? "<success>" : result.error();
}

TEST(EncodeStoredSessionTest, RefusesWhatCouldNotBeReadBack) {
  // Version 1 is flanked from both sides, so neither a lower nor a higher one gets through.
  EXPECT_EQ(failure(encode_stored_session({0, StoredSessionKind::password, "rt"})), bad_version);
  EXPECT_EQ(failure(encode_stored_session({2, StoredSessionKind::password, "rt"})), bad_version);
  EXPECT_EQ(failure(encode_stored_session({1, StoredSessionKind::password, " rt"})), bad_token);
  // The byte FF occurs nowhere in UTF-8, so this token could not stand in a JSON text. The escape
  // ends before the t, which is no hex digit.
  EXPECT_EQ(failure(encode_stored_session({1, StoredSessionKind::password, "r\xFFt"})), bad_token);
}

} // namespace
} // namespace secret_store
