/*
 * Checks the rules for the two kinds of secret, each with a table run through one parameterised
 * test. A refresh token is only accepted or refused, so blanks at its ends are an error. An OpenAI
 * key is trimmed first and then checked, so the test also compares the text that comes out. Every
 * refusal must carry the fixed text of its kind, which does not repeat the secret.
 */
#include "secret_store/validators.hpp"

#include <gtest/gtest.h>

#include <string>

namespace secret_store {
namespace {

// The description is printed on a failure in place of the token, which may be thousands of bytes
// long or not printable.
struct TokenCase {
  const char* what;
  std::string token;
  bool valid;
};

class RefreshTokenTest : public testing::TestWithParam<TokenCase> {};

TEST_P(RefreshTokenTest, FollowsTheRules) {
  const auto& c = GetParam();
  const auto result = validate_refresh_token(c.token);
  EXPECT_EQ(result.has_value(), c.valid) << c.what;
  if (!result) {
    EXPECT_EQ(result.error(), "Stored refresh token is invalid");
  }
}

// The limit counts bytes, not letters: 24,574 plus a two-byte letter is 24,576 and passes, while
// 24,575 plus the same letter is 24,577 and fails. The NUL row gives its length, 4, because the
// string would otherwise end at the NUL. Literals such as "\x7F" "c" are split because c is a hex
// digit and would be read as part of the escape.
INSTANTIATE_TEST_SUITE_P(
    Table, RefreshTokenTest,
    testing::Values(
        TokenCase{"plain token", "rt.abc-123_XYZ", true},
        TokenCase{"inner blank is fine", "abc def", true},
        TokenCase{"non-ASCII letters are fine", "jeton-\xC3\xA9t\xC3\xA9", true},
        TokenCase{"exactly the longest", std::string(24'576, 'a'), true},
        TokenCase{"one byte too long", std::string(24'577, 'a'), false},
        TokenCase{"two-byte letters count as bytes", std::string(24'574, 'a') + "\xC3\xA9", true},
        TokenCase{"and overflow as bytes", std::string(24'575, 'a') + "\xC3\xA9", false},
        TokenCase{"empty", "", false},
        TokenCase{"only blanks", " \t ", false},
        TokenCase{"only a no-break space", "\xC2\xA0", false},
        TokenCase{"leading blank", " abc", false},
        TokenCase{"trailing blank", "abc ", false},
        TokenCase{"trailing ideographic space", "abc\xE3\x80\x80", false},
        TokenCase{"inner tab", "ab\tc", false},
        TokenCase{"inner NUL", std::string("ab\0c", 4), false},
        TokenCase{"DEL", "ab\x7F" "c", false},
        TokenCase{"U+0085 inside", "ab\xC2\x85" "c", false},
        TokenCase{"U+009F inside", "ab\xC2\x9F" "c", false},
        TokenCase{"U+00A0 inside is not a control", "ab\xC2\xA0" "c", true},
        TokenCase{"not UTF-8", "ab\xFF" "c", false},
        TokenCase{"overlong slash", "ab\xC0\xAF", false},
        TokenCase{"lone surrogate", "ab\xED\xA0\x80", false}));

struct KeyCase {
  const char* what;
  std::string key;
  // Holds the trimmed key, not the input, so a row checks both that the key is accepted and what
  // becomes of it.
  std::optional<std::string> normalised; // nothing: refused
};

class OpenAiKeyTest : public testing::TestWithParam<KeyCase> {};

TEST_P(OpenAiKeyTest, IsTrimmedAndChecked) {
  const auto& c = GetParam();
  const auto result = normalize_openai_api_key(c.key);
  if (c.normalised) {
    // Stops before the value of a refused key is read.
    ASSERT_TRUE(result.has_value()) << c.what << ": " << result.error();
    EXPECT_EQ(*result, *c.normalised) << c.what;
  } else {
    ASSERT_FALSE(result.has_value()) << c.what;
    EXPECT_EQ(result.error(), "OpenAI API key has an invalid format");
  }
}

// Length is measured after trimming: 8192 letters with a blank on either side are 8194 bytes and
// pass, while 8193 letters fail. White space beyond ASCII is trimmed at the ends, but inside a key
// it is refused, as is every non-ASCII letter, although tokens may hold both.
INSTANTIATE_TEST_SUITE_P(
    Table, OpenAiKeyTest,
    testing::Values(
        KeyCase{"as it is", "sk-proj-AbC123", "sk-proj-AbC123"},
        KeyCase{"blanks around are trimmed", "  sk-abc \n", "sk-abc"},
        KeyCase{"Unicode white space around is trimmed", "\xE2\x80\x83sk-abc\xC2\x85", "sk-abc"},
        KeyCase{"every visible ASCII character", "!~\"#$%&'()*+,-./09:;<=>?@AZ[\\]^_`az{|}",
                "!~\"#$%&'()*+,-./09:;<=>?@AZ[\\]^_`az{|}"},
        KeyCase{"the longest after trimming", " " + std::string(8192, 'k') + " ", std::string(8192, 'k')},
        KeyCase{"8193 bytes after trimming", std::string(8193, 'k'), std::nullopt},
        KeyCase{"empty", "", std::nullopt},
        KeyCase{"only blanks", " \t\n", std::nullopt},
        KeyCase{"blank inside", "sk abc", std::nullopt},
        KeyCase{"tab inside", "sk\tabc", std::nullopt},
        KeyCase{"non-ASCII letter", "sk-\xC3\xA9", std::nullopt},
        KeyCase{"no-break space inside", "sk\xC2\xA0" "abc", std::nullopt},
        KeyCase{"DEL", "sk\x7F", std::nullopt},
        KeyCase{"not UTF-8", "sk-\xFF", std::nullopt}));

} // namespace
} // namespace secret_store
