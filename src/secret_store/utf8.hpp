#pragma once
// Strict UTF-8 decoding and the Unicode White_Space set, for the validators.
#include <optional>
#include <string>
#include <string_view>

namespace secret_store::detail {

// The scalars of `text`, or nothing when it is not well-formed UTF-8 (overlong forms, surrogates
// and values past U+10FFFF included).
std::optional<std::u32string> decode_utf8(std::string_view text);

// The 25 code points with the Unicode White_Space property.
bool is_white_space(char32_t scalar);

} // namespace secret_store::detail
