/*
 * Checks how the endpoint URLs are read from environment variables, validated and turned into the
 * derived login, methods and documents URLs. Each test first sets or clears its variables through
 * ScopedEnv, then loads, then compares the whole URL or the whole error message, so a change of
 * wording fails too. Expected texts are built from the configured account host rather than a fixed
 * name. The environment belongs to the whole process, so these tests must not run at the same time
 * on several threads of it.
 */
#include "config/endpoint.hpp"

#include <cctype>
#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace config {
namespace {

const std::string H(ACCOUNT_SITE_HOST);
// Has to stay below H: variables of one source file are initialised in the order they are
// declared, and this one reads H.
const std::string https_reason =
    "must use https://" + H + "; debug localhost requires an explicit environment override";

std::string upper(std::string text) {
  // std::toupper is defined only for EOF and values an unsigned char can hold; a plain char may be
  // negative, so it is cast first.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Sets or unsets one variable for the life of a test step.
class ScopedEnv {
public:
  // Keeps the pointer, not a copy of the name, so the name must outlive the object; string
  // literals do. An empty string sets the variable to nothing, which is not the same as nullopt.
  // The final 1 lets setenv replace a value already there.
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (value) setenv(name, value->c_str(), 1);
    else unsetenv(name);
  }
  // Leaves the variable unset whatever it held before, so a later step that needs a value sets it
  // itself.
  ~ScopedEnv() { unsetenv(name_); }

private:
  const char* name_;
};

// One row of the table. `ok` decides what `expected` is compared with: href() of the loaded URL
// when true, the error text when false.
struct LoadCase {
  const char* covers;
  EndpointKind kind;
  std::optional<std::string> value; // nullopt: unset
  std::string expected;             // the normalised URL, or the whole message
  bool ok;
};

// Rows that break two rules fix which one is reported. A query on a wrong host reports the query;
// a mailto: URL, which has neither a host nor https, reports the missing host; a wrong host with a
// wrong path reports the host. Reordering the checks in load_endpoint would change these messages.
TEST(LoadEndpoint, TableOfValues) {
  const auto A = EndpointKind::Authorize;
  const auto B = EndpointKind::ApiBase;
  // Unset and not UTF-8 fall back to the default, while empty and blank values are errors. A bare
  // "?" or "#" already counts as a query or a fragment. The API base may end with or without a
  // slash and is returned as given, whereas the authorize path must match exactly:
  // "/oauth/authorize/" is refused.
  const LoadCase cases[] = {
      {"unset gives the default", A, std::nullopt, "https://" + H + "/oauth/authorize", true},
      {"unset base gives the default without slash", B, std::nullopt, "https://" + H + "/api/v1", true},
      {"not UTF-8 counts as unset", A, std::string("\xff\xfe"), "https://" + H + "/oauth/authorize", true},
      {"the default padded with Unicode blanks", A, "\xE2\x80\x83 https://" + H + "/oauth/authorize \n\xC2\x85",
       "https://" + H + "/oauth/authorize", true},
      {"an upper-case host and scheme are normalised", A, "HTTPS://" + upper(H) + "/oauth/authorize",
       "https://" + H + "/oauth/authorize", true},
      {"the port 443 written out is dropped", A, "https://" + H + ":443/oauth/authorize", "https://" + H + "/oauth/authorize", true},
      {"dot segments resolve into the base path", B, "https://" + H + "/api/v1/x/..", "https://" + H + "/api/v1/", true},
      {"backslashes are slashes in https", B, "https://" + H + "\\api\\v1\\", "https://" + H + "/api/v1/", true},
      {"empty value", A, "", "KELVARA_AUTHORIZE_URL is not a valid absolute URL", false},
      {"blank value", A, "  ", "KELVARA_AUTHORIZE_URL is not a valid absolute URL", false},
      {"a bare path", A, "/oauth/authorize", "KELVARA_AUTHORIZE_URL is not a valid absolute URL", false},
      {"a NUL and a non-ASCII letter after the host", A, "https://" + H + "%00%C3%BC/oauth/authorize",
       "KELVARA_AUTHORIZE_URL is not a valid absolute URL", false},
      {"an empty query", A, "https://" + H + "/oauth/authorize?",
       "KELVARA_AUTHORIZE_URL must not contain credentials, a query, or a fragment", false},
      {"an empty fragment", A, "https://" + H + "/oauth/authorize#",
       "KELVARA_AUTHORIZE_URL must not contain credentials, a query, or a fragment", false},
      {"a user name", A, "https://user@" + H + "/oauth/authorize",
       "KELVARA_AUTHORIZE_URL must not contain credentials, a query, or a fragment", false},
      {"a password alone", A, "https://:pw@" + H + "/oauth/authorize",
       "KELVARA_AUTHORIZE_URL must not contain credentials, a query, or a fragment", false},
      {"no host", A, "mailto:someone@" + H, "KELVARA_AUTHORIZE_URL must contain a host", false},
      {"http", A, "http://" + H + "/oauth/authorize", "KELVARA_AUTHORIZE_URL " + https_reason, false},
      {"another host", A, "https://evil.test/oauth/authorize", "KELVARA_AUTHORIZE_URL " + https_reason, false},
      {"localhost is refused too", A, "https://localhost/oauth/authorize", "KELVARA_AUTHORIZE_URL " + https_reason, false},
      {"a sub-domain of the host", A, "https://x." + H + "/oauth/authorize", "KELVARA_AUTHORIZE_URL " + https_reason, false},
      {"the host with a final dot", A, "https://" + H + "./oauth/authorize", "KELVARA_AUTHORIZE_URL " + https_reason, false},
      {"port 8443", A, "https://" + H + ":8443/oauth/authorize", "KELVARA_AUTHORIZE_URL " + https_reason, false},
      {"the authorize path with a final slash", A, "https://" + H + "/oauth/authorize/",
       "KELVARA_AUTHORIZE_URL must use the exact /oauth/authorize path", false},
      {"paths are case-sensitive", A, "https://" + H + "/OAuth/authorize",
       "KELVARA_AUTHORIZE_URL must use the exact /oauth/authorize path", false},
      {"another API version", B, "https://" + H + "/api/v2", "KELVARA_API_BASE_URL must use the exact /api/v1 path", false},
      {"a query with a wrong host reports the first rule", A, "https://evil.test/oauth/authorize?x",
       "KELVARA_AUTHORIZE_URL must not contain credentials, a query, or a fragment", false},
      {"a wrong host with a wrong path reports the host", B, "https://evil.test/api/v2",
       "KELVARA_API_BASE_URL " + https_reason, false},
  };
  for (const auto& c : cases) {
    // The kind selects the variable and the default together, so a row cannot pair the authorize
    // rules with the API base.
    const char* variable = c.kind == A ? "KELVARA_AUTHORIZE_URL" : "KELVARA_API_BASE_URL";
    const auto fallback = c.kind == A ? DEFAULT_AUTHORIZE_URL : DEFAULT_API_BASE_URL;
    // Needs a name: a temporary would be destroyed, and the variable unset, before load_endpoint
    // reads it. Being local to the loop body, it clears the variable before the next row.
    ScopedEnv env(variable, c.value);
    const auto result = load_endpoint(variable, fallback, c.kind);
    if (c.ok) {
      // The streamed part is evaluated only when the expectation fails, so error() is not called
      // on a result that holds a URL.
      EXPECT_TRUE(result) << c.covers << ": " << result.error();
      // EXPECT_TRUE does not leave the loop body, so this keeps a failed result from being
      // dereferenced while the remaining rows still run.
      if (!result) continue;
      EXPECT_EQ(result->href(), c.expected) << c.covers;
    } else {
      EXPECT_FALSE(result) << c.covers << ": " << result->href();
      if (result) continue;
      EXPECT_EQ(result.error(), c.expected) << c.covers;
    }
  }
}

TEST(LoadEndpoint, AWrongDefaultFailsWithTheVariableName) {
  ScopedEnv env("KELVARA_AUTHORIZE_URL", std::nullopt);
  // The default goes through the same rules as a value from the environment: the host is right
  // here, the path "/login" is not, and the message names the variable although it is unset.
  const auto result = load_endpoint("KELVARA_AUTHORIZE_URL", "https://" + H + "/login", EndpointKind::Authorize);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "KELVARA_AUTHORIZE_URL must use the exact /oauth/authorize path");
}

