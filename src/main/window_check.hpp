#pragma once
// Only the window labelled "main" may use the application's commands. Each command makes this
// check after reading its arguments and before anything else.
#include "auth/api_error.hpp"

#include <expected>
#include <string_view>

namespace app {

inline constexpr std::string_view main_window_label = "main";

// Byte for byte: "Main", "main " and "mainx" are other windows.
inline bool is_main_window(std::string_view label) { return label == main_window_label; }

// Fails with the account form of the refusal; commands with another form turn it into theirs.
inline std::expected<void, auth::ApiError> ensure_main_window(std::string_view label) {
  if (is_main_window(label)) return {};
  return std::unexpected(auth::window_refused());
}

} // namespace app
