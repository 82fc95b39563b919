/*
 * Converts between OAuthProvider and its name, using the enumerator's number as the index into
 * OAUTH_PROVIDER_NAMES, so enum and array must keep the same order and length.
 */
#include "auth/oauth_constants.hpp"

namespace auth {

std::string_view provider_name(OAuthProvider provider) {
  return OAUTH_PROVIDER_NAMES[static_cast<std::size_t>(provider)];
}

std::optional<OAuthProvider> provider_from_name(std::string_view name) {
  // "github" matches at index 1 and becomes the enumerator with value 1.
  for (std::size_t i = 0; i < OAUTH_PROVIDER_NAMES.size(); ++i)
    if (OAUTH_PROVIDER_NAMES[i] == name) return static_cast<OAuthProvider>(i);
  return std::nullopt;
}

common::json::Read<OAuthProvider> read_oauth_provider(const common::json::Value& value) {
  auto index = common::json::read_enum(value, "OAuthProvider", OAUTH_PROVIDER_NAMES);
  if (!index) return std::unexpected(index.error());
  return static_cast<OAuthProvider>(*index);
}

} // namespace auth
