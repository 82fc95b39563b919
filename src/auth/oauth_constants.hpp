#pragma once
// The OAuth values shared by the sign-in URL, the callback and the code exchange, and the
// identity providers a user can pick.
#include <array>
#include <optional>
#include <string_view>

#include "common/json_reader.hpp"

namespace auth {

inline constexpr std::string_view OAUTH_CLIENT_ID = "kelvara-tolkaro";
inline constexpr std::string_view OAUTH_REDIRECT_URI = "com.kelvara.tolkaro://oauth/callback";
inline constexpr std::string_view OAUTH_SCOPE = "openid profile email offline_access";

enum class OAuthProvider { google, github, yandex };

inline constexpr std::array<std::string_view, 3> OAUTH_PROVIDER_NAMES = {"google", "github", "yandex"};

std::string_view provider_name(OAuthProvider provider);
// Exactly one of the three names, case-sensitive.
std::optional<OAuthProvider> provider_from_name(std::string_view name);
// The argument "provider": a name as a JSON string, or {"google": null}.
common::json::Read<OAuthProvider> read_oauth_provider(const common::json::Value& value);

} // namespace auth
