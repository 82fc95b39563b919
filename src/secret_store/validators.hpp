#pragma once
// The checks on what goes into the credential store and comes out of it. Pure; they touch no store.
#include <expected>
#include <string>
#include <string_view>

namespace secret_store {

inline constexpr std::size_t max_refresh_token_bytes = 24'576;
inline constexpr std::size_t max_openai_api_key_bytes = 8192;

inline constexpr std::string_view invalid_refresh_token_text = "Stored refresh token is invalid";
inline constexpr std::string_view invalid_openai_api_key_text = "OpenAI API key has an invalid format";

// Not blank, not padded with whitespace, at most max_refresh_token_bytes of UTF-8, and free of
// control characters (below U+0020, and U+007F to U+009F).
std::expected<void, std::string> validate_refresh_token(std::string_view token);

// The key with surrounding whitespace trimmed: 1 to max_openai_api_key_bytes of printable ASCII
// without the blank.
std::expected<std::string, std::string> normalize_openai_api_key(std::string_view key);

} // namespace secret_store
