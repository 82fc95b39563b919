#pragma once
// The two account-service endpoints: read once at set-up from the environment or the built-in
// defaults, held to one strict rule, and the endpoints derived from them.
#include <expected>
#include <string>
#include <string_view>

#include "common/url.hpp"

namespace config {

inline constexpr std::string_view ACCOUNT_SITE_HOST = KT_ACCOUNT_SITE_HOST;
inline constexpr std::string_view DEFAULT_AUTHORIZE_URL = "https://" KT_ACCOUNT_SITE_HOST "/oauth/authorize";
inline constexpr std::string_view DEFAULT_API_BASE_URL = "https://" KT_ACCOUNT_SITE_HOST "/api/v1";

inline constexpr std::string_view AUTHORIZE_URL_VARIABLE = "KELVARA_AUTHORIZE_URL";
inline constexpr std::string_view API_BASE_URL_VARIABLE = "KELVARA_API_BASE_URL";

enum class EndpointKind {
  Authorize = 0, // path exactly "/oauth/authorize"
  ApiBase = 1,   // path exactly "/api/v1" or "/api/v1/"
};

// Reads `variable` (unset or not UTF-8: `default_value`), trims Unicode white space, parses it
// as an absolute URL and validates it. The message names the variable, never the value.
std::expected<common::Url, std::string> load_endpoint(std::string_view variable, std::string_view default_value,
                                                      EndpointKind kind);

// Nothing when `url` is acceptable for `kind`, else the first failing rule's reason.
std::expected<void, std::string> validate_endpoint(const common::Url& url, EndpointKind kind);

// The validated endpoints, built once at set-up and never changed.
struct AuthConfig {
  common::Url authorize_url;
  common::Url api_base_url; // path exactly "/api/v1/"

  // base + "auth/methods/?origin=" + the form-encoded origin of the authorize endpoint.
  common::Url methods_endpoint() const;
  // base + "legal/registration-documents/?language=" + language ("en" or "ru").
  common::Url legal_documents_endpoint(std::string_view language) const;
  // The account site's login page on the authorize endpoint's origin, after validating that
  // endpoint again; the failure is the bare reason.
  std::expected<common::Url, std::string> browser_login_endpoint() const;
};

// The set-up sequence: the authorize endpoint, then the API base (whose path gets its final
// slash). The first failure stops it, so the second variable is then not read.
std::expected<AuthConfig, std::string> load_auth_config();

} // namespace config
