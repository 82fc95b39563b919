#include "secret_store/validators.hpp"

#include "secret_store/utf8.hpp"

#include <algorithm>

namespace secret_store {
namespace {

using detail::is_white_space;

bool is_control(char32_t scalar) {
  return scalar < 0x20 || (scalar >= 0x7F && scalar <= 0x9F);
}

bool is_visible_ascii(char32_t scalar) {
  return scalar >= 0x21 && scalar <= 0x7E;
}

std::u32string_view trim_white_space(std::u32string_view text) {
  while (!text.empty() && is_white_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_white_space(text.back())) text.remove_suffix(1);
  return text;
}

} // namespace

std::expected<void, std::string> validate_refresh_token(std::string_view token) {
  const auto invalid = [] { return std::unexpected(std::string(invalid_refresh_token_text)); };
  const auto scalars = detail::decode_utf8(token);
  if (!scalars) return invalid();
  const std::u32string_view text(*scalars);
  // Blank, or padded: both are a token that was mangled on its way here.
  if (trim_white_space(text).size() != text.size() || text.empty()) return invalid();
  if (token.size() > max_refresh_token_bytes) return invalid();
  if (std::ranges::any_of(text, is_control)) return invalid();
  return {};
}

std::expected<std::string, std::string> normalize_openai_api_key(std::string_view key) {
  const auto invalid = [] { return std::unexpected(std::string(invalid_openai_api_key_text)); };
  const auto scalars = detail::decode_utf8(key);
  if (!scalars) return invalid();
  const auto trimmed = trim_white_space(*scalars);
  if (trimmed.empty() || trimmed.size() > max_openai_api_key_bytes) return invalid();
  if (!std::ranges::all_of(trimmed, is_visible_ascii)) return invalid();
  return std::string(trimmed.begin(), trimmed.end()); // all ASCII: one byte per scalar
}

} // namespace secret_store
