/*
 * Walks UTF-8 text one scalar at a time and builds checking, repair, trimming, splitting and
 * counting on that walk. Apart from has_control, which iterates Scalars, the scanning functions
 * reach decode directly or through decode_next; it moves the caller's byte position past one
 * scalar or one malformed piece, so bad input still makes progress. Malformed pieces read as
 * replacement_character, and only validation and repair look at the flag that tells them apart.
 * Trimming, splitting and cutting return views into the caller's bytes, which must outlive them.
 */
#include "common/text.hpp"

#include <array>

namespace common::text {
namespace {

bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// Valid range of the byte after a lead byte; later continuation bytes are always 80..BF.
struct LeadInfo {
  int length; // 0 when the byte cannot start a sequence
  unsigned char second_min;
  unsigned char second_max;
};

// The tests run in ascending order and each relies on the earlier ones having failed, so
// reordering them changes the ranges.
LeadInfo lead_info(unsigned char b) {
  if (b < 0x80) return {1, 0, 0};
  // 80..BF are continuation bytes; C0 and C1 could only start overlong forms of values below 80.
  if (b < 0xC2) return {0, 0, 0};
  if (b < 0xE0) return {2, 0x80, 0xBF};
  // A second byte below A0 would be overlong: E0 9F BF would give 7FF, which fits in two bytes.
  if (b == 0xE0) return {3, 0xA0, 0xBF};
  if (b == 0xED) return {3, 0x80, 0x9F}; // no surrogates
  if (b < 0xF0) return {3, 0x80, 0xBF};
  if (b == 0xF0) return {4, 0x90, 0xBF};
  if (b < 0xF4) return {4, 0x80, 0xBF};
  if (b == 0xF4) return {4, 0x80, 0x8F}; // nothing above U+10FFFF
  return {0, 0, 0};
}

constexpr std::array<char32_t, 25> white_space_set = {
    0x0009, 0x000A, 0x000B, 0x000C, 0x000D, 0x0020, 0x0085, 0x00A0, 0x1680,
    0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008,
    0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000,
};

// Decodes one scalar value; `valid` tells a real U+FFFD from a replaced sequence.
char32_t decode(std::string_view s, std::size_t& pos, bool& valid) {
  // Needs pos < s.size(), since the lead byte is read unchecked.
  valid = false;
  const auto lead = static_cast<unsigned char>(s[pos]);
  const LeadInfo info = lead_info(lead);
  if (info.length == 1) {
    ++pos;
    valid = true;
    return lead;
  }
  if (info.length == 0) {
    ++pos;
    return replacement_character;
  }
  // Keeps the lead's payload bits. For E2 82 AC the mask is 0F, and the value grows from 2 to 82
  // to 20AC.
  char32_t value = lead & (0xFF >> (info.length + 1));
  std::size_t i = pos + 1;
  for (int k = 1; k < info.length; ++k, ++i) {
    if (i >= s.size()) break;
    const auto b = static_cast<unsigned char>(s[i]);
    const bool fits = k == 1 ? (b >= info.second_min && b <= info.second_max) : is_continuation(b);
    // The byte that does not fit is left for the next call: E2 82 41 gives one replacement, then
    // 'A'.
    if (!fits) break;
    value = (value << 6) | (b & 0x3F);
  }
  const bool complete = i - pos == static_cast<std::size_t>(info.length);
  pos = i;
  valid = complete;
  return complete ? value : replacement_character;
}

} // namespace

char32_t decode_next(std::string_view s, std::size_t& pos) {
  bool valid = true;
  return decode(s, pos, valid);
}

void append_utf8(std::string& out, char32_t c) {
  // Surrogates and values above 10FFFF have no valid UTF-8 form, so they are replaced before
  // encoding.
  if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = replacement_character;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

bool is_valid_utf8(std::string_view s) {
  std::size_t pos = 0;
  // Starting from true makes empty input valid.
  bool valid = true;
  while (pos < s.size() && valid) decode(s, pos, valid);
  if (!valid) return false;
  return true;
}

std::string replace_invalid_utf8(std::string_view s) {
  std::string out;
  // Only a first estimate: a single bad byte grows to the three bytes of the replacement.
  out.reserve(s.size());
  std::size_t pos = 0;
  while (pos < s.size()) {
    const std::size_t start = pos;
    bool valid = true;
    decode(s, pos, valid);
    if (valid) {
      out.append(s.substr(start, pos - start));
    } else {
      append_utf8(out, replacement_character);
    }
  }
  return out;
}

bool is_white_space(char32_t c) {
  for (char32_t w : white_space_set) {
    if (w == c) return true;
  }
  return false;
}

// Tab and line breaks count as controls too.
bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

bool has_control(std::string_view s) {
  for (char32_t c : Scalars(s)) {
    if (is_control(c)) return true;
  }
  return false;
}

std::string_view trim_start(std::string_view s) {
  std::size_t pos = 0;
  while (pos < s.size()) {
    // Decodes on a copy, so pos stays in front of the first non-white scalar.
    std::size_t next = pos;
    if (!is_white_space(decode_next(s, next))) break;
    pos = next;
  }
  return s.substr(pos);
}

std::string_view trim_end(std::string_view s) {
  // Scan forward, remembering where the last non-white scalar ends: UTF-8 cannot be decoded
  // backwards safely when it may be invalid.
  std::size_t end = 0;
  std::size_t pos = 0;
  while (pos < s.size()) {
    if (!is_white_space(decode_next(s, pos))) end = pos;
  }
  // If everything is white, end is still 0 and the result is empty.
  return s.substr(0, end);
}

std::string_view trim(std::string_view s) { return trim_end(trim_start(s)); }

bool is_blank(std::string_view s) { return trim_start(s).empty(); }

std::vector<std::string_view> split_white_space(std::string_view s) {
  std::vector<std::string_view> words;
  // npos means no word is open, so runs of white space yield no empty words.
  std::size_t word_start = std::string_view::npos;
  std::size_t pos = 0;
  while (pos < s.size()) {
    const std::size_t start = pos;
    const bool white = is_white_space(decode_next(s, pos));
    if (white && word_start != std::string_view::npos) {
      words.push_back(s.substr(word_start, start - word_start));
      word_start = std::string_view::npos;
    } else if (!white && word_start == std::string_view::npos) {
      word_start = start;
    }
  }
  // A word that touches the end of the text has no white space after it to close it.
  if (word_start != std::string_view::npos) words.push_back(s.substr(word_start));
  return words;
}

std::size_t count_scalars(std::string_view s) {
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < s.size(); ++count) decode_next(s, pos);
  return count;
}

std::string_view cut_to_scalars(std::string_view s, std::size_t max_scalars) {
  std::size_t pos = 0;
  // Stops only between decoded pieces, so a valid sequence is never split; shorter text comes back
  // whole.
  for (std::size_t n = 0; n < max_scalars && pos < s.size(); ++n) decode_next(s, pos);
  return s.substr(0, pos);
}

} // namespace common::text
