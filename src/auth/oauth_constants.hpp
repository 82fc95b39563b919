#pragma once
// The OAuth values shared by the sign-in URL, the callback and the code exchange.
#include <string_view>

namespace auth {

inline constexpr std::string_view OAUTH_CLIENT_ID = "kelvara-tolkaro";
inline constexpr std::string_view OAUTH_REDIRECT_URI = "com.kelvara.tolkaro://oauth/callback";
inline constexpr std::string_view OAUTH_SCOPE = "openid profile email offline_access";

} // namespace auth
