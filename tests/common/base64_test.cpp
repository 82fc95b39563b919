#include "common/base64.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {
using common::base64::Bytes;

std::string text_of(const Bytes& b) { return {b.begin(), b.end()}; }

TEST(Base64, StandardRoundTripsTheRfcVectors) {
  struct Row { std::string plain, encoded; };
  const std::vector<Row> rows = {{"", ""},         {"f", "Zg=="},       {"fo", "Zm8="},
                                 {"foo", "Zm9v"},   {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="},
                                 {"foobar", "Zm9vYmFy"}, {"\xFB\xFF", "+/8="}};
  for (const Row& r : rows) {
    EXPECT_EQ(common::base64::encode(r.plain), r.encoded);
    auto decoded = common::base64::decode(r.encoded);
    ASSERT_TRUE(decoded) << r.encoded;
    EXPECT_EQ(text_of(*decoded), r.plain);
  }
}

TEST(Base64, StandardDecoderIsStrict) {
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
  };
  for (const auto& text : refused) EXPECT_FALSE(common::base64::decode(text)) << text;
}

TEST(Base64, UrlSafeIsUnpadded) {
  const Bytes bytes = {0xFB, 0xFF, 0xBF};
  EXPECT_EQ(common::base64::encode_url(bytes), "-_-_");
  EXPECT_EQ(common::base64::encode_url(std::string("f")), "Zg");
  EXPECT_EQ(common::base64::encode_url(std::string(32, '\0')).size(), 43u);
  EXPECT_EQ(common::base64::encode_url(std::string(48, '\0')).size(), 64u);
  auto decoded = common::base64::decode_url("-_-_");
  ASSERT_TRUE(decoded);
  EXPECT_EQ(*decoded, bytes);
  EXPECT_FALSE(common::base64::decode_url("Zg=="));
  EXPECT_FALSE(common::base64::decode_url("+/+/"));
}

TEST(Base64, LargeBinaryRoundTrip) {
  Bytes bytes(1920);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7);
  auto decoded = common::base64::decode(common::base64::encode(bytes));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(*decoded, bytes);
}

} // namespace
