/*
 * Turns two environment settings, or their defaults, into checked https URLs and builds the
 * account service's request URLs from them. Each setting is picked, trimmed, parsed and validated
 * in turn, and defaults pass through the same checks as overrides. A rejected setting comes back
 * as a message, while a derived path that fails to resolve aborts the process. The derived API
 * endpoints rely on the final slash that loading gives the base path.
 */
#include "config/endpoint.hpp"

#include <cstdio>
#include <cstdlib>

#include "common/text.hpp"

namespace config {
namespace {

std::string env_or_default(std::string_view variable, std::string_view default_value) {
  const char* value = std::getenv(std::string(variable).c_str());
  // A variable that is set but empty is still used, not replaced by the default; it then fails to
  // parse as an absolute URL.
  if (value == nullptr || !common::text::is_valid_utf8(value)) return std::string(default_value);
  return value;
}

// An API base that passed validation resolves these; anything else is a broken invariant.
common::Url resolve_against_base(const common::Url& base, std::string_view relative) {
  auto url = common::parse_url(relative, &base);
  if (!url) {
    std::fputs("validated API base must accept an allowlisted relative path\n", stderr);
    std::abort();
  }
  return *std::move(url);
}

common::Url with_query_pair(common::Url url, std::string name, std::string value) {
  url.query = common::form_urlencode({{std::move(name), std::move(value)}});
  return url;
}

} // namespace

std::expected<void, std::string> validate_endpoint(const common::Url& url, EndpointKind kind) {
  if (url.has_credentials() || url.query || url.fragment)
    return std::unexpected("must not contain credentials, a query, or a fragment");
  // Has to come before the next test, which dereferences the host.
  if (!url.host) return std::unexpected("must contain a host");
  // The parser drops a default port, so ":443" written out passes here while ":8443" is refused.
  if (url.scheme != "https" || *url.host != ACCOUNT_SITE_HOST || url.port)
    return std::unexpected("must use https://" + std::string(ACCOUNT_SITE_HOST) +
                           "; debug localhost requires an explicit environment override");
  const std::string path = url.pathname();
  if (kind == EndpointKind::Authorize && path != "/oauth/authorize")
    return std::unexpected("must use the exact /oauth/authorize path");
  if (kind == EndpointKind::ApiBase && path != "/api/v1" && path != "/api/v1/")
    return std::unexpected("must use the exact /api/v1 path");
  return {};
}

std::expected<common::Url, std::string> load_endpoint(std::string_view variable, std::string_view default_value,
                                                      EndpointKind kind) {
  const std::string raw = env_or_default(variable, default_value);
  auto url = common::parse_url(common::text::trim(raw));
  if (!url) return std::unexpected(std::string(variable) + " is not a valid absolute URL");
  if (auto valid = validate_endpoint(*url, kind); !valid)
    return std::unexpected(std::string(variable) + " " + valid.error());
  return *std::move(url);
}

std::expected<AuthConfig, std::string> load_auth_config() {
  auto authorize = load_endpoint(AUTHORIZE_URL_VARIABLE, DEFAULT_AUTHORIZE_URL, EndpointKind::Authorize);
  if (!authorize) return std::unexpected(std::move(authorize.error()));
  auto base = load_endpoint(API_BASE_URL_VARIABLE, DEFAULT_API_BASE_URL, EndpointKind::ApiBase);
  if (!base) return std::unexpected(std::move(base.error()));
  // Relative references resolve under the base only when its path ends in a slash.
  if (base->path.empty() || !base->path.back().empty()) base->path = {"api", "v1", ""};
  return AuthConfig{*std::move(authorize), *std::move(base)};
}

common::Url AuthConfig::methods_endpoint() const {
  // With the base path {"api", "v1", ""} this gives "/api/v1/auth/methods/"; without the empty
  // last segment, "v1" would be replaced and the result would be "/api/auth/methods/".
  return with_query_pair(resolve_against_base(api_base_url, "auth/methods/"), "origin", authorize_url.origin());
}

common::Url AuthConfig::legal_documents_endpoint(std::string_view language) const {
  return with_query_pair(resolve_against_base(api_base_url, "legal/registration-documents/"), "language",
                         std::string(language));
}

std::expected<common::Url, std::string> AuthConfig::browser_login_endpoint() const {
  if (auto valid = validate_endpoint(authorize_url, EndpointKind::Authorize); !valid)
    return std::unexpected(std::move(valid.error()));
  // The copy keeps the validated scheme and host; one segment, "login", then makes the path
  // "/login".
  common::Url login = authorize_url;
  login.path = {"login"};
  login.query.reset();
  login.fragment.reset();
  return login;
}

} // namespace config
