/*
 * Checks how the four fields of an AuthState reduce to a single phase, and how the resulting
 * snapshot is written as JSON. Some tests set the fields directly, to reach combinations that
 * set_authenticated, fail and set_signed_out do not leave behind. Others call those writers in
 * turn and look at what each one clears. A snapshot has to hold its own data, since the state goes
 * on changing after it is taken.
 */
#include "auth/state.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "test_support/auth_fakes.hpp"

namespace auth {
namespace {

// The keys are out of order at both levels ("username" before "email", "z" before "a"), which
// gives the sorted-output row below something to prove.
const nlohmann::json profile = nlohmann::json::parse(R"({"username":"ann","id":7,"email":"a@b.c","nested":{"z":1,"a":2}})");

TEST(AuthSnapshot, PhasePrecedenceOverEveryCombination) {
  // Each of the 16 combinations of the four fields; the first matching line of the rule decides.
  for (int mask = 0; mask < 16; ++mask) {
    AuthState state;
    state.bootstrapping = mask & 1;
    if (mask & 2) state.session = Session{"token", profile, StoredSessionKind::password};
    if (mask & 4) state.attempt = AuthAttempt{"state", "verifier", {}};
    if (mask & 8) state.last_error = "Broken.";
    // The order of these conditions is the precedence rule: mask 12 sets an attempt and an error
    // and must give "authorizing".
    const char* expected = (mask & 1) ? "bootstrapping" : (mask & 2) ? "authenticated" : (mask & 4) ? "authorizing"
                         : (mask & 8) ? "error" : "signedOut";
    const AuthSnapshot snap = state.snapshot();
    EXPECT_EQ(snap.phase, expected) << "mask " << mask;
    // A stored session alone is not enough: mask 3 has one but is still bootstrapping, so the
    // profile must stay out of the snapshot.
    EXPECT_EQ(snap.profile.has_value(), snap.phase == "authenticated") << "mask " << mask;
    EXPECT_EQ(snap.message.has_value(), snap.phase == "error") << "mask " << mask;
  }
}

TEST(AuthSnapshot, JsonOfEachPhase) {
  struct Row { const char* covers; AuthSnapshot snapshot; const char* json; };
  const Row rows[] = {
      {"signed out", {"signedOut", std::nullopt, std::nullopt}, R"({"phase":"signedOut","profile":null,"message":null})"},
      {"bootstrapping", {"bootstrapping", std::nullopt, std::nullopt}, R"({"phase":"bootstrapping","profile":null,"message":null})"},
      {"authorizing", {"authorizing", std::nullopt, std::nullopt}, R"({"phase":"authorizing","profile":null,"message":null})"},
      {"error with message", {"error", std::nullopt, "Nope."}, R"({"phase":"error","profile":null,"message":"Nope."})"},
      {"profile keys sorted at every level", {"authenticated", profile, std::nullopt},
       R"({"phase":"authenticated","profile":{"email":"a@b.c","id":7,"nested":{"a":2,"z":1},"username":"ann"},"message":null})"},
  };
  // Comparing text pins the member order phase, profile, message, which is not the alphabetical
  // order used inside the profile.
  for (const auto& r : rows) EXPECT_EQ(r.snapshot.to_json(), r.json) << r.covers;
}

TEST(AuthState, FailWithEmptyTextGivesAnEmptyMessage) {
  AuthState state;
  state.fail("");
  // An empty text still counts as an error: the message is "" and not null, and the phase does not
  // drop to "signedOut".
  EXPECT_EQ(state.snapshot().to_json(), R"({"phase":"error","profile":null,"message":""})");
}

TEST(AuthState, WritersFollowTheTransitionTable) {
  AuthState state;
  state.attempt = AuthAttempt{"s", "v", {}};
  state.last_error = "old";
  state.bootstrapping = true;
  state.set_authenticated(StoredSessionKind::password, "t1", profile);
  EXPECT_FALSE(state.attempt || state.last_error || state.bootstrapping);
  state.set_authenticated(StoredSessionKind::o_auth2, "t2", nlohmann::json::object({{"id", "x"}}));
  ASSERT_TRUE(state.session);
  EXPECT_EQ(*state.session, (Session{"t2", nlohmann::json::object({{"id", "x"}}), StoredSessionKind::o_auth2}))
      << "a second sign-in replaces token, profile and kind";
  state.fail("Broken.");
  EXPECT_FALSE(state.session || state.attempt || state.bootstrapping);
  EXPECT_EQ(state.last_error, "Broken.");
  state.set_signed_out();
  EXPECT_EQ(state.snapshot().phase, "signedOut");
  EXPECT_FALSE(state.last_error);
}

TEST(AuthState, ATakenSnapshotIsUnaffectedByLaterWrites) {
  AuthState state;
  state.set_authenticated(StoredSessionKind::password, "t", profile);
  const AuthSnapshot taken = state.snapshot();
  // The live profile is edited in place before fail drops the session, so a snapshot that shared
  // its data would show "changed".
  state.session->profile.value()["username"] = "changed";
  state.fail("later");
  EXPECT_EQ(taken.profile->value().at("username"), "ann");
  EXPECT_EQ(taken.phase, "authenticated");
}

} // namespace
} // namespace auth
