/*
 * Checks a refresh token as it stands but an API key after trimming, so a padded token is refused
 * while a padded key is repaired. Each has one fixed error text whichever rule failed.
 */
#include "secret_store/validators.hpp"

#include "common/text.hpp"

#include <algorithm>

namespace secret_store {
namespace {

namespace text = common::text;

// Bytes from 0x80 fail whether char is signed or not: they are either negative or above 0x7E.
bool is_visible_ascii(char c) {
  return c >= 0x21 && c <= 0x7E;
}

} // namespace

std::expected<void, std::string> validate_refresh_token(std::string_view token) {
  const auto invalid = [] { return std::unexpected(std::string(invalid_refresh_token_text)); };
  // Blank, padded or broken: each is a token that was mangled on its way here.
  if (text::is_blank(token) || text::trim(token).size() != token.size()) return invalid();
  if (token.size() > max_refresh_token_bytes) return invalid();
  if (!text::is_valid_utf8(token) || text::has_control(token)) return invalid();
  return {};
}

std::expected<std::string, std::string> normalize_openai_api_key(std::string_view key) {
  const auto invalid = [] { return std::unexpected(std::string(invalid_openai_api_key_text)); };
  const auto trimmed = text::trim(key);
  // The limit counts the trimmed key, not its padding.
  if (trimmed.empty() || trimmed.size() > max_openai_api_key_bytes) return invalid();
  if (!std::ranges::all_of(trimmed, is_visible_ascii)) return invalid();
  return std::string(trimmed);
}

} // namespace secret_store
