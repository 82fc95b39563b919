#pragma once
// The text rules of everything the account side reads from the service or the window. Lengths
// are UTF-8 byte counts, untrimmed; "blank" means empty once Unicode White_Space is trimmed.
#include <cstddef>
#include <string_view>

namespace auth {

// 1 to 128 bytes of ASCII letters, digits and "-", ".", ":", "_".
bool valid_error_code(std::string_view code);
// At most `max` bytes, not blank, and no control character other than TAB, LF and CR.
bool valid_error_text(std::string_view text, std::size_t max);
// No control character at all (TAB, LF and CR included).
bool is_plain_text(std::string_view text);
// 1 to 128 bytes of lower-case ASCII letters, digits and "-": legal-document slugs.
bool valid_slug(std::string_view slug);
// Exactly "en" or "ru".
bool valid_legal_language(std::string_view language);

} // namespace auth