TEST(AuthConfigLoad, DefaultsGiveTheBaseItsSlash) {
  ScopedEnv a("KELVARA_AUTHORIZE_URL", std::nullopt);
  ScopedEnv b("KELVARA_API_BASE_URL", std::nullopt);
  const auto config = load_auth_config();
  ASSERT_TRUE(config) << config.error();
  EXPECT_EQ(config->authorize_url.href(), "https://" + H + "/oauth/authorize");
  // load_endpoint alone returns this default as "/api/v1"; the slash appears in load_auth_config.
  // By the URL rules a relative "auth/methods/" resolves below "/api/v1/", but against "/api/v1"
  // it would replace "v1".
  EXPECT_EQ(config->api_base_url.href(), "https://" + H + "/api/v1/");
}

// Both values are invalid, so the message shows which variable is reported: the authorize URL.
TEST(AuthConfigLoad, TheFirstFailureStopsBeforeTheSecondVariable) {
  ScopedEnv a("KELVARA_AUTHORIZE_URL", "nope");
  ScopedEnv b("KELVARA_API_BASE_URL", "also nope");
  const auto config = load_auth_config();
  ASSERT_FALSE(config);
  EXPECT_EQ(config.error(), "KELVARA_AUTHORIZE_URL is not a valid absolute URL");
}

// Clears both variables first, so the result does not depend on the environment the tests are
// started in. The load is evaluated before the two guards are destroyed.
AuthConfig defaults() {
  ScopedEnv a("KELVARA_AUTHORIZE_URL", std::nullopt);
  ScopedEnv b("KELVARA_API_BASE_URL", std::nullopt);
  return *load_auth_config();
}

TEST(AuthConfigEndpoints, DerivedEndpoints) {
  const AuthConfig config = defaults();
  // The origin is a query value, so ":" becomes %3A and each "/" becomes %2F.
  EXPECT_EQ(config.methods_endpoint().href(), "https://" + H + "/api/v1/auth/methods/?origin=https%3A%2F%2F" + H);
  EXPECT_EQ(config.legal_documents_endpoint("ru").href(),
            "https://" + H + "/api/v1/legal/registration-documents/?language=ru");
  // Unlike the two endpoints above, this one returns a result that can hold an error, so it is
  // checked before use.
  const auto login = config.browser_login_endpoint();
  ASSERT_TRUE(login);
  EXPECT_EQ(login->href(), "https://" + H + "/login");
}

TEST(AuthConfigEndpoints, LoginEndpointRevalidates) {
  AuthConfig config = defaults();
  // The query is optional, and an empty string in it means present but empty, as in "authorize?".
  // A config changed after loading is thus refused when the login endpoint is asked for, with a
  // message that names no variable.
  config.authorize_url.query = "";
  const auto login = config.browser_login_endpoint();
  ASSERT_FALSE(login);
  EXPECT_EQ(login.error(), "must not contain credentials, a query, or a fragment");
}

} // namespace
} // namespace config
