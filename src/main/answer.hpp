#pragma once
// One command's answer as the page receives it. Apart from services.hpp so that answer.cpp,
// which writes the JSON, compiles little else.
#include "auth/api_error.hpp"

#include <nlohmann/json_fwd.hpp>

#include <expected>
#include <string>
#include <string_view>

namespace app {

// A value (ok) or an error, as JSON text.
struct Answer {
  bool ok = true;
  std::string json = "null";

  // Texts that are not valid UTF-8 (an OS message, say) are written with U+FFFD, never thrown on.
  static Answer value(const nlohmann::json& value);
  static Answer value(const nlohmann::ordered_json& value);
  static Answer text(std::string_view text); // the text as a JSON string
  static Answer null() { return {true, "null"}; }
  static Answer error(const auth::ApiError& error) { return {false, error.into()}; }
  static Answer error(std::string_view text);

  friend bool operator==(const Answer&, const Answer&) = default;
};

// The answer of a result that is a value or an error text: null for a void success, a text as
// a JSON string.
Answer answer_of(const std::expected<void, std::string>& result);
Answer answer_of(const std::expected<std::string, std::string>& result);

} // namespace app
