/*
 * Answers whether a text meets fixed rules on length and characters, without changing it. Lengths
 * are in bytes, and codes and slugs accept ASCII only.
 */
#include "auth/text_rules.hpp"

#include <algorithm>

#include "common/text.hpp"

namespace auth {
namespace {

// Explicit ranges do not depend on the locale, and unlike std::isalnum they are well defined for
// negative char values.
bool is_ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

} // namespace

bool valid_error_code(std::string_view code) {
  if (code.empty() || code.size() > 128) return false;
  return std::all_of(code.begin(), code.end(), [](char c) {
    return is_ascii_alnum(c) || c == '-' || c == '.' || c == ':' || c == '_';
  });
}

bool valid_error_text(std::string_view text, std::size_t max) {
  if (text.size() > max || common::text::is_blank(text)) return false;
  for (char32_t c : common::text::Scalars(text)) {
    // These three are control characters too, so they must be let through before the test below; a
    // message of several lines passes.
    if (c == U'\t' || c == U'\n' || c == U'\r') continue;
    if (common::text::is_control(c)) return false;
  }
  return true;
}

bool is_plain_text(std::string_view text) { return !common::text::has_control(text); }

// "privacy-policy" passes, "Privacy" fails on its capital letter.
bool valid_slug(std::string_view slug) {
  if (slug.empty() || slug.size() > 128) return false;
  return std::all_of(slug.begin(), slug.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; });
}

bool valid_legal_language(std::string_view language) { return language == "en" || language == "ru"; }

} // namespace auth
