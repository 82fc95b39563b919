/*
 * Builds and checks the address that opens a browser sign-in. random_base64_url and
 * code_challenge_for produce the random text and the challenge; build_oauth_browser_login_url puts
 * state and challenge into the authorize URL, then wraps that URL, without its origin, as "next"
 * in the login URL. The result is returned only after validate_built_browser_login_url has
 * accepted it. The builder does not look for a pending attempt, so ensure_oauth_start_allowed has
 * to be called separately.
 */
#include "auth/oauth_url.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include <openssl/evp.h>

#include "common/base64.hpp"

namespace auth {
namespace {

bool is_unreserved(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

bool is_base64url_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// A SHA-256 digest has 256 bits and a Base64url character carries 6, so 42 characters hold 252
// bits and a 43rd the last 4, without padding.
bool valid_challenge(std::string_view challenge) {
  return challenge.size() == 43 && std::all_of(challenge.begin(), challenge.end(), is_base64url_char);
}

void append_query_pairs(common::Url& url, const common::FormPairs& pairs) {
  const std::string encoded = common::form_urlencode(pairs);
  // A query that came with the configured URL is kept: "a=1" becomes "a=1&" plus the new pairs. An
  // absent or empty one is replaced, which avoids a leading "&".
  if (url.query && !url.query->empty()) *url.query += "&" + encoded;
  else url.query = encoded;
}

// The builder and the check both take the fragment from here, so they cannot drift apart.
std::string provider_fragment(OAuthProvider provider) { return "provider=" + std::string(provider_name(provider)); }

bool same_origin_parts(const common::Url& a, const common::Url& b) {
  return a.scheme == b.scheme && a.host == b.host && a.port == b.port;
}

// Group A: the shape of both URLs and of next.
bool well_formed(const common::Url& login, const common::Url& authorize, std::string_view next, OAuthProvider provider) {
  const std::string fragment = provider_fragment(provider);
  // 17 is the length of "/oauth/authorize?". The login URL itself must have no fragment; the
  // provider fragment belongs to the authorize URL and to next.
  return same_origin_parts(login, authorize) && login.pathname() == "/login" &&
         login.href().size() <= MAX_AUTHORIZATION_URL_BYTES && !login.fragment &&
         authorize.pathname() == "/oauth/authorize" && authorize.fragment == fragment && next.size() >= 17 &&
         next.starts_with("/oauth/authorize?") && next.ends_with("#" + fragment);
}

} // namespace

std::expected<void, ApiError> ensure_oauth_start_allowed(const std::optional<AuthAttempt>& attempt) {
  if (attempt) return std::unexpected(oauth_authorization_in_progress());
  return {};
}

std::expected<std::string, ApiError> random_base64_url(RandomSource& random, std::size_t bytes) {
  std::vector<std::uint8_t> buffer(bytes);
  // On failure the buffer may be partly filled, so it is dropped and never encoded.
  if (!random.fill(buffer)) return std::unexpected(secure_random_unavailable());
  return common::base64::encode_url(buffer);
}

std::string code_challenge_for(std::string_view verifier) {
  std::array<std::uint8_t, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  // A failed digest gives an empty challenge, which the URL builder then refuses.
  if (EVP_Digest(verifier.data(), verifier.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1) return {};
  // The array has room for the largest digest, but only the first `length` bytes, 32 for SHA-256,
  // are the result. Encoding the whole array would give a challenge too long for valid_challenge.
  return common::base64::encode_url(std::span<const std::uint8_t>(digest.data(), length));
}

bool is_valid_state(std::string_view state) {
  return state.size() >= 16 && state.size() <= 512 && std::all_of(state.begin(), state.end(), is_unreserved);
}

std::expected<void, ApiError> validate_state(std::string_view state) {
  if (!is_valid_state(state)) return std::unexpected(invalid_native_request(msg::oauth_state_invalid));
  return {};
}

std::expected<common::Url, ApiError> build_oauth_browser_login_url(const config::AuthConfig& config,
                                                                   OAuthProvider provider, std::string_view state,
                                                                   std::string_view challenge) {
  // The arguments are checked before the configuration, so a bad state or challenge is reported as
  // such even if the login endpoint is unusable too.
  if (auto valid = validate_state(state); !valid) return std::unexpected(valid.error());
  if (!valid_challenge(challenge)) return std::unexpected(invalid_native_request(msg::oauth_challenge_invalid));
  auto login = config.browser_login_endpoint();
  if (!login) return std::unexpected(invalid_auth_configuration(msg::authorize_endpoint_invalid));

  common::Url authorize = config.authorize_url;
  append_query_pairs(authorize, {
                                    {"response_type", "code"},
                                    {"client_id", std::string(OAUTH_CLIENT_ID)},
                                    {"redirect_uri", std::string(OAUTH_REDIRECT_URI)},
                                    {"scope", std::string(OAUTH_SCOPE)},
                                    {"state", std::string(state)},
                                    {"code_challenge", std::string(challenge)},
                                    {"code_challenge_method", "S256"},
                                });
  authorize.fragment = provider_fragment(provider);
  // Leaving out scheme and host makes next resolve against the login page's own origin. Both
  // dereferences hold a value: append_query_pairs has set the query and the line above the
  // fragment.
  const std::string next = authorize.pathname() + "?" + *authorize.query + "#" + *authorize.fragment;
  // The login URL is longer still, because next is encoded again inside it; its length is checked
  // in well_formed, which leads to a different error.
  if (authorize.href().size() > MAX_AUTHORIZATION_URL_BYTES || next.size() > MAX_AUTHORIZATION_URL_BYTES)
    return std::unexpected(invalid_native_request(msg::authorization_url_too_long));

  // This is the second encoding of the inner values: a ":" in the redirect URI is "%3A" in next
  // and "%253A" in the login URL. Decoding the login query once gives next back unchanged.
  append_query_pairs(*login, {{"next", next}, {"provider", std::string(provider_name(provider))}});
  if (auto valid = validate_built_browser_login_url(*login, authorize, next, provider); !valid)
    return std::unexpected(valid.error());
  return *std::move(login);
}

std::expected<void, ApiError> validate_built_browser_login_url(const common::Url& login, const common::Url& authorize,
                                                               std::string_view next, OAuthProvider provider) {
  if (!well_formed(login, authorize, next, provider))
    return std::unexpected(invalid_auth_configuration(msg::authorize_url_unsafe));
  const common::FormPairs expected = {{"next", std::string(next)}, {"provider", std::string(provider_name(provider))}};
  // The decoded pairs must match exactly, so a query already present on the configured login
  // endpoint adds a pair and is refused here.
  if ((login.query ? common::form_urldecode(*login.query) : common::FormPairs{}) != expected)
    return std::unexpected(invalid_auth_configuration(msg::login_parameters_invalid));
  const auto resolved = common::parse_url(next, &login);
  if (!resolved) return std::unexpected(invalid_auth_configuration(msg::return_path_invalid));
  // Comparing the full text covers origin, path, query and fragment at once, so any change made by
  // resolving next is caught.
  if (resolved->href() != authorize.href())
    return std::unexpected(invalid_auth_configuration(msg::return_path_changed_origin));
  return {};
}

} // namespace auth
