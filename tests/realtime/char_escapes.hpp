#pragma once
// Text written one character at a time in another form, for the key-hiding tests.
#include <cstdio>
#include <string>
#include <string_view>

namespace realtime::test {

// Every byte of `text` through `format` (one printf conversion of the byte): "%%%02X" gives
// percent-encoding, "\\u%04x" a literal \u escape.
inline std::string each_char(std::string_view text, const char* format) {
  std::string out;
  char unit[8];
  for (unsigned char c : text) {
    std::snprintf(unit, sizeof unit, format, c);
    out += unit;
  }
  return out;
}

} // namespace realtime::test
