/*
 * Checks the steps that begin a sign-in through the browser: making a random state and verifier,
 * deriving the challenge, and building a login URL whose `next` parameter carries a whole
 * authorize path. The builder's result is compared as exact text, then decoded and resolved to
 * show that it leads back to the authorize URL. The check that the builder's URL must pass is also
 * called directly with altered URLs, to reach refusals that valid settings do not produce. The
 * builder tests take their settings from one helper that first clears two environment variables.
 */
#include "auth/oauth_url.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "test_support/auth_fakes.hpp"

namespace auth {
namespace {

const std::string H(config::ACCOUNT_SITE_HOST);
// 32 bytes in unpadded base64url take 43 characters, as 256 bits at 6 per character need 42.67.
// Here a to z gives 26 and A to Q gives 17.
const std::string state43 = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQ";
// Also 43 characters: 10 digits, the two signs that base64url uses in place of + and /, 26
// capitals and 5 small letters. Cutting or adding one character gives the rows just outside the
// rule.
const std::string challenge43 = "0123456789-_ABCDEFGHIJKLMNOPQRSTUVWXYZabcde";

// Both variables are removed before the load, so values set in the shell that runs the tests play
// no part. They stay removed for the rest of the process.
config::AuthConfig defaults() {
  unsetenv("KELVARA_AUTHORIZE_URL");
  unsetenv("KELVARA_API_BASE_URL");
  return *config::load_auth_config();
}

TEST(OAuthStart, APendingAttemptOfAnyAgeBlocksANewStart) {
  EXPECT_TRUE(ensure_oauth_start_allowed(std::nullopt));
  // A default time_point is the clock's epoch, so this attempt looks very old. It must still
  // block, which means that age alone does not release a pending attempt.
  const AuthAttempt ancient{"state", "verifier", std::chrono::steady_clock::time_point{}};
  EXPECT_EQ(ensure_oauth_start_allowed(ancient).error(), oauth_authorization_in_progress());
}

TEST(OAuthStart, RandomValuesAndChallenge) {
  test_support::FakeRandom random;
  const auto state = random_base64_url(random, OAUTH_STATE_BYTES);
  const auto verifier = random_base64_url(random, OAUTH_VERIFIER_BYTES);
  ASSERT_TRUE(state && verifier);
  // Unpadded base64url gives 4 characters for 3 bytes: 43 characters come from 32 bytes and 64
  // from 48. A padded encoder would give 44 for the state and fail here.
  EXPECT_EQ(state->size(), 43u);
  EXPECT_EQ(verifier->size(), 64u);
  EXPECT_TRUE(is_valid_state(*state));
  // RFC 7636, appendix B.
  EXPECT_EQ(code_challenge_for("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  // A source that fails must surface as an error, not as a short or predictable value.
  test_support::FakeRandom broken(true);
  EXPECT_EQ(random_base64_url(broken, 32).error(), secure_random_unavailable());
  // The system source gives a different text on each run, so the test checks the state rule
  // instead of an exact value.
  SystemRandom system;
  const auto real = random_base64_url(system, 32);
  ASSERT_TRUE(real);
  EXPECT_TRUE(is_valid_state(*real));
}

// The length runs from 16 to 512 bytes, both included, and the signs are letters, digits, hyphen,
// dot, underscore and tilde. The row with the unreserved signs has 6 + 4 + 6 = 16 bytes, so it
// sits on the lower limit as well.
TEST(OAuthState, Table) {
  struct Row { const char* covers; std::string state; bool ok; };
  const Row rows[] = {
      {"15 bytes", std::string(15, 'a'), false},
      {"16 bytes", std::string(16, 'a'), true},
      {"512 bytes", std::string(512, 'a'), true},
      {"513 bytes", std::string(513, 'a'), false},
      {"every unreserved sign", "azAZ09-._~azAZ09", true},
      {"a plus", "aaaaaaaaaaaaaaa+", false},
      {"a slash", "aaaaaaaaaaaaaaa/", false},
      {"an equals sign", "aaaaaaaaaaaaaaa=", false},
      {"a blank", "aaaaaaa aaaaaaaa", false},
      {"a non-ASCII letter", "aaaaaaaaaaaaaa\xC3\xA9", false},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(is_valid_state(r.state), r.ok) << r.covers;
    // Refused rows go through validate_state too, so the yes-or-no check and the one that returns
    // an error must agree on them.
    if (!r.ok) {
      EXPECT_EQ(validate_state(r.state).error(), invalid_native_request(msg::oauth_state_invalid)) << r.covers;
    }
  }
}

TEST(BrowserLoginUrl, ExactShapeForEveryProvider) {
  const auto config = defaults();
  for (auto provider : {OAuthProvider::google, OAuthProvider::github, OAuthProvider::yandex}) {
    const std::string name(provider_name(provider));
    const auto login = build_oauth_browser_login_url(config, provider, state43, challenge43);
    EXPECT_TRUE(login) << name << ": " << login.error().message;
    if (!login) continue;
    // This inner query is already encoded once: the redirect's colon and slashes are %3A and %2F,
    // and the blanks in scope are plus signs. The provider comes last, as a fragment.
    const std::string next = "/oauth/authorize?response_type=code&client_id=kelvara-tolkaro"
                             "&redirect_uri=com.kelvara.tolkaro%3A%2F%2Foauth%2Fcallback"
                             "&scope=openid+profile+email+offline_access&state=" + state43 +
                             "&code_challenge=" + challenge43 + "&code_challenge_method=S256#provider=" + name;
    // form_urlencode writes key and value pairs, so the text is encoded under the key x and
    // substr(2) cuts off "x=", leaving the bare encoded value. The # in next becomes %23 there;
    // left raw, it would end the outer query and turn the rest into a fragment of the login URL.
    EXPECT_EQ(login->href(), "https://" + H + "/login?next=" +
                                 common::form_urlencode({{"x", next}}).substr(2) + "&provider=" + name);
    // Decoding next and resolving it against the login page gives the authorize URL back.
    const auto pairs = common::form_urldecode(*login->query);
    EXPECT_EQ(pairs.size(), 2u) << name;
    if (pairs.size() != 2) continue;
    EXPECT_EQ(pairs[0], (std::pair<std::string, std::string>{"next", next}));
    EXPECT_EQ(pairs[1], (std::pair<std::string, std::string>{"provider", name}));
    // next starts with a slash, so resolving it takes the scheme and host from the login URL. The
    // two checks on the result show that the path, query and fragment survive the round trip and
    // that the origin stays the same.
    const auto resolved = common::parse_url(pairs[0].second, &*login);
    EXPECT_TRUE(resolved) << name;
    if (!resolved) continue;
    EXPECT_EQ(resolved->href(), "https://" + H + next);
    EXPECT_EQ(resolved->origin(), login->origin());
  }
}

TEST(BrowserLoginUrl, NextIsEncodedOnceMore) {
  // A state of tildes is valid, and 16 is its shortest length, but form encoding changes a tilde.
  // The letters of state43 would come through both rounds unchanged and show nothing about double
  // encoding.
  const auto login = build_oauth_browser_login_url(defaults(), OAuthProvider::google, std::string(16, '~'), challenge43);
  ASSERT_TRUE(login);
  const std::string href = login->href();
  EXPECT_NE(href.find("%253A%252F%252Foauth"), std::string::npos) << "the inner %3A becomes %253A";
  EXPECT_NE(href.find("openid%2Bprofile"), std::string::npos) << "the inner + becomes %2B";
  EXPECT_NE(href.find("state%3D%257E%257E"), std::string::npos) << "~ becomes %7E, then %257E";
  // The slashes and question mark of next itself are encoded once, unlike the redirect inside its
  // query, which gets both rounds.
  EXPECT_NE(href.find("next=%2Foauth%2Fauthorize%3F"), std::string::npos);
}

TEST(BrowserLoginUrl, RefusedInputs) {
  const auto config = defaults();
  struct Row { const char* covers; std::string state; std::string challenge; ApiError error; };
  // The first row breaks both values and expects the state error, which fixes the order of the
  // checks. The padded challenge is 42 characters plus an equals sign, so its length is right and
  // the sign alone is what refuses it.
  const Row rows[] = {
      {"a bad state comes first", "short", "bad", invalid_native_request(msg::oauth_state_invalid)},
      {"a challenge of 42", state43, challenge43.substr(1), invalid_native_request(msg::oauth_challenge_invalid)},
      {"a challenge of 44", state43, challenge43 + "a", invalid_native_request(msg::oauth_challenge_invalid)},
      {"a padded challenge", state43, challenge43.substr(1) + "=", invalid_native_request(msg::oauth_challenge_invalid)},
      {"a state that makes next too long", std::string(512, 'a'), challenge43, ApiError{}},
  };
  for (const auto& r : rows) {
    const auto login = build_oauth_browser_login_url(config, OAuthProvider::github, r.state, r.challenge);
    // An error without a code marks the row that must pass: a state of 512 bytes, the longest
    // allowed, still gives a login URL.
    if (r.error.code.empty()) {
      EXPECT_TRUE(login) << r.covers << " (512 bytes still fit)";
      continue;
    }
    EXPECT_FALSE(login) << r.covers;
    if (login) continue;
    EXPECT_EQ(login.error(), r.error) << r.covers;
  }
}

TEST(BrowserLoginUrl, ABrokenEndpointIsAConfigurationError) {
  auto config = defaults();
  // The state and challenge are valid here, so the changed port is the sole cause of the refusal.
  config.authorize_url.port = 8443;
  EXPECT_EQ(build_oauth_browser_login_url(config, OAuthProvider::google, state43, challenge43).error(),
            invalid_auth_configuration(msg::authorize_endpoint_invalid));
}

TEST(BrowserLoginUrl, TheLoginUrlCapIs8192Bytes) {
  // A valid endpoint and state cannot reach the cap, so drive the self-check directly: at
  // 8192 bytes group A passes (and B then refuses the made-up query), at 8193 A refuses.
  const std::string next = "/oauth/authorize?a#provider=google";
  const auto authorize = *common::parse_url("https://" + H + next);
  auto login = *common::parse_url("https://" + H + "/login");
  const std::size_t base = login.href().size() + 1; // the "?"
  // The filler makes up what is left of 8192 after the URL and its question mark. The assert below
  // confirms the sum, since the two checks are one byte apart.
  login.query = std::string(8192 - base, 'q');
  ASSERT_EQ(login.href().size(), 8192u);
  EXPECT_EQ(validate_built_browser_login_url(login, authorize, next, OAuthProvider::google).error(),
            invalid_auth_configuration(msg::login_parameters_invalid));
  *login.query += "q";
  EXPECT_EQ(validate_built_browser_login_url(login, authorize, next, OAuthProvider::google).error(),
            invalid_auth_configuration(msg::authorize_url_unsafe));
}

// The groups run in the order A, B, C, D: the form of both URLs and of next, the decoded query
// pairs, whether next resolves, and whether it resolves to the authorize URL. To reach a later
// group, a row must keep the earlier ones satisfied, so some rows change several values together.
TEST(BrowserLoginUrl, SelfCheckGroups) {
  const auto config = defaults();
  const auto good = *build_oauth_browser_login_url(config, OAuthProvider::google, state43, challenge43);
  const std::string next = common::form_urldecode(*good.query)[0].second;
  const auto authorize = *common::parse_url("https://" + H + next);
  // The unchanged values must pass first; otherwise a refusal below could come from the starting
  // point and not from the row's change.
  ASSERT_TRUE(validate_built_browser_login_url(good, authorize, next, OAuthProvider::google));

  const auto a = invalid_auth_configuration(msg::authorize_url_unsafe);
  const auto b = invalid_auth_configuration(msg::login_parameters_invalid);
  const auto c = invalid_auth_configuration(msg::return_path_invalid);
  const auto d = invalid_auth_configuration(msg::return_path_changed_origin);
  // Each call changes fresh copies, so rows do not affect one another. The calls run while the
  // table is being built, and the loop afterwards just compares stored results.
  auto with = [&](auto change) {
    common::Url login = good;
    common::Url auth = authorize;
    std::string n = next;
    change(login, auth, n);
    return validate_built_browser_login_url(login, auth, n, OAuthProvider::google);
  };
  struct Row { const char* covers; std::expected<void, ApiError> result; ApiError want; };
  const Row rows[] = {
      {"A: another login host", with([](auto& l, auto&, auto&) { l.host = "evil.test"; }), a},
      {"A: a login port", with([](auto& l, auto&, auto&) { l.port = 444; }), a},
      {"A: another login path", with([](auto& l, auto&, auto&) { l.path = {"signin"}; }), a},
      {"A: a login fragment", with([](auto& l, auto&, auto&) { l.fragment = ""; }), a},
      {"A: another authorize path", with([](auto&, auto& z, auto&) { z.path = {"oauth", "authorize", ""}; }), a},
      {"A: another provider in the fragment", with([](auto&, auto& z, auto&) { z.fragment = "provider=github"; }), a},
      {"A: next without the prefix", with([](auto&, auto&, auto& n) { n = "//evil.test/oauth/authorize?x#provider=google"; }), a},
      {"A: next with another ending", with([](auto&, auto&, auto& n) { n += "&x"; }), a},
      {"B: the pairs reordered", with([&](auto& l, auto&, auto&) {
         // The pairs are the same and only their order differs, so the order is part of the rule.
         l.query = common::form_urlencode({{"provider", "google"}, {"next", next}});
       }), b},
      {"B: an extra pair", with([](auto& l, auto&, auto&) { *l.query += "&x=1"; }), b},
      {"B: no query", with([](auto& l, auto&, auto&) { l.query.reset(); }), b},
      {"C: a login page that cannot be a base", with([](auto& l, auto& z, auto& n) {
         // Unreachable from a valid https endpoint: only a login page with an opaque path
         // "/login" passes group A and still resolves nothing.
         n = "/oauth/authorize?x#provider=google";
         z = *common::parse_url("x-app:" + n);
         l = *common::parse_url("x-app:login");
         // The path is set by hand because parsing "x-app:/login" would give an ordinary path,
         // which can serve as a base, and next would then resolve.
         l.opaque_path = "/login";
         l.query = common::form_urlencode({{"next", n}, {"provider", "google"}});
       }), c},
      {"D: next that resolves elsewhere", with([&](auto& l, auto&, auto& n) {
         // The query repeats the new next, so groups A and B pass, while the authorize URL keeps
         // its old query. The origin is the same on both sides, so D compares more than the
         // origin.
         n = "/oauth/authorize?changed#provider=google";
         l.query = common::form_urlencode({{"next", n}, {"provider", "google"}});
       }), d},
  };
  for (const auto& r : rows) {
    EXPECT_FALSE(r.result) << r.covers;
    if (r.result) continue;
    EXPECT_EQ(r.result.error(), r.want) << r.covers;
  }
}

// A provider may be given as a plain name or as an object with that name as its single key and
// null as the value. Names are matched with their case.
TEST(OAuthProviderArgument, Readers) {
  struct Row { const char* covers; const char* json; std::optional<OAuthProvider> want; };
  const Row rows[] = {
      {"a name", R"("github")", OAuthProvider::github},
      {"the object form", R"({"yandex":null})", OAuthProvider::yandex},
      {"capitals", R"("Google")", std::nullopt},
      {"the object form with a value", R"({"google":1})", std::nullopt},
      {"two keys", R"({"google":null,"github":null})", std::nullopt},
      {"a number", R"(1)", std::nullopt},
  };
  for (const auto& r : rows) {
    const auto read = read_oauth_provider(*common::json::parse(r.json));
    // A failed read is turned into nullopt so that both outcomes fit one comparison; the text of
    // the error is not checked.
    EXPECT_EQ(read ? std::optional(*read) : std::nullopt, r.want) << r.covers;
  }
}

} // namespace
} // namespace auth
