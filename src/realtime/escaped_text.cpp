#include "realtime/escaped_text.hpp"

#include "common/text.hpp"

#include <algorithm>
#include <array>

namespace realtime::escaped_text {
namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The value of four hex digits at `at`, or none.
std::optional<std::uint32_t> hex4(std::string_view text, std::size_t at) {
  if (at + 4 > text.size()) return std::nullopt;
  std::uint32_t value = 0;
  for (std::size_t i = at; i < at + 4; ++i) {
    int digit = hex_digit(text[i]);
    if (digit < 0) return std::nullopt;
    value = value * 16 + static_cast<std::uint32_t>(digit);
  }
  return value;
}

// The length of the "%XX" or "\uXXXX" at `at`, 0 when there is none.
std::size_t escape_length(std::string_view text, std::size_t at) {
  if (text[at] == '%')
    return at + 2 < text.size() && hex_digit(text[at + 1]) >= 0 && hex_digit(text[at + 2]) >= 0 ? 3 : 0;
  if (text[at] == '\\')
    return at + 1 < text.size() && text[at + 1] == 'u' && hex4(text, at + 2) ? 6 : 0;
  return 0;
}

// Where the first escape of `text` begins; its size when there is none.
std::size_t first_escape(std::string_view text) {
  // Most texts have no escape: two searches, and nothing is copied.
  std::size_t first = text.size();
  for (char mark : {'%', '\\'})
    for (auto at = text.find(mark); at < first; at = text.find(mark, at + 1))
      if (escape_length(text, at) > 0) {
        first = at;
        break;
      }
  return first;
}

// The code point of the JSON "\u" escape whose four digits begin at `at`, a surrogate pair
// joined; `at` is left on its last digit. None for digits that are not hex.
std::optional<std::uint32_t> json_code_point(std::string_view raw, std::size_t& at) {
  auto unit = hex4(raw, at);
  if (!unit) return std::nullopt;
  at += 3;
  std::uint32_t cp = *unit;
  if (cp < 0xD800 || cp >= 0xDC00 || !raw.substr(at + 1).starts_with("\\u")) return cp;
  auto low = hex4(raw, at + 3);
  if (!low || *low < 0xDC00 || *low >= 0xE000) return cp;
  at += 6;
  return 0x10000 + ((cp - 0xD800) << 10) + (*low - 0xDC00);
}

} // namespace

std::optional<View> decode_round(std::string_view text, const View* source) {
  const std::size_t first = first_escape(text);
  if (first == text.size()) return std::nullopt;
  auto from = [&](std::size_t i) { return source ? source->from[i] : static_cast<std::uint32_t>(i); };
  auto to = [&](std::size_t i) { return source ? source->to[i] : static_cast<std::uint32_t>(i + 1); };
  View out;
  out.text.reserve(text.size());
  out.from.reserve(text.size());
  out.to.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    std::size_t length = i < first ? 1 : std::max<std::size_t>(escape_length(text, i), 1);
    std::size_t before = out.text.size();
    if (length == 3)
      out.text += static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2]));
    else if (length == 6)
      common::text::append_utf8(out.text, static_cast<char32_t>(*hex4(text, i + 2)));
    else
      out.text += text[i];
    for (std::size_t b = before; b < out.text.size(); ++b) {
      out.from.push_back(from(i));
      out.to.push_back(to(i + length - 1));
    }
    i += length;
  }
  return out;
}

std::optional<std::size_t> json_string_end(std::string_view data, std::size_t begin) {
  for (std::size_t at = begin;;) {
    auto quote = data.find('"', at);
    if (quote == std::string_view::npos) return std::nullopt;
    std::size_t backslashes = 0;
    while (quote - backslashes > begin && data[quote - backslashes - 1] == '\\') ++backslashes;
    if (backslashes % 2 == 0) return quote;
    at = quote + 1;
  }
}

bool unescape_json(std::string_view raw, std::string& out) {
  out.clear();
  // What lies between escapes is copied as it stands, a run at a time.
  for (std::size_t i = 0; i < raw.size(); ++i) {
    auto escape = std::min(raw.find('\\', i), raw.size());
    out.append(raw.substr(i, escape - i));
    if ((i = escape) == raw.size()) break;
    if (++i == raw.size()) return false;
    switch (raw[i]) {
    case '"': out += '"'; break;
    case '\\': out += '\\'; break;
    case '/': out += '/'; break;
    case 'b': out += '\b'; break;
    case 'f': out += '\f'; break;
    case 'n': out += '\n'; break;
    case 'r': out += '\r'; break;
    case 't': out += '\t'; break;
    case 'u': {
      auto cp = json_code_point(raw, ++i);
      if (!cp) return false;
      common::text::append_utf8(out, static_cast<char32_t>(*cp));
      break;
    }
    default: return false;
    }
  }
  return true;
}

namespace {

// How `c` stands in a JSON string when it cannot stand as itself; empty when it can.
std::string_view json_escape(char c, std::array<char, 6>& unit) {
  static constexpr char kHex[] = "0123456789abcdef";
  switch (c) {
  case '"': return "\\\"";
  case '\\': return "\\\\";
  case '\n': return "\\n";
  case '\t': return "\\t";
  case '\r': return "\\r";
  default: break;
  }
  auto byte = static_cast<unsigned char>(c);
  if (byte >= 0x20) return {};
  unit = {'\\', 'u', '0', '0', kHex[byte >> 4], kHex[byte & 0xF]};
  return {unit.data(), unit.size()};
}

} // namespace

void append_json_string(std::string& out, std::string_view text) {
  std::array<char, 6> unit;
  std::size_t plain = 0; // text[plain, i) needs no escape
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto escaped = json_escape(text[i], unit);
    if (escaped.empty()) continue;
    out.append(text.substr(plain, i - plain)).append(escaped);
    plain = i + 1;
  }
  out.append(text.substr(plain));
}

} // namespace realtime::escaped_text
