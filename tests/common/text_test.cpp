/*
 * Checks the helpers of common::text on white space, control characters, trimming, splitting,
 * scalar iteration, cutting and UTF-8 repair against literal inputs and results. The cases share
 * no state, so they can run in any order, and several loop over a table of rows and print the
 * input of a failing one. Non-ASCII input is written as escaped bytes; a literal is split in two
 * where the next letter would otherwise be read as another hex digit of the escape.
 */
#include "common/text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {
using namespace common::text;

TEST(Text, WhiteSpaceIsExactlyTheTwentyFiveCodePoints) {
  // Must stay in ascending order: the sweep below collects code points as it meets them, and the
  // vectors are compared element by element.
  const std::vector<char32_t> expected = {
      0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x2000, 0x2001, 0x2002, 0x2003,
      0x2004, 0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  std::vector<char32_t> found;
  // The sweep takes in the surrogates U+D800 to U+DFFF as well, so is_white_space has to answer
  // for values that are not scalars.
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    if (is_white_space(c)) found.push_back(c);
  }
  EXPECT_EQ(found, expected);
  // Neighbours that other definitions count as space: ZWSP, BOM, NEL's cousin U+180E.
  EXPECT_FALSE(is_white_space(0x200B));
  EXPECT_FALSE(is_white_space(0xFEFF));
  EXPECT_FALSE(is_white_space(0x180E));
}

TEST(Text, ControlCharacters) {
  struct Row { char32_t c; bool control; };
  // Both sides of each edge: 0x1F and 0x20, 0x7E and 0x7F, 0x9F and 0xA0. U+2028 separates lines
  // but is no control character.
  const Row rows[] = {{0x00, true}, {0x1F, true}, {0x20, false}, {0x7E, false}, {0x7F, true},
                      {0x9F, true}, {0xA0, false}, {0x2028, false}};
  // A char32_t has no stream output in C++20, hence the cast.
  for (const Row& r : rows) EXPECT_EQ(is_control(r.c), r.control) << std::hex << unsigned(r.c);
  EXPECT_TRUE(has_control("ab\x7F"));
  EXPECT_TRUE(has_control("ab\xC2\x85")); // U+0085 is two bytes
  // The middle byte of U+2028 is 0x80, which as a code point would be a control character, so a
  // check made byte by byte would fail here.
  EXPECT_FALSE(has_control("caf\xC3\xA9 \xE2\x80\xA8"));
}

TEST(Text, Trim) {
  struct Row { std::string in, trimmed; };
  const std::vector<Row> rows = {
      {"", ""},
      {"   ", ""},
      {" \t\r\nabc \n", "abc"},
      {"\xE3\x80\x80wide\xE3\x80\x80", "wide"},                 // ideographic space
      {"\xC2\xA0" "a b\xC2\x85", "a b"},                         // NBSP and NEL
      {"\xE2\x80\x8B" "zw\xE2\x80\x8B", "\xE2\x80\x8B" "zw\xE2\x80\x8B"}, // ZWSP is not white space
      {" \xFF ", "\xFF"},                                       // invalid bytes are kept as they are
  };
  for (const Row& r : rows) EXPECT_EQ(trim(r.in), r.trimmed) << r.in;
  EXPECT_EQ(trim_start("  a  "), "a  ");
  EXPECT_EQ(trim_end("  a  "), "  a");
  EXPECT_TRUE(is_blank("\xE2\x80\xA9 \t"));
  EXPECT_FALSE(is_blank(" x "));
}

TEST(Text, SplitWhiteSpace) {
  using Words = std::vector<std::string_view>;
  EXPECT_EQ(split_white_space(""), Words{});
  // Blanks alone give no words at all, not one empty word.
  EXPECT_EQ(split_white_space(" \n "), Words{});
  EXPECT_EQ(split_white_space("one"), Words{"one"});
  // The extra parentheses keep the commas of the list from splitting the macro's arguments.
  EXPECT_EQ(split_white_space("  one\t\ttwo\xE2\x80\x83three  "), (Words{"one", "two", "three"}));
}

TEST(Text, ScalarIterationAndCounting) {
  const std::string s = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"; // a é € 😀
  std::vector<char32_t> scalars;
  for (char32_t c : Scalars(s)) scalars.push_back(c);
  EXPECT_EQ(scalars, (std::vector<char32_t>{U'a', 0xE9, 0x20AC, 0x1F600}));
  EXPECT_EQ(count_scalars(s), 4u);
}

TEST(Text, CutToScalarsCountsScalarsNotBytes) {
  std::string e9000;
  for (int i = 0; i < 9000; ++i) e9000 += "\xC3\xA9";
  // 9000 scalars of two bytes are 18000 bytes; keeping 8192 of them leaves 16384.
  const auto cut = cut_to_scalars(e9000, 8192);
  EXPECT_EQ(cut.size(), 16384u);
  EXPECT_EQ(count_scalars(cut), 8192u);
  EXPECT_EQ(cut_to_scalars("abc", 0), "");
  EXPECT_EQ(cut_to_scalars("abc", 5), "abc");
  // The limit of 2 keeps the four-byte scalar whole: five of the six bytes remain.
  EXPECT_EQ(cut_to_scalars("a\xF0\x9F\x98\x80z", 2), "a\xF0\x9F\x98\x80");
}

TEST(Text, InvalidUtf8IsReplacedByMaximalSubparts) {
  struct Row { std::string in, out; bool valid; };
  const std::string fffd = "\xEF\xBF\xBD";
  const std::vector<Row> rows = {
      {"plain", "plain", true},
      {"\xEF\xBF\xBD", fffd, true},             // a real U+FFFD is valid
      {"a\xFF" "b", "a" + fffd + "b", false},   // byte that never starts a sequence
      {"\xC0\xAF", fffd + fffd, false},         // overlong lead
      {"\xE2\x82", fffd, false},                // truncated: one replacement for the prefix
      {"\xED\xA0\x80", fffd + fffd + fffd, false}, // surrogate: lead refused, then two strays
      {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd, false}, // above U+10FFFF
      {"\xF0\x9F\x98", fffd, false},
      {"\xE2\x82" "x", fffd + "x", false},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(replace_invalid_utf8(r.in), r.out) << r.in;
    EXPECT_EQ(is_valid_utf8(r.in), r.valid) << r.in;
  }
}

TEST(Text, AppendUtf8) {
  std::string out;
  // The elements of the list must share one type for its deduction, so the numbers are made
  // char32_t. The last, a surrogate, comes out as U+FFFD.
  for (char32_t c : {U'a', char32_t{0xE9}, char32_t{0x20AC}, char32_t{0x1F600}, char32_t{0xD800}})
    append_utf8(out, c);
  EXPECT_EQ(out, "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xEF\xBF\xBD");
}

} // namespace
