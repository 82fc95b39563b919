/*
 * Decodes UTF-8 into code points and tests a code point for white space. The lead byte fixes how
 * many continuation bytes follow and the smallest value that length may carry; the finished value
 * is then held against that minimum.
 */
#include "secret_store/utf8.hpp"

#include <algorithm>
#include <array>

namespace secret_store::detail {
namespace {

struct Lead {
  int continuation_bytes;
  char32_t initial_bits;
  char32_t minimum; // smaller values are overlong forms
};

std::optional<Lead> lead_of(unsigned char byte) {
  if (byte < 0x80) return Lead{0, byte, 0};
  if ((byte & 0xE0) == 0xC0) return Lead{1, char32_t(byte & 0x1F), 0x80};
  if ((byte & 0xF0) == 0xE0) return Lead{2, char32_t(byte & 0x0F), 0x800};
  if ((byte & 0xF8) == 0xF0) return Lead{3, char32_t(byte & 0x07), 0x10000};
  return std::nullopt;
}

} // namespace

std::optional<std::u32string> decode_utf8(std::string_view text) {
  std::u32string scalars;
  scalars.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = lead_of(static_cast<unsigned char>(text[i++]));
    // i is already past the lead byte, so this compares what remains with what the lead needs, and
    // the inner loop can index freely.
    if (!lead || text.size() - i < static_cast<std::size_t>(lead->continuation_bytes)) return std::nullopt;
    char32_t scalar = lead->initial_bits;
    for (int k = 0; k < lead->continuation_bytes; ++k) {
      const auto byte = static_cast<unsigned char>(text[i++]);
      if ((byte & 0xC0) != 0x80) return std::nullopt;
      // E2 82 AC starts as 0x2, becomes 0x82 and ends as 0x20AC.
      scalar = (scalar << 6) | (byte & 0x3F);
    }
    if (scalar < lead->minimum || scalar > 0x10FFFF || (scalar >= 0xD800 && scalar <= 0xDFFF))
      return std::nullopt;
    scalars.push_back(scalar);
  }
  return scalars;
}

bool is_white_space(char32_t scalar) {
  static constexpr std::array<char32_t, 25> set = {
      0x0009, 0x000A, 0x000B, 0x000C, 0x000D, 0x0020, 0x0085, 0x00A0, 0x1680,
      0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008,
      0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  // The search needs the set in ascending order.
  return std::ranges::binary_search(set, scalar);
}

} // namespace secret_store::detail
