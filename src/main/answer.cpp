/*
 * Turns command results into Answers whose JSON text comes from one dump helper, except for the
 * constant null of a void success.
 */
#include "main/answer.hpp"

#include <nlohmann/json.hpp>

namespace app {
namespace {

template <class Json>
std::string dump(const Json& value) {
  // -1 keeps the text on one line without indentation; the default error handler would throw on
  // invalid UTF-8 instead of replacing it.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

} // namespace

Answer Answer::value(const nlohmann::json& value) { return {true, dump(value)}; }
Answer Answer::value(const nlohmann::ordered_json& value) { return {true, dump(value)}; }
Answer Answer::text(std::string_view text) { return {true, dump(nlohmann::json(text))}; }
Answer Answer::error(std::string_view text) { return {false, dump(nlohmann::json(text))}; }

Answer answer_of(const std::expected<void, std::string>& result) {
  if (!result) return Answer::error(result.error());
  return Answer::null();
}

Answer answer_of(const std::expected<std::string, std::string>& result) {
  if (!result) return Answer::error(result.error());
  return Answer::text(*result);
}

} // namespace app
