#pragma once
// The token answers of the account service, the checks that make them usable tokens, the
// profile the window is shown, and two small session rules of the account flows.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "auth/api_error.hpp"
#include "auth/state.hpp"
#include "common/json_reader.hpp"

namespace auth {

inline constexpr std::size_t MAX_TOKEN_BYTES = 24'576;

struct TokenPair {
  std::string access_token;
  std::string refresh_token;

  friend bool operator==(const TokenPair&, const TokenPair&) = default;
};

// Each reader takes one JSON document: an object by key or an array by position. A failed
// read's text is for no one's eyes; callers replace it with their own error.

// Success body of the password sign-in and the native refresh. Unknown members are refused.
struct NativeTokenResponse {
  std::string access_token;
  std::string refresh_token;

  static common::json::Read<NativeTokenResponse> read(std::string_view body);
};

// Success body of the OAuth token endpoint. Unknown members are ignored.
struct OAuthTokenResponse {
  std::string access_token;
  std::optional<std::string> refresh_token;
  std::string token_type;
  std::optional<std::string> scope;

  static common::json::Read<OAuthTokenResponse> read(std::string_view body);
  // A refresh token, token type "bearer" in any case, the exact scope set if a scope is
  // given, then validate_token_pair.
  std::expected<TokenPair, ApiError> validate() &&;
};

// Error body of the OAuth token endpoint. Unknown members are refused.
struct OAuthErrorResponse {
  std::string error;
  std::optional<std::string> error_description;

  static common::json::Read<OAuthErrorResponse> read(std::string_view body);
};

// The token endpoint's answer outside 200 to 299: its OAuth error when that reads and obeys
// the code and text rules (the description, or "OAuth authorization was rejected." without
// one), otherwise whatever parse_api_error makes of the body.
ApiError parse_oauth_token_error(std::uint16_t status, std::string_view body);

// Not empty, not padded with white space, at most MAX_TOKEN_BYTES, no control character.
bool valid_token(std::string_view token);
std::expected<TokenPair, ApiError> validate_token_pair(std::string access_token, std::string refresh_token);

// The profile the application keeps: for a password session the object as it came (with an
// "id" and a non-blank "username"); for an OAuth session the user-info object with "id" set to
// its "sub" and "username" to the first non-blank of preferred_username, email, sub.
std::expected<nlohmann::json, ApiError> normalize_profile(StoredSessionKind kind, nlohmann::json value);

// A copy of the session; 401 "not_authenticated" while only an attempt is pending; else none.
std::expected<std::optional<Session>, ApiError> session_for_me(const AuthState& state);

// After deleting the saved session: signed out on success; on failure the state is kept and the
// store's own text dropped.
std::expected<void, ApiError> apply_logout_clear_result(AuthState& state, const std::expected<void, std::string>& cleared);

} // namespace auth
