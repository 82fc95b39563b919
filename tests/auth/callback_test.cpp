/*
 * Tests the two steps an OAuth callback goes through. parse_callback turns the URL into a code
 * with its state, a denial with its state, or an error carrying a fixed message.
 * take_callback_attempt then matches that state against the pending attempt in AuthState and
 * consumes it, within a time limit. Both are called directly, and the clock is passed in, so no
 * test waits for real time to pass.
 */
#include "auth/callback.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "test_support/auth_fakes.hpp"

namespace auth {
namespace {

const std::string cb = "com.kelvara.tolkaro://oauth/callback";
// Exactly the shortest state that is accepted: the refusal rows drop one byte from it to get a
// state that is too short.
const std::string state = "abcdefghijklmnop"; // 16 bytes

using Code = ParsedCallback::Code;
using Denied = ParsedCallback::Denied;

TEST(ParseCallback, Accepted) {
  struct Row { const char* covers; std::string url; ParsedCallback want; };
  // Keys are decoded before they are matched, so %63ode is read as code. In values both %20 and
  // the plus sign become a blank, which turns a%20b+c into "a b c". A denial keeps only the state;
  // the error and its description are dropped.
  const Row rows[] = {
      {"code and state, decoded", cb + "?code=a%20b+c&state=" + state, {Code{"a b c", state}}},
      {"state first", cb + "?state=" + state + "&code=x", {Code{"x", state}}},
      {"an escaped key spelling counts", cb + "?%63ode=x&st%61te=" + state, {Code{"x", state}}},
      {"the scheme in capitals", "COM.KELVARA.TOLKARO://oauth/callback?code=x&state=" + state, {Code{"x", state}}},
      {"a code of 4096 bytes", cb + "?code=" + std::string(4096, 'c') + "&state=" + state, {Code{std::string(4096, 'c'), state}}},
      {"denied with a description", cb + "?state=" + state + "&error=access_denied&error_description=No+thanks", {Denied{state}}},
      {"denied without a description", cb + "?error=access_denied&state=" + state, {Denied{state}}},
      {"empty pieces are skipped", cb + "?&code=x&&state=" + state + "&", {Code{"x", state}}},
  };
  for (const auto& r : rows) {
    const auto parsed = parse_callback(r.url);
    EXPECT_TRUE(parsed) << r.covers << ": " << parsed.error().message;
    // Moves on without dereferencing an error, so the remaining rows still run.
    if (!parsed) continue;
    EXPECT_EQ(*parsed, r.want) << r.covers;
  }
}

TEST(ParseCallback, Refused) {
  // 8192 bytes in all, the padding in an error description (which has no limit of its own).
  const std::string head = cb + "?state=" + state + "&error=e&error_description=";
  const std::string tail = "d";
  // The filler makes up the difference: the head is 86 bytes and the tail 1, so 8105 bytes of
  // padding give 8192.
  const std::string exactly = head + std::string(8192 - head.size() - tail.size(), 'c') + tail;
  ASSERT_EQ(exactly.size(), 8192u);
  struct Row { const char* covers; std::string url; std::string_view message; };
  // Where a URL has several faults, the message shows which check comes first. A fragment is
  // reported even for an unregistered address. Parameters are read from left to right and the
  // first offender decides: foo before the second code is an unexpected parameter, after it a
  // duplicate. What remains must be a state with either a non-empty code of at most 4096 bytes or
  // a non-empty error, not both; a description may only go with an error.
  const Row rows[] = {
      {"8193 bytes", exactly + "d", msg::callback_too_long},
      {"not a URL", "oauth/callback?code=x", msg::callback_invalid},
      {"not UTF-8", cb + "?code=\xff&state=" + state, msg::callback_invalid},
      {"a fragment", cb + "?code=x&state=" + state + "#f", msg::callback_fragment},
      {"an empty fragment", cb + "?code=x&state=" + state + "#", msg::callback_fragment},
      {"a fragment before anything else is checked", "x://y/z#", msg::callback_fragment},
      {"a final slash", cb + "/?code=x&state=" + state, msg::callback_not_registered},
      {"a host in capitals keeps its case", "com.kelvara.tolkaro://OAUTH/callback?code=x&state=" + state, msg::callback_not_registered},
      {"another host", "com.kelvara.tolkaro://oauth2/callback?code=x&state=" + state, msg::callback_not_registered},
      {"another scheme", "https://oauth/callback?code=x&state=" + state, msg::callback_not_registered},
      {"a port", "com.kelvara.tolkaro://oauth:1/callback?code=x&state=" + state, msg::callback_not_registered},
      {"an unknown key", cb + "?code=x&state=" + state + "&extra=1", msg::callback_unexpected_parameter},
      {"two codes", cb + "?code=x&code=y&state=" + state, msg::callback_duplicate_parameter},
      {"an unknown key before a duplicate", cb + "?foo=1&code=x&code=y&state=" + state, msg::callback_unexpected_parameter},
      {"a duplicate before an unknown key", cb + "?code=x&code=y&foo=1&state=" + state, msg::callback_duplicate_parameter},
      {"no query", cb, msg::callback_state_missing},
      {"a bare ?", cb + "?", msg::callback_state_missing},
      {"no state", cb + "?code=x", msg::callback_state_missing},
      {"a state of 15 bytes", cb + "?code=x&state=" + state.substr(1), msg::oauth_state_invalid},
      {"a state with a plus sign (decoded: a blank)", cb + "?code=x&state=" + state + "+", msg::oauth_state_invalid},
      {"a state with %2B", cb + "?code=x&state=" + state + "%2B", msg::oauth_state_invalid},
      {"code, state and error_description", cb + "?code=x&state=" + state + "&error_description=d", msg::callback_parameters_invalid},
      {"code and error", cb + "?code=x&state=" + state + "&error=e", msg::callback_parameters_invalid},
      {"an empty code", cb + "?code=&state=" + state, msg::callback_parameters_invalid},
      {"a code of 4097 bytes", cb + "?code=" + std::string(4097, 'c') + "&state=" + state, msg::callback_parameters_invalid},
      {"a state alone", cb + "?state=" + state, msg::callback_parameters_invalid},
      {"an empty error", cb + "?state=" + state + "&error=", msg::callback_parameters_invalid},
      {"only a description", cb + "?state=" + state + "&error_description=d", msg::callback_parameters_invalid},
  };
  // Shows that the first row is refused for its length alone, as the same URL one byte shorter is
  // accepted.
  ASSERT_TRUE(parse_callback(exactly)) << "8192 bytes are parsed";
  for (const auto& r : rows) {
    const auto parsed = parse_callback(r.url);
    EXPECT_FALSE(parsed) << r.covers;
    if (parsed) continue;
    // Compares the whole error, so the code and status are checked along with the message.
    EXPECT_EQ(parsed.error(), invalid_native_request(r.message)) << r.covers;
  }
}

TEST(TakeCallbackAttempt, LifetimeWithAnInjectedClock) {
  using Kind = CallbackAttemptResult::Kind;
  using std::chrono::seconds;
  struct Row { const char* covers; seconds after; Kind want; };
  const Row rows[] = {
      {"599 s", seconds(599), Kind::Taken},
      {"exactly 600 s is still in time", seconds(600), Kind::Taken},
      {"601 s", seconds(601), Kind::Expired},
  };
  for (const auto& r : rows) {
    // A new clock and state for each row, because taking an attempt removes it.
    test_support::ManualClock clock;
    AuthState auth;
    // Stamped with the current time; the age is the difference from the time passed to
    // take_callback_attempt after the clock has moved on. The limit is inclusive: 600 s is taken
    // and 601 s is expired.
    auth.attempt = AuthAttempt{state, "verifier", clock.now()};
    auth.session = Session{"t", nlohmann::json::object(), StoredSessionKind::password};
    auth.last_error = "old";
    clock.advance(r.after);
    const auto result = take_callback_attempt(auth, state, clock.now());
    EXPECT_EQ(result.kind, r.want) << r.covers;
    // The attempt is gone in both outcomes, so an expired one cannot be tried again.
    EXPECT_FALSE(auth.attempt) << r.covers;
    if (r.want == Kind::Taken) {
      EXPECT_TRUE(result.attempt) << r.covers;
      if (!result.attempt) continue;
      EXPECT_EQ(result.attempt->code_verifier, "verifier") << r.covers;
      EXPECT_TRUE(auth.session && auth.last_error == "old") << r.covers << ": the rest is left";
    } else {
      // Expiry replaces the old message and reports the error phase with a null profile, although
      // a session was set above.
      EXPECT_EQ(auth.snapshot().to_json(),
                R"({"phase":"error","profile":null,"message":"Authorization session expired. Try again."})")
          << r.covers;
    }
  }
}

// The misses all run against the same pending attempt, and the clock stands still, so expiry plays
// no part. A wrong state must not use the attempt up, or a stray callback would cancel a sign-in
// that is still under way.
TEST(TakeCallbackAttempt, NoMatchChangesNothingAndATakenAttemptIsUsedOnce) {
  using Kind = CallbackAttemptResult::Kind;
  test_support::ManualClock clock;
  AuthState auth;
  EXPECT_EQ(take_callback_attempt(auth, state, clock.now()).kind, Kind::NoMatch) << "no attempt";
  auth.attempt = AuthAttempt{state, "v", clock.now()};
  EXPECT_EQ(take_callback_attempt(auth, state + "x", clock.now()).kind, Kind::NoMatch) << "a longer state";
  EXPECT_EQ(take_callback_attempt(auth, "ABCDEFGHIJKLMNOP", clock.now()).kind, Kind::NoMatch) << "another state";
  EXPECT_EQ(take_callback_attempt(auth, state.substr(0, state.size() - 1), clock.now()).kind, Kind::NoMatch)
      << "a shorter state";
  std::string last_differs = state;
  // Changes only the final byte, here p to A, to show that the comparison reaches the end. The
  // condition keeps the byte different even if the constant is changed to end in A.
  last_differs.back() = last_differs.back() == 'A' ? 'B' : 'A';
  EXPECT_EQ(take_callback_attempt(auth, last_differs, clock.now()).kind, Kind::NoMatch) << "the last byte differs";
  EXPECT_EQ(take_callback_attempt(auth, "", clock.now()).kind, Kind::NoMatch) << "an empty state";
  EXPECT_TRUE(auth.attempt) << "still pending";
  EXPECT_EQ(take_callback_attempt(auth, state, clock.now()).kind, Kind::Taken);
  // The same state no longer matches once the attempt has been taken, so a repeated callback
  // cannot use it twice.
  EXPECT_EQ(take_callback_attempt(auth, state, clock.now()).kind, Kind::NoMatch) << "a second callback";
}

} // namespace
} // namespace auth
