#pragma once
// The browser sign-in: the account site's login page carrying, in its "next" parameter, the
// whole OAuth authorize request protected by PKCE (S256).
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "auth/api_error.hpp"
#include "auth/oauth_constants.hpp"
#include "auth/random_source.hpp"
#include "auth/state.hpp"
#include "common/url.hpp"
#include "config/endpoint.hpp"

namespace auth {

inline constexpr std::size_t OAUTH_STATE_BYTES = 32;    // 43 characters
inline constexpr std::size_t OAUTH_VERIFIER_BYTES = 48; // 64 characters
inline constexpr std::size_t MAX_AUTHORIZATION_URL_BYTES = 8192;

// 409 while any attempt is pending, whatever its age.
std::expected<void, ApiError> ensure_oauth_start_allowed(const std::optional<AuthAttempt>& attempt);
inline std::expected<void, ApiError> ensure_oauth_start_allowed(const AuthState& state) {
  return ensure_oauth_start_allowed(state.attempt);
}

// `bytes` secure random bytes as unpadded Base64url; 500 "secure_random_unavailable" on failure.
std::expected<std::string, ApiError> random_base64_url(RandomSource& random, std::size_t bytes);

// The unpadded Base64url SHA-256 digest of the verifier's text (empty if hashing fails).
std::string code_challenge_for(std::string_view verifier);

// 16 to 512 bytes of RFC 3986 unreserved characters.
bool is_valid_state(std::string_view state);
std::expected<void, ApiError> validate_state(std::string_view state);

// The login page URL to open, after it has passed validate_built_browser_login_url.
std::expected<common::Url, ApiError> build_oauth_browser_login_url(const config::AuthConfig& config,
                                                                   OAuthProvider provider, std::string_view state,
                                                                   std::string_view challenge);

// The self-check of a built login URL: shape, the login query's pairs, and that `next`
// resolves against the login page to exactly the authorize URL.
std::expected<void, ApiError> validate_built_browser_login_url(const common::Url& login, const common::Url& authorize,
                                                               std::string_view next, OAuthProvider provider);

} // namespace auth
