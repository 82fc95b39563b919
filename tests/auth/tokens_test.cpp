/*
 * Covers the path from a token endpoint's raw body to a usable session: reading the JSON,
 * validating the tokens, turning error bodies into a common error, and shaping the profile.
 * Reading and validating are separate stages, so a body can read well and still be refused
 * afterwards. Most cases are table rows run by one loop, with the row's description printed on
 * failure. The last groups check the rules that answer from, or change, an AuthState.
 */
#include "auth/tokens.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "test_support/auth_fakes.hpp"

namespace auth {
namespace {

// The limit counts bytes and is inclusive: 24576 pass and 24577 do not. White space is refused at
// either end, Unicode spaces such as U+3000 included, while plain spaces inside are allowed.
// Control characters are refused wherever they stand.
TEST(ValidToken, Table) {
  struct Row { const char* covers; std::string token; bool ok; };
  // The literals are split after \x85 and \x7f because a hex escape takes in every hex digit that
  // follows: "\x85c" would be read as one escape, not as a byte and the letter c.
  const Row rows[] = {
      {"plain", "abc.def-ghi", true},
      {"inner spaces", "a b c", true},
      {"exactly 24576 bytes", std::string(24576, 't'), true},
      {"24577 bytes", std::string(24577, 't'), false},
      {"empty", "", false},
      {"a leading space", " abc", false},
      {"a trailing line feed", "abc\n", false},
      {"a trailing U+3000", "abc\xE3\x80\x80", false},
      {"U+0085 inside", "ab\xC2\x85" "c", false},
      {"U+007F inside", "ab\x7f" "c", false},
      {"TAB inside", "ab\tc", false},
  };
  for (const auto& r : rows) EXPECT_EQ(valid_token(r.token), r.ok) << r.covers;
}

// One bad token is enough to refuse the pair, whichever it is, and both positions give the same
// error.
TEST(TokenPair, BothTokensAreChecked) {
  EXPECT_TRUE(validate_token_pair("a", "r"));
  EXPECT_EQ(validate_token_pair("a", " r").error(), invalid_error_response());
  EXPECT_EQ(validate_token_pair("", "r").error(), invalid_error_response());
}

// The two flags follow the two stages: reads says whether the body has the right shape, valid
// whether its values are acceptable. When reads is false the loop stops before validate, so valid
// is not looked at.
TEST(OAuthTokenResponse, ReadAndValidate) {
  struct Row { const char* covers; std::string body; bool reads; bool valid; };
  // This is the middle of a body. A row puts {"access_token":"a" before it and the scope value
  // with the closing brace after it, so those rows differ only in their scope.
  const std::string ok_scope = R"(,"refresh_token":"r","token_type":"bearer","scope":)";
  // A scope that is given must hold the same four pieces once each, in any order, parted by single
  // spaces; absent or null is accepted, but an empty string is not. The refresh token may be null
  // or missing when read, yet validate then refuses it. The array form goes by position, with the
  // scope last, and needs all four elements even when the scope is null. Unknown members are
  // ignored, but a repeated one fails the read.
  const Row rows[] = {
      {"Bearer, no scope, a refresh token", R"({"access_token":"a","refresh_token":"r","token_type":"Bearer"})", true, true},
      {"BEARER in capitals", R"({"access_token":"a","refresh_token":"r","token_type":"BEARER"})", true, true},
      {"bearer with a trailing space", R"({"access_token":"a","refresh_token":"r","token_type":"bearer "})", true, false},
      {"another token type", R"({"access_token":"a","refresh_token":"r","token_type":"mac"})", true, false},
      {"the scope in order", R"({"access_token":"a")" + ok_scope + R"("openid profile email offline_access"})", true, true},
      {"the scope in another order", R"({"access_token":"a")" + ok_scope + R"("email offline_access openid profile"})", true, true},
      {"a scope piece missing", R"({"access_token":"a")" + ok_scope + R"("openid profile email"})", true, false},
      {"a doubled space", R"({"access_token":"a")" + ok_scope + R"("openid  profile email offline_access"})", true, false},
      {"a leading space", R"({"access_token":"a")" + ok_scope + R"(" openid profile email offline_access"})", true, false},
      {"a repeated piece", R"({"access_token":"a")" + ok_scope + R"("openid profile email offline_access email"})", true, false},
      {"an extra piece", R"({"access_token":"a")" + ok_scope + R"("openid profile email offline_access admin"})", true, false},
      {"an empty scope", R"({"access_token":"a")" + ok_scope + R"(""})", true, false},
      {"a null scope is none", R"({"access_token":"a")" + ok_scope + R"(null})", true, true},
      {"a null refresh token", R"({"access_token":"a","refresh_token":null,"token_type":"bearer"})", true, false},
      {"no refresh token", R"({"access_token":"a","token_type":"bearer"})", true, false},
      {"an extra numeric member is ignored", R"({"access_token":"a","refresh_token":"r","token_type":"bearer","expires_in":3600})", true, true},
      {"a bad access token", R"({"access_token":"a\n","refresh_token":"r","token_type":"bearer"})", true, false},
      {"array form of four", R"(["a","r","bearer",null])", true, true},
      {"array form of three", R"(["a","r","bearer"])", false, false},
      {"a repeated member", R"({"access_token":"a","access_token":"b","refresh_token":"r","token_type":"bearer"})", false, false},
      {"a null access token", R"({"access_token":null,"refresh_token":"r","token_type":"bearer"})", false, false},
      {"a numeric token type", R"({"access_token":"a","refresh_token":"r","token_type":1})", false, false},
      {"text after the document", R"({"access_token":"a","refresh_token":"r","token_type":"bearer"} x)", false, false},
  };
  for (const auto& r : rows) {
    auto read = OAuthTokenResponse::read(r.body);
    EXPECT_EQ(read.has_value(), r.reads) << r.covers;
    if (!read) continue;
    // validate consumes the response, so read must not be used after this line.
    auto pair = std::move(*read).validate();
    EXPECT_EQ(pair.has_value(), r.valid) << r.covers;
    // The error is looked at only when there is one; a row that wrongly passes has already been
    // reported above.
    if (!pair) {
      EXPECT_EQ(pair.error(), invalid_error_response()) << r.covers;
    }
  }
}

TEST(NativeAndErrorResponses, Readers) {
  // Each body goes through both readers, so one row shows what tells the two shapes apart.
  struct Row { const char* covers; std::string body; bool native; bool oauth_error; };
  // Both readers refuse an extra member, unlike OAuthTokenResponse. The array ["a","r"] satisfies
  // both, because each record can be read by position from two strings; the caller has to know
  // which one it expects.
  const Row rows[] = {
      {"both tokens", R"({"access_token":"a","refresh_token":"r"})", true, false},
      {"an extra member is refused", R"({"access_token":"a","refresh_token":"r","x":1})", false, false},
      {"two strings read as a native response", R"(["a","r"])", true, true},
      {"one string", R"(["a"])", false, false},
      {"an OAuth error", R"({"error":"invalid_grant","error_description":"Expired."})", false, true},
      {"an OAuth error with null description", R"({"error":"invalid_grant","error_description":null})", false, true},
      {"an OAuth error with an extra member", R"({"error":"invalid_grant","uri":"x"})", false, false},
      {"an OAuth error without error", R"({"error_description":"x"})", false, false},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(NativeTokenResponse::read(r.body).has_value(), r.native) << r.covers;
    EXPECT_EQ(OAuthErrorResponse::read(r.body).has_value(), r.oauth_error) << r.covers;
  }
  // With two strings in an array nothing but position tells them apart, so this pins the access
  // token as the first. Swapped fields would still pass the table above.
  const auto pair = NativeTokenResponse::read(R"(["first","second"])");
  ASSERT_TRUE(pair);
  EXPECT_EQ(pair->access_token, "first");
  EXPECT_EQ(pair->refresh_token, "second");
}

TEST(OAuthTokenError, Table) {
  struct Row { const char* covers; std::uint16_t status; std::string body; std::string json; };
  // The fallback replaces the whole error and not just the bad part: with error "x" and a blank
  // description, the code becomes "http_error" and "x" is lost. A missing description is
  // different, since the code is kept and only a stock message is added. When "error" is an
  // object, its own code and message are used. The status passed in is kept in each case.
  const Row rows[] = {
      {"error and description", 400, R"({"error":"invalid_grant","error_description":"Code expired."})",
       R"({"code":"invalid_grant","fields":[],"message":"Code expired.","status":400})"},
      {"no description", 401, R"({"error":"invalid_client"})",
       R"({"code":"invalid_client","fields":[],"message":"OAuth authorization was rejected.","status":401})"},
      {"an error that breaks the code rule falls back", 400, R"({"error":"bad code"})",
       R"({"code":"http_error","fields":[],"message":"Kelvara rejected the authentication request.","status":400})"},
      {"a blank description falls back", 400, R"({"error":"x","error_description":" "})",
       R"({"code":"http_error","fields":[],"message":"Kelvara rejected the authentication request.","status":400})"},
      {"the service's own error body", 429, R"({"error":{"code":"rate_limited","message":"Slow down."}})",
       R"({"code":"rate_limited","fields":[],"message":"Slow down.","status":429})"},
      {"not JSON", 500, "oops",
       R"({"code":"http_error","fields":[],"message":"Kelvara rejected the authentication request.","status":500})"},
  };
  for (const auto& r : rows) EXPECT_EQ(parse_oauth_token_error(r.status, r.body).into(), r.json) << r.covers;
}

TEST(NormalizeProfile, Table) {
  using K = StoredSessionKind;
  // The input is JSON text and out is the compact dump expected back, or nullptr when the profile
  // must be refused.
  struct Row { const char* covers; K kind; const char* in; const char* out; /* nullptr: refused */ };
  // A password profile is checked but not altered: the id may be a number, 0 included, or a
  // non-empty string, and the username must be a string that is not blank. So an id of two spaces
  // passes where such a username fails. An OAuth profile gets its id from sub, and its username
  // from the first usable of preferred_username, email and sub. Those two overwrite members
  // already there: id 9 and username "old" both become "s".
  const Row rows[] = {
      {"password: id 0 passes unchanged", K::password, R"({"id":0,"username":"ann","extra":[1]})", R"({"extra":[1],"id":0,"username":"ann"})"},
      {"password: a float id", K::password, R"({"id":1.5,"username":"ann"})", R"({"id":1.5,"username":"ann"})"},
      {"password: an id of spaces", K::password, R"({"id":"  ","username":"ann"})", R"({"id":"  ","username":"ann"})"},
      {"password: an empty id", K::password, R"({"id":"","username":"ann"})", nullptr},
      {"password: id true", K::password, R"({"id":true,"username":"ann"})", nullptr},
      {"password: no id", K::password, R"({"username":"ann"})", nullptr},
      {"password: a username of two spaces", K::password, R"({"id":1,"username":"  "})", nullptr},
      {"password: a numeric username", K::password, R"({"id":1,"username":5})", nullptr},
      {"password: not an object", K::password, R"([{"id":1,"username":"a"}])", nullptr},
      {"password: an empty object", K::password, R"({})", nullptr},
      {"oauth: sub and email", K::o_auth2, R"({"sub":"s-1","email":"a@b.c"})", R"({"email":"a@b.c","id":"s-1","sub":"s-1","username":"a@b.c"})"},
      {"oauth: preferred_username wins", K::o_auth2, R"({"sub":"s","preferred_username":"pu","email":"e"})",
       R"({"email":"e","id":"s","preferred_username":"pu","sub":"s","username":"pu"})"},
      {"oauth: a blank preferred_username is skipped", K::o_auth2, R"({"sub":"s","preferred_username":" ","email":"e"})",
       R"({"email":"e","id":"s","preferred_username":" ","sub":"s","username":"e"})"},
      {"oauth: neither gives the sub", K::o_auth2, R"({"sub":"s"})", R"({"id":"s","sub":"s","username":"s"})"},
      {"oauth: existing id and username are replaced", K::o_auth2, R"({"sub":"s","id":9,"username":"old"})",
       R"({"id":"s","sub":"s","username":"s"})"},
      {"oauth: a numeric sub", K::o_auth2, R"({"sub":1})", nullptr},
      {"oauth: a blank sub", K::o_auth2, R"({"sub":" "})", nullptr},
  };
  for (const auto& r : rows) {
    auto profile = normalize_profile(r.kind, nlohmann::json::parse(r.in));
    if (r.out == nullptr) {
      EXPECT_FALSE(profile) << r.covers;
      // A profile that should have been refused has no error to read, so the row ends here with
      // the failure already recorded.
      if (profile) continue;
      EXPECT_EQ(profile.error(), invalid_error_response()) << r.covers;
      continue;
    }
    EXPECT_TRUE(profile) << r.covers;
    if (!profile) continue;
    // dump writes object keys in sorted order, so the expected texts are sorted too, whatever the
    // order of the input.
    EXPECT_EQ(profile->dump(), r.out) << r.covers;
  }
}

// There are three outcomes: neither field set is a success that holds nothing, an attempt alone is
// an error, and a session is returned even while an attempt is pending.
TEST(SessionRules, SessionForMe) {
  AuthState state;
  auto none = session_for_me(state);
  ASSERT_TRUE(none);
  // The outer result is a success and the inner value is empty, so callers have to test both
  // levels before using the session.
  EXPECT_FALSE(*none);
  state.attempt = AuthAttempt{"s", "v", {}};
  EXPECT_EQ(session_for_me(state).error(), not_authenticated()) << "only an attempt";
  state.session = Session{"t", nlohmann::json::object(), StoredSessionKind::password};
  auto both = session_for_me(state);
  ASSERT_TRUE(both && *both) << "a session wins over an attempt";
  EXPECT_EQ((*both)->access_token, "t");
}

TEST(SessionRules, LogoutClearResult) {
  AuthState state;
  state.set_authenticated(StoredSessionKind::password, "t", nlohmann::json::object({{"id", 1}, {"username", "a"}}));
  // The store's own text goes in here but does not show up in the error expected below, which has
  // a fixed message.
  const auto failed = apply_logout_clear_result(state, std::unexpected(std::string("D-Bus said no")));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().into(),
            R"({"code":"credential_store_unavailable","fields":[],"message":"Could not clear the saved session from the OS credential store. You remain signed in.","status":500})");
  EXPECT_EQ(state.snapshot().phase, "authenticated") << "a failed deletion keeps the user signed in";
  // The empty braces stand for a deletion that succeeded; only then does the state move to signed
  // out.
  EXPECT_TRUE(apply_logout_clear_result(state, {}));
  EXPECT_EQ(state.snapshot().phase, "signedOut");
}

// Of several fields that fail to read, the first in the record's order names the error.
TEST(TokenReaders, TheFirstFailingFieldNamesTheError) {
  // The message quotes the value and not the field's name, so the two fields hold different wrong
  // values: seeing `1` proves that access_token was reported and not refresh_token.
  auto native = NativeTokenResponse::read(R"({"access_token":1,"refresh_token":true})");
  ASSERT_FALSE(native);
  EXPECT_EQ(native.error(), "invalid type: integer `1`, expected a string");
  // The access token is good here, so the first failure is the second field: `2` is reported and
  // the false in token_type is not.
  auto oauth = OAuthTokenResponse::read(R"({"access_token":"a","refresh_token":2,"token_type":false})");
  ASSERT_FALSE(oauth);
  EXPECT_EQ(oauth.error(), "invalid type: integer `2`, expected a string");
  auto error = OAuthErrorResponse::read(R"({"error":3,"error_description":4})");
  ASSERT_FALSE(error);
  EXPECT_EQ(error.error(), "invalid type: integer `3`, expected a string");
}

} // namespace
} // namespace auth
