#pragma once
// The one error of the account subsystem, and the JSON object the page receives for it.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace auth {

// A key (text) or an index; negative indexes are values the service may send.
using ApiFieldPathPart = std::variant<std::string, std::int64_t>;
using ApiParamValue = std::variant<std::int64_t, double, bool, std::nullptr_t, std::string>;
using ApiParams = std::map<std::string, ApiParamValue>;

struct ApiFieldError {
  std::vector<ApiFieldPathPart> path;
  std::string code;
  std::optional<std::string> message;
  std::optional<ApiParams> params;

  friend bool operator==(const ApiFieldError&, const ApiFieldError&) = default;
};

struct ApiError {
  std::uint16_t status = 0;
  std::string code;
  std::string message;
  std::vector<ApiFieldError> fields;
  std::optional<ApiParams> params;
  std::optional<std::string> request_id;

  // The form of every error raised on the native side: no fields, params or request id.
  static ApiError make(std::uint16_t status, std::string_view code, std::string_view message);

  // Keys come out sorted by byte value: code, fields, message, params, requestId, status.
  nlohmann::json to_json() const;
  // The shell's command error: the JSON text of the object, or, should writing fail,
  // a JSON string holding the writer's error.
  std::string into() const;

  friend bool operator==(const ApiError&, const ApiError&) = default;
};

// Every code, status and fixed text of the subsystem, written once.
namespace code {
inline constexpr std::string_view invalid_native_request = "invalid_native_request";
inline constexpr std::string_view not_authenticated = "not_authenticated";
inline constexpr std::string_view oauth_authorization_in_progress = "oauth_authorization_in_progress";
inline constexpr std::string_view credential_store_unavailable = "credential_store_unavailable";
inline constexpr std::string_view secure_random_unavailable = "secure_random_unavailable";
inline constexpr std::string_view invalid_auth_configuration = "invalid_auth_configuration";
inline constexpr std::string_view browser_open_failed = "browser_open_failed";
inline constexpr std::string_view invalid_error_response = "invalid_error_response";
inline constexpr std::string_view network_error = "network_error";
inline constexpr std::string_view http_error = "http_error";
} // namespace code

namespace msg {
// invalid_native_request (400)
inline constexpr std::string_view window_refused = "This command is not available to the current window.";
inline constexpr std::string_view login_username_invalid = "Email or username is invalid.";
inline constexpr std::string_view login_password_invalid = "Password is invalid.";
inline constexpr std::string_view legal_consent_invalid = "Legal consent payload is invalid.";
inline constexpr std::string_view email_invalid = "Email is invalid.";
inline constexpr std::string_view reset_code_invalid = "Password reset code is invalid.";
inline constexpr std::string_view new_password_length_invalid = "New password length is invalid.";
inline constexpr std::string_view legal_language_invalid = "Legal document language is invalid.";
inline constexpr std::string_view oauth_state_invalid = "OAuth state is invalid.";
inline constexpr std::string_view oauth_challenge_invalid = "OAuth code challenge is invalid.";
inline constexpr std::string_view authorization_url_too_long = "Authorization URL is too long.";
inline constexpr std::string_view callback_too_long = "OAuth callback is too long.";
inline constexpr std::string_view callback_invalid = "OAuth callback is invalid.";
inline constexpr std::string_view callback_fragment = "OAuth callback must not contain a fragment.";
inline constexpr std::string_view callback_not_registered = "OAuth callback URI is not registered.";
inline constexpr std::string_view callback_unexpected_parameter = "OAuth callback contains an unexpected parameter.";
inline constexpr std::string_view callback_duplicate_parameter = "OAuth callback contains a duplicate parameter.";
inline constexpr std::string_view callback_state_missing = "OAuth callback state is missing.";
inline constexpr std::string_view callback_parameters_invalid = "OAuth callback parameters are invalid.";
inline constexpr std::string_view legal_url_too_long = "Legal document URL is too long.";
inline constexpr std::string_view legal_url_invalid = "Legal document URL is invalid.";
inline constexpr std::string_view legal_url_not_allowed = "Legal document URL is not allowed.";
inline constexpr std::string_view legal_path_invalid = "Legal document path is invalid.";
inline constexpr std::string_view legal_path_not_allowed = "Legal document path is not allowed.";
inline constexpr std::string_view legal_slug_invalid = "Legal document slug is invalid.";
// not_authenticated (401)
inline constexpr std::string_view sign_in_to_continue = "Sign in to continue.";
// oauth_authorization_in_progress (409)
inline constexpr std::string_view oauth_in_progress = "Cancel or retry the current authorization attempt first.";
// credential_store_unavailable (500)
inline constexpr std::string_view session_read_failed = "The saved session could not be read from the OS credential store.";
inline constexpr std::string_view session_store_failed = "The renewed session could not be stored securely.";
inline constexpr std::string_view session_clear_failed = "Could not clear the saved session from the OS credential store. You remain signed in.";
// secure_random_unavailable (500)
inline constexpr std::string_view secure_random_failed = "Secure authorization could not be initialized.";
// invalid_auth_configuration (500)
inline constexpr std::string_view authorize_endpoint_invalid = "The Kelvara browser authorization endpoint is invalid.";
inline constexpr std::string_view authorize_url_unsafe = "The Kelvara browser authorization URL could not be built safely.";
inline constexpr std::string_view return_path_changed_origin = "The Kelvara authorization return path changed origin.";
inline constexpr std::string_view return_path_invalid = "The Kelvara authorization return path is invalid.";
inline constexpr std::string_view login_parameters_invalid = "The Kelvara browser login parameters are invalid.";
// browser_open_failed (500)
inline constexpr std::string_view sign_in_page_open_failed = "Could not open the secure Kelvara sign-in page.";
inline constexpr std::string_view legal_document_open_failed = "Could not open the Kelvara legal document.";
// invalid_error_response (502)
inline constexpr std::string_view invalid_response = "Kelvara returned an invalid authentication response.";
// network_error (0)
inline constexpr std::string_view network_unreachable = "Could not reach Kelvara. Check your connection and try again.";
// http_error (the HTTP status)
inline constexpr std::string_view http_rejected = "Kelvara rejected the authentication request.";
// an OAuth error response without a description (the HTTP status)
inline constexpr std::string_view oauth_rejected = "OAuth authorization was rejected.";
// the state's error after a callback arrives too late
inline constexpr std::string_view authorization_expired = "Authorization session expired. Try again.";
// the state's error after the browser reports a refusal
inline constexpr std::string_view authorization_denied = "Authorization was cancelled or denied.";
} // namespace msg

// The errors whose status follows from the code alone.
ApiError invalid_native_request(std::string_view message);        // 400
ApiError not_authenticated();                                     // 401
ApiError oauth_authorization_in_progress();                       // 409
ApiError credential_store_unavailable(std::string_view message);  // 500
ApiError secure_random_unavailable();                             // 500
ApiError invalid_auth_configuration(std::string_view message);    // 500
ApiError browser_open_failed(std::string_view message);           // 500
ApiError invalid_error_response();                                // 502
ApiError network_error();                                         // 0
ApiError http_error(std::uint16_t status);                        // the HTTP status

// The window refusal of every account command called from a window other than "main".
inline ApiError window_refused() { return invalid_native_request(msg::window_refused); }

} // namespace auth
