#pragma once
// Text helpers shared by every subsystem: UTF-8 scalar values, the Unicode White_Space set,
// the control-character test and cuts by scalar count. Inputs are byte strings; functions that
// decode treat an invalid sequence as U+FFFD, so they never fail.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace common::text {

inline constexpr char32_t replacement_character = U'\uFFFD';

// Decodes the scalar value at `pos` and advances `pos` past it. An invalid or truncated sequence
// yields U+FFFD and skips its maximal valid prefix (at least one byte). Requires pos < s.size().
char32_t decode_next(std::string_view s, std::size_t& pos);

// Forward iteration over the scalar values of a UTF-8 string:
//   for (char32_t c : common::text::Scalars(s)) ...
class Scalars {
public:
  explicit Scalars(std::string_view s) : text_(s) {}
  class iterator {
  public:
    iterator(std::string_view s, std::size_t pos) : text_(s), pos_(pos) {}
    char32_t operator*() const {
      std::size_t next = pos_;
      return decode_next(text_, next);
    }
    iterator& operator++() {
      decode_next(text_, pos_);
      return *this;
    }
    bool operator==(const iterator& other) const { return pos_ == other.pos_; }
    // Byte offset of the scalar value this iterator points at.
    std::size_t offset() const { return pos_; }

  private:
    std::string_view text_;
    std::size_t pos_;
  };
  iterator begin() const { return {text_, 0}; }
  iterator end() const { return {text_, text_.size()}; }

private:
  std::string_view text_;
};

// Appends the UTF-8 form of `c` (a surrogate or a value above U+10FFFF appends U+FFFD).
void append_utf8(std::string& out, char32_t c);

bool is_valid_utf8(std::string_view s);
// The text with every invalid sequence replaced by U+FFFD.
std::string replace_invalid_utf8(std::string_view s);

// The 25 code points of the Unicode White_Space property.
bool is_white_space(char32_t c);
// U+0000 to U+001F and U+007F to U+009F.
bool is_control(char32_t c);
// True when any scalar value of `s` is a control character.
bool has_control(std::string_view s);

std::string_view trim(std::string_view s);
std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);
// True when `s` is empty or only white space.
bool is_blank(std::string_view s);
// The non-empty runs between white space, in order.
std::vector<std::string_view> split_white_space(std::string_view s);

std::size_t count_scalars(std::string_view s);
// The longest prefix of `s` that holds at most `max_scalars` scalar values.
std::string_view cut_to_scalars(std::string_view s, std::size_t max_scalars);

} // namespace common::text
