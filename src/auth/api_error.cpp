/*
 * Creates the ApiError values used for failed requests and local faults, and writes them as JSON.
 * The named factories go through ApiError::make, which fixes status, code and message. to_json
 * builds the object from the small helpers above it, and into turns that into text with a fallback
 * when writing fails.
 */
#include "auth/api_error.hpp"

#include <nlohmann/json.hpp>

#include <exception>

namespace auth {
namespace {

using nlohmann::json;

json param_value_json(const ApiParamValue& value) {
  // The explicit json return type gives the visitor one result type for the variant's
  // alternatives, which std::visit requires.
  return std::visit([](const auto& v) -> json { return json(v); }, value);
}

json params_json(const ApiParams& params) {
  json out = json::object();
  for (const auto& [key, value] : params) out[key] = param_value_json(value);
  return out;
}

json path_json(const std::vector<ApiFieldPathPart>& path) {
  json out = json::array();
  // Parts keep their order and their own JSON type, so a numeric part would not turn into a
  // string.
  for (const auto& part : path) std::visit([&](const auto& v) { out.push_back(v); }, part);
  return out;
}

json field_error_json(const ApiFieldError& field) {
  json out = json::object();
  out["path"] = path_json(field.path);
  out["code"] = field.code;
  // An unset message or params leaves its key out instead of writing null.
  if (field.message) out["message"] = *field.message;
  if (field.params) out["params"] = params_json(*field.params);
  return out;
}

} // namespace

ApiError ApiError::make(std::uint16_t status, std::string_view code, std::string_view message) {
  // The error starts without field details, and the optional parts stay unset, so to_json leaves
  // out their keys.
  return ApiError{status, std::string(code), std::string(message), {}, std::nullopt, std::nullopt};
}

json ApiError::to_json() const {
  // nlohmann's default object is a std::map, so the keys come out in byte order.
  json out = json::object();
  out["status"] = status;
  out["code"] = code;
  out["message"] = message;
  // Written even when there are no field errors, as an empty array, so a reader can loop over it
  // without checking for the key.
  json field_list = json::array();
  for (const auto& field : fields) field_list.push_back(field_error_json(field));
  out["fields"] = std::move(field_list);
  if (params) out["params"] = params_json(*params);
  if (request_id) out["requestId"] = *request_id;
  return out;
}

// Normally yields a JSON object. The fallback yields a JSON string holding the exception text, so
// the status and code are lost in that case.
std::string ApiError::into() const {
  try {
    return to_json().dump();
  } catch (const std::exception& e) {
    // Only text that is not UTF-8 makes the writer fail; the page still gets a rejection.
    return json(std::string(e.what())).dump();
  }
}

ApiError invalid_native_request(std::string_view message) {
  return ApiError::make(400, code::invalid_native_request, message);
}
ApiError not_authenticated() {
  return ApiError::make(401, code::not_authenticated, msg::sign_in_to_continue);
}
ApiError oauth_authorization_in_progress() {
  return ApiError::make(409, code::oauth_authorization_in_progress, msg::oauth_in_progress);
}
ApiError credential_store_unavailable(std::string_view message) {
  return ApiError::make(500, code::credential_store_unavailable, message);
}
ApiError secure_random_unavailable() {
  return ApiError::make(500, code::secure_random_unavailable, msg::secure_random_failed);
}
ApiError invalid_auth_configuration(std::string_view message) {
  return ApiError::make(500, code::invalid_auth_configuration, message);
}
ApiError browser_open_failed(std::string_view message) {
  return ApiError::make(500, code::browser_open_failed, message);
}
// The 502 is set here whatever the server sent: read_success uses it for a 2xx answer whose body
// cannot be read.
ApiError invalid_error_response() {
  return ApiError::make(502, code::invalid_error_response, msg::invalid_response);
}
// Status 0 marks a failure without an HTTP answer, since no real response has that status.
ApiError network_error() { return ApiError::make(0, code::network_error, msg::network_unreachable); }
ApiError http_error(std::uint16_t status) { return ApiError::make(status, code::http_error, msg::http_rejected); }

} // namespace auth
