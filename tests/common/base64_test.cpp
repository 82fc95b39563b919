/*
 * Checks the two base64 forms: the standard one, which demands padding, and the URL-safe one,
 * which refuses it. Both decoders are strict, so a byte sequence has one accepted spelling in each
 * form. The tests pair known vectors and round trips with lists of malformed text, then try every
 * possible byte in each position of a group.
 */
#include "common/base64.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {
using common::base64::Bytes;

std::string text_of(const Bytes& b) { return {b.begin(), b.end()}; }

TEST(Base64, StandardRoundTripsTheRfcVectors) {
  struct Row { std::string plain, encoded; };
  // The last row reaches the two symbols that differ between the alphabets: FB FF splits into the
  // six-bit values 62, 63 and 60, written "+", "/" and "8", and one "=" fills the group.
  const std::vector<Row> rows = {{"", ""},         {"f", "Zg=="},       {"fo", "Zm8="},
                                 {"foo", "Zm9v"},   {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="},
                                 {"foobar", "Zm9vYmFy"}, {"\xFB\xFF", "+/8="}};
  for (const Row& r : rows) {
    EXPECT_EQ(common::base64::encode(r.plain), r.encoded);
    auto decoded = common::base64::decode(r.encoded);
    EXPECT_TRUE(decoded) << r.encoded;
    if (!decoded) continue;
    EXPECT_EQ(text_of(*decoded), r.plain);
  }
}

TEST(Base64, StandardDecoderIsStrict) {
  // "Zh==" would give the same byte as "Zg==" if the spare bits were dropped: g is 32 (100000) and
  // h is 33 (100001), and only the top two bits belong to the data. The row with NUL bytes passes
  // its length, as the string would otherwise end at the first of them.
  const std::vector<std::string> refused = {
      "Zg",      // padding missing
      "Zg=",     // padding short
      "Zg===",   // padding long
      "Zh==",    // non-zero trailing bits
      "Zm9v\n",  // white space
      " Zm9v",
      "Zm-v",    // URL-safe alphabet
      "Z",       // impossible length
      "Zm9v====",
      "Zg==Zg==", // data after padding
      "QU\xC2\xBF", // bytes from 0x80 up are no letters, wherever they stand
      "\xFF\xFF\xFF\xFF",
      "AA\x80=",
      "Zm9v\xBF\xBF\xBF\xBF",
      std::string("Zm9v\0\0\0\0", 8),
      "====",
      "A===",
  };
  for (const auto& text : refused) EXPECT_FALSE(common::base64::decode(text)) << text;
}

TEST(Base64, UrlSafeIsUnpadded) {
  // These 24 bits split into 62, 63, 62, 63, so the output consists only of the two URL-safe
  // symbols.
  const Bytes bytes = {0xFB, 0xFF, 0xBF};
  EXPECT_EQ(common::base64::encode_url(bytes), "-_-_");
  EXPECT_EQ(common::base64::encode_url(std::string("f")), "Zg");
  // 32 bytes are ten full groups (40 characters) and two bytes left over (3 characters), which
  // makes 43 without padding. 48 bytes are sixteen full groups, so 64.
  EXPECT_EQ(common::base64::encode_url(std::string(32, '\0')).size(), 43u);
  EXPECT_EQ(common::base64::encode_url(std::string(48, '\0')).size(), 64u);
  auto decoded = common::base64::decode_url("-_-_");
  ASSERT_TRUE(decoded);
  EXPECT_EQ(*decoded, bytes);
  EXPECT_FALSE(common::base64::decode_url("Zg=="));
  EXPECT_FALSE(common::base64::decode_url("+/+/"));
}

TEST(Base64, UrlSafeDecoderIsStrict) {
  const std::vector<std::string> refused = {
      "Z",            // impossible length
      "Zh",           // non-zero trailing bits
      "Zg=",          // padding of any kind
      "Zm 9",         // white space
      "QU\xC2\xBF",   // bytes from 0x80 up
      "\xFF\xFF\xFF\xFF",
      "-_-\x80",
      std::string("Zg\0", 3),
  };
  for (const auto& text : refused) EXPECT_FALSE(common::base64::decode_url(text)) << text;
}

// Every byte outside the 64 letters (and, for the standard form, its padding) is refused in
// each position of a group.
TEST(Base64, EveryByteOutsideTheAlphabetIsRefused) {
  const std::string standard = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const std::string url_safe = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  // The counter is an int because an eight-bit one would wrap and never reach 256.
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    for (std::size_t pos = 0; pos < 4; ++pos) {
      // "AAAA" is valid in both forms, so the one replaced byte is the only reason for a refusal.
      std::string text = "AAAA";
      text[pos] = c;
      // "=" is left out for the standard form because "AAA=" is valid there; the URL-safe check
      // below does include it.
      if (standard.find(c) == std::string::npos && c != '=') {
        EXPECT_FALSE(common::base64::decode(text)) << "byte " << b << " at " << pos;
      }
      if (url_safe.find(c) == std::string::npos) {
        EXPECT_FALSE(common::base64::decode_url(text)) << "byte " << b << " at " << pos;
      }
    }
  }
}

TEST(Base64, LargeBinaryRoundTrip) {
  Bytes bytes(1920);
  // 7 is odd, so i * 7 modulo 256 runs through all 256 byte values before it repeats.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7);
  auto decoded = common::base64::decode(common::base64::encode(bytes));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(*decoded, bytes);
}

} // namespace
