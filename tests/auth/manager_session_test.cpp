// Password sign-in, token acceptance, renewal and restore, and the session commands, against
// the fake account service and an in-memory credential store.
#include "auth/manager.hpp"

#include <gtest/gtest.h>

#include "test_support/manager_rig.hpp"

namespace auth {
namespace {

using namespace std::chrono_literals;
using ::test_support::MemoryCredentials;
using secret_store::StoredSessionKind;
using test_support::alice;
using test_support::alice_oauth_profile;
using test_support::alice_profile;
using test_support::api;
using test_support::Fault;
using test_support::ManagerRig;
using test_support::profile_text;
using test_support::snapshot_json;

// Both constants are compared as whole strings, so the key order and the exact wording matter.
// Status 0 marks a request that got no HTTP answer, unlike the 401 below, which asks for a new
// sign-in.
const std::string network = R"({"code":"network_error","fields":[],"message":"Could not reach Kelvara. Check your connection and try again.","status":0})";
const std::string signin_again = R"({"code":"not_authenticated","fields":[],"message":"Sign in to continue.","status":401})";

// One sign-in takes two requests: the login answer supplies the tokens, then the profile is
// fetched with the access token. The test checks both requests, the stored session and the event.
TEST(PasswordSignIn, SignsInStoresThePasswordSessionAndAnnouncesIt) {
  ManagerRig rig;
  LoginRequest request{"alice", "correct horse", {{"terms", "2024-01", "en"}, {"privacy", "2024-02", "ru"}}};
  auto profile = rig.run(rig.manager->login(rig.desktop(), request));
  EXPECT_EQ(profile_text(profile), alice_profile);
  EXPECT_EQ(rig.paths(), (std::vector<std::string>{"POST /api/v1/auth/token/login/", "GET /api/v1/auth/me/"}));
  auto requests = rig.service.requests();
  // The text is matched exactly, so the keys must go out in alphabetical order, inside each
  // document as well: the initializer gives slug, version, language, but the body carries slug,
  // language, version. The documents themselves keep the order of the request.
  EXPECT_EQ(requests[0].body,
            R"({"accepted_legal_documents":[{"document_slug":"terms","language":"en","version":"2024-01"},)"
            R"({"document_slug":"privacy","language":"ru","version":"2024-02"}],"password":"correct horse","username":"alice"})");
  // The login goes out without a bearer token, and the profile request carries the one just
  // issued. "Bearer " and "access-" are 7 characters each, hence the 14 compared; the rest of the
  // token is left open.
  EXPECT_EQ(requests[0].count("Authorization"), 0u);
  EXPECT_EQ(requests[1].header("Authorization")->substr(0, 14), "Bearer access-");
  ASSERT_TRUE(rig.stored());
  EXPECT_EQ(rig.stored()->kind, StoredSessionKind::password);
  EXPECT_FALSE(rig.service.is_revoked(rig.stored()->refresh_token));
  // Comparing the whole list pins the number of events too: a sign-in announces its final state
  // once, with no intermediate one.
  EXPECT_EQ(rig.events->payloads(), (std::vector<std::string>{snapshot_json("authenticated", alice_profile)}));
}

// Two spaces count as blank, and the request is refused before anything reaches the service, so
// the 400 here is made locally. The event goes out all the same, carrying the state that was
// already there.
TEST(PasswordSignIn, ABlankUsernameSendsNothingButStillAnnouncesTheUnchangedState) {
  ManagerRig rig;
  auto profile = rig.run(rig.manager->login(rig.desktop(), rig.login_request("  ")));
  EXPECT_EQ(profile_text(profile),
            R"(error {"code":"invalid_native_request","fields":[],"message":"Email or username is invalid.","status":400})");
  EXPECT_EQ(rig.service.request_count(), 0u);
  EXPECT_EQ(rig.events->payloads(), (std::vector<std::string>{snapshot_json("signedOut")}));
}

TEST(PasswordSignIn, WrongCredentialsAreTheServicesErrorAndStoreNothing) {
  ManagerRig rig;
  auto profile = rig.run(rig.manager->login(rig.desktop(), rig.login_request("alice", "wrong password")));
  EXPECT_EQ(profile_text(profile),
            R"(error {"code":"invalid_credentials","fields":[],"message":"Wrong email or password.","status":400})");
  EXPECT_EQ(rig.phase(), "signedOut");
  // Counting the writes is stricter than looking for a stored session: a write followed by an
  // erase would also leave the store empty.
  EXPECT_EQ(rig.memory->calls(MemoryCredentials::Call::write), 0);
  EXPECT_EQ(rig.events->payloads().size(), 1u);
}

// Blankness is tested, but nothing is trimmed: " alice " keeps its outer spaces and the password
// keeps its double one. With no documents accepted the key is still sent, as [] rather than left
// out.
TEST(PasswordSignIn, TextsGoOutByteForByteAndAnEmptyConsentListAsAnEmptyArray) {
  ManagerRig rig;
  (void)rig.run(rig.manager->login(rig.desktop(), rig.login_request(" alice ", "pw  with spaces")));
  EXPECT_EQ(rig.service.requests().at(0).body,
            R"({"accepted_legal_documents":[],"password":"pw  with spaces","username":" alice "})");
}

// What acceptance leaves behind, for each way it can end.
struct AcceptCase {
  // Printed through PrintTo when a row fails; the test names themselves carry only the row's
  // index.
  const char* covers;
  // An empty path means that no fault is installed, and the fault field is then ignored.
  std::string path;
  Fault fault;
  // Independent of the path: the service can answer normally while the credential store refuses
  // the write.
  bool store_fails;
  std::string want;        // profile_text
  std::string want_phase;
  bool want_stored;        // a session is in the store afterwards
};
void PrintTo(const AcceptCase& c, std::ostream* out) { *out << c.covers; }

class TokenAcceptance : public ::testing::TestWithParam<AcceptCase> {};

// The result, the phase and the store are checked separately because they don't move together: a
// failed sign-in can end signed out and still leave a session in the store.
TEST_P(TokenAcceptance, EndsAsTheTableSays) {
  ManagerRig rig;
  const auto& c = GetParam();
  if (!c.path.empty()) rig.service.set_fault(c.path, c.fault);
  if (c.store_fails) rig.memory->fail(MemoryCredentials::Call::write, {secret_store::CredentialError::Kind::failed, "locked"});
  auto profile = rig.sign_in();
  EXPECT_EQ(profile_text(profile), c.want);
  EXPECT_EQ(rig.phase(), c.want_phase);
  EXPECT_EQ(rig.stored().has_value(), c.want_stored);
}

// The rows show the order of the steps. The session is written before the profile is fetched, so a
// profile that hangs or lacks a username leaves it stored, while a 401 on the profile leaves the
// store empty. A malformed refresh token fails before anything is kept. The generated names use
// the index because GoogleTest allows no spaces in them, which rules out the text in covers.
INSTANTIATE_TEST_SUITE_P(
    Table, TokenAcceptance,
    ::testing::Values(
        AcceptCase{"accepted", "", {}, false, alice_profile, "authenticated", true},
        AcceptCase{"a refresh token with a leading space", api("auth/token/login/"),
                   Fault::answer(200, R"({"access_token":"a","refresh_token":" r"})"), false,
                   R"(error {"code":"invalid_error_response","fields":[],"message":"Kelvara returned an invalid authentication response.","status":502})",
                   "signedOut", false},
        AcceptCase{"the store refuses the write", "", {}, true,
                   R"(error {"code":"credential_store_unavailable","fields":[],"message":"The renewed session could not be stored securely.","status":500})",
                   "signedOut", false},
        AcceptCase{"the profile answers 401", api("auth/me/"),
                   Fault::answer(401, R"({"error":{"code":"token_not_valid","message":"Expired."}})"), false,
                   "error " + signin_again, "signedOut", false},
        AcceptCase{"the profile never comes: signed out, the new session kept", api("auth/me/"), Fault::hang(), false,
                   "error " + network, "signedOut", true},
        AcceptCase{"a profile without a username", api("auth/me/"), Fault::answer(200, R"({"id":7})"), false,
                   R"(error {"code":"invalid_error_response","fields":[],"message":"Kelvara returned an invalid authentication response.","status":502})",
                   "signedOut", true}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

// The renewal of a stored session by `auth_refresh`: revoked, kept, or renewed.
struct RenewCase {
  const char* covers;
  // Decides which kind of token the service grants for the row, and must agree with path: password
  // sessions renew at auth/token/refresh/, OAuth ones at auth/oauth2/token/. With a mismatch the
  // fault would never be hit.
  StoredSessionKind kind;
  std::string path;
  Fault fault;
  bool want_revoked; // the store emptied and signed out
  // For a revoked session this is not_authenticated, whatever code the service sent. For a kept
  // one it is the service's own code, or a local one such as http_error when the body holds none.
  std::string want_code;
};
void PrintTo(const RenewCase& c, std::ostream* out) { *out << c.covers; }

class Renewal : public ::testing::TestWithParam<RenewCase> {};

// The session is put straight into the store without a sign-in, so the renewal has nothing but the
// stored token to work from. Each row is a failure; what differs is whether that token survives
// it.
TEST_P(Renewal, FollowsTheRevokedRule) {
  ManagerRig rig;
  const auto& c = GetParam();
  auto refresh = c.kind == StoredSessionKind::password ? rig.service.grant_password_session("alice")
                                                       : rig.service.grant_oauth_session("alice");
  rig.save(c.kind, refresh);
  rig.service.set_fault(c.path, c.fault);
  auto profile = rig.run(rig.manager->refresh(rig.desktop()));
  ASSERT_FALSE(profile);
  EXPECT_EQ(profile.error().code, c.want_code);
  if (c.want_revoked) {
    // The whole error is compared, which shows that the service's message, such as "Old.", is
    // replaced by the general one.
    EXPECT_EQ(profile.error().into(), signin_again);
    EXPECT_FALSE(rig.stored());
  } else {
    ASSERT_TRUE(rig.stored());
    // Kept means the very same token, so that a later attempt can still use it.
    EXPECT_EQ(rig.stored()->refresh_token, refresh);
  }
  // Holds for kept sessions too: a token in the store doesn't by itself make the state
  // authenticated.
  EXPECT_EQ(rig.phase(), "signedOut");
}

// A 401 revokes whatever its code is, but a 400 does so only for a recognised code, compared
// case-sensitively: invalid_grant empties the store, Invalid_Grant does not. Server errors,
// silence and a malformed 200 say nothing certain about the old token, so it stays. The OAuth
// endpoint gives its error as a plain string, the password endpoint as an object with code and
// message.
INSTANTIATE_TEST_SUITE_P(
    Table, Renewal,
    ::testing::Values(
        RenewCase{"400 invalid_grant at the token endpoint", StoredSessionKind::o_auth2, api("auth/oauth2/token/"),
                  Fault::answer(400, R"({"error":"invalid_grant"})"), true, "not_authenticated"},
        RenewCase{"401 with a code nobody knows", StoredSessionKind::password, api("auth/token/refresh/"),
                  Fault::answer(401, R"({"error":{"code":"whatever","message":"No."}})"), true, "not_authenticated"},
        RenewCase{"400 refresh_token_expired", StoredSessionKind::password, api("auth/token/refresh/"),
                  Fault::answer(400, R"({"error":{"code":"refresh_token_expired","message":"Old."}})"), true,
                  "not_authenticated"},
        RenewCase{"the codes are case-sensitive", StoredSessionKind::o_auth2, api("auth/oauth2/token/"),
                  Fault::answer(400, R"({"error":"Invalid_Grant"})"), false, "Invalid_Grant"},
        RenewCase{"503: kept", StoredSessionKind::password, api("auth/token/refresh/"),
                  Fault::answer(503, "down"), false, "http_error"},
        RenewCase{"unreachable: kept", StoredSessionKind::password, api("auth/token/refresh/"), Fault::hang(), false,
                  "network_error"},
        RenewCase{"a new token with a leading space: kept", StoredSessionKind::password, api("auth/token/refresh/"),
                  Fault::answer(200, R"({"access_token":"a","refresh_token":" b"})"), false, "invalid_error_response"}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

// The two renewals run one after the other in the same rig, with the second save replacing the
// first session. The stored kind picks both the token endpoint and the profile endpoint, which is
// why the expected profiles differ.
TEST(Renewal, TheKindSelectsTheRequests) {
  ManagerRig rig;
  rig.save(StoredSessionKind::password, rig.service.grant_password_session("alice"));
  EXPECT_EQ(profile_text(rig.run(rig.manager->refresh(rig.desktop()))), alice_profile);
  rig.save(StoredSessionKind::o_auth2, rig.service.grant_oauth_session("alice"));
  EXPECT_EQ(profile_text(rig.run(rig.manager->refresh(rig.desktop()))), alice_oauth_profile);
  EXPECT_EQ(rig.paths(), (std::vector<std::string>{"POST /api/v1/auth/token/refresh/", "GET /api/v1/auth/me/",
                                                   "POST /api/v1/auth/oauth2/token/", "GET /api/v1/auth/oauth2/userinfo/"}));
  auto requests = rig.service.requests();
  // Password renewal sends JSON; the 18 characters compared are {"refresh_token":" up to the
  // opening quote of the value. OAuth renewal sends a form body, where + stands for a space
  // between scopes. Only the fixed parts are matched, since the token varies.
  EXPECT_EQ(requests[0].body.substr(0, 18), R"({"refresh_token":")");
  EXPECT_TRUE(requests[2].body.starts_with("grant_type=refresh_token&client_id=kelvara-tolkaro&refresh_token=oauth-refresh-"));
  EXPECT_TRUE(requests[2].body.ends_with("&scope=openid+profile+email+offline_access"));
  // Renewing must write the session back under its own kind, or the next renewal would go to the
  // wrong endpoint.
  EXPECT_EQ(rig.stored()->kind, StoredSessionKind::o_auth2);
}

TEST(Renewal, RotationReplacesTheStoredTokenAndAReusedOneIsRevoked) {
  ManagerRig rig;
  const auto first = rig.service.grant_password_session("alice");
  rig.save(StoredSessionKind::password, first);
  ASSERT_TRUE(rig.run(rig.manager->refresh(rig.desktop())));
  // Without a changed token the save below would not be a reuse, and the rest of the test would
  // prove nothing.
  ASSERT_NE(rig.stored()->refresh_token, first);
  rig.save(StoredSessionKind::password, first); // an old copy: the service sees a reuse
  auto again = rig.run(rig.manager->refresh(rig.desktop()));
  EXPECT_EQ(profile_text(again), "error " + signin_again);
  EXPECT_FALSE(rig.stored());
}

// The same read failure has two outcomes. A refresh reports it and leaves the signed-in state
// alone, while a bootstrap turns it into the error phase. The refresh has to come first, because
// the bootstrap replaces the authenticated phase that it is checked against.
TEST(Renewal, AnUnreadableStoreKeepsTheStateOnRefreshButEndsTheRestore) {
  ManagerRig rig;
  ASSERT_TRUE(rig.sign_in());
  rig.memory->fail(MemoryCredentials::Call::read, {secret_store::CredentialError::Kind::failed, "locked"});
  const std::string read_failed =
      R"({"code":"credential_store_unavailable","fields":[],"message":"The saved session could not be read from the OS credential store.","status":500})";
  EXPECT_EQ(profile_text(rig.run(rig.manager->refresh(rig.desktop()))), "error " + read_failed);
  EXPECT_EQ(rig.phase(), "authenticated");
  // A bootstrap returns a snapshot rather than an error, so only the message of the failure
  // remains visible, without its code or status.
  auto snapshot = rig.run(rig.manager->bootstrap(rig.desktop()));
  EXPECT_EQ(snapshot.to_json(),
            snapshot_json("error", std::nullopt, "The saved session could not be read from the OS credential store."));
}

TEST(Bootstrap, NothingSavedIsSignedOutInTheAnswerAndTheEvent) {
  ManagerRig rig;
  auto snapshot = rig.run(rig.manager->bootstrap(rig.desktop()));
  // Written out in full rather than through snapshot_json, which pins the format itself: profile
  // and message are present as null, not omitted.
  EXPECT_EQ(snapshot.to_json(), R"({"phase":"signedOut","profile":null,"message":null})");
  EXPECT_EQ(rig.events->payloads(), (std::vector<std::string>{R"({"phase":"signedOut","profile":null,"message":null})"}));
  EXPECT_EQ(rig.service.request_count(), 0u);
}

TEST(Bootstrap, RestoresTheSavedSession) {
  ManagerRig rig;
  rig.save(StoredSessionKind::password, rig.service.grant_password_session("alice"));
  auto snapshot = rig.run(rig.manager->bootstrap(rig.desktop()));
  EXPECT_EQ(snapshot.to_json(), snapshot_json("authenticated", alice_profile));
}

// Bootstrap goes through the renewal endpoint even when a sign-in has just succeeded, so a hang
// there ends in the error phase instead of falling back on the session in memory. The stored
// session survives for another try.
TEST(Bootstrap, AServiceDownIsTheNetworkErrorEvenWithAValidSessionInMemory) {
  ManagerRig rig;
  ASSERT_TRUE(rig.sign_in());
  rig.service.set_fault(api("auth/token/refresh/"), Fault::hang());
  auto snapshot = rig.run(rig.manager->bootstrap(rig.desktop()));
  EXPECT_EQ(snapshot.to_json(),
            snapshot_json("error", std::nullopt, "Could not reach Kelvara. Check your connection and try again."));
  EXPECT_TRUE(rig.stored());
}

TEST(Bootstrap, TheStatusShowsBootstrappingWhileTheRestoreWaits) {
  ManagerRig rig;
  rig.save(StoredSessionKind::password, rig.service.grant_password_session("alice"));
  rig.service.set_fault(api("auth/token/refresh/"), Fault::held());
  // Spawned with a future instead of rig.run, because the test has to look at the phase while the
  // restore is still in progress.
  auto pending = boost::asio::co_spawn(rig.runtime.make_strand(), rig.manager->bootstrap(rig.desktop()),
                                       boost::asio::use_future);
  // Once the request has arrived, the restore is known to be waiting on the held answer. Reading
  // the phase earlier would race with its start.
  ASSERT_TRUE(rig.service.wait_requests(1, 5s));
  EXPECT_EQ(rig.phase(), "bootstrapping");
  rig.service.release_held();
  EXPECT_EQ(pending.get().phase, "authenticated");
}

// The profile request fails first, the stored refresh token buys a new access token, and the
// profile is asked for again; the caller sees only the success.
TEST(CurrentUser, AnExpiredAccessTokenRenewsThroughTheStoredSession) {
  ManagerRig rig;
  ASSERT_TRUE(rig.sign_in());
  rig.service.expire_access_tokens();
  // Drops the requests of the sign-in itself, so that the path list below holds only what me()
  // sent.
  rig.service.clear_requests();
  EXPECT_EQ(profile_text(rig.run(rig.manager->me(rig.desktop()))), alice_profile);
  EXPECT_EQ(rig.paths(), (std::vector<std::string>{"GET /api/v1/auth/me/", "POST /api/v1/auth/token/refresh/",
                                                   "GET /api/v1/auth/me/"}));
  EXPECT_EQ(rig.phase(), "authenticated");
}

// Unlike a hang during sign-in, which ends signed out, losing the network on a later profile
// request doesn't end an established session.
TEST(CurrentUser, TheNetworkDownIsStatusZeroAndStillSignedIn) {
  ManagerRig rig;
  ASSERT_TRUE(rig.sign_in());
  rig.service.set_fault(api("auth/me/"), Fault::hang());
  auto profile = rig.run(rig.manager->me(rig.desktop()));
  ASSERT_FALSE(profile);
  EXPECT_EQ(profile.error().status, 0);
  EXPECT_EQ(rig.phase(), "authenticated");
}

// me() answers with the ordinary sign-in error but leaves the pending sign-in in place: the last
// event still says authorizing.
TEST(CurrentUser, WhileABrowserSignInIsPendingIsNotAuthenticated) {
  ManagerRig rig;
  ASSERT_TRUE(rig.run(rig.manager->begin_oauth(rig.desktop(), OAuthProvider::google)));
  auto profile = rig.run(rig.manager->me(rig.desktop()));
  EXPECT_EQ(profile_text(profile), "error " + signin_again);
  EXPECT_EQ(rig.events->payloads().back(), snapshot_json("authorizing"));
}

TEST(CurrentUser, WithNothingAnywhereAsksToSignIn) {
  ManagerRig rig;
  EXPECT_EQ(profile_text(rig.run(rig.manager->me(rig.desktop()))), "error " + signin_again);
  EXPECT_EQ(rig.events->payloads(), (std::vector<std::string>{snapshot_json("signedOut")}));
}

// Operations that change the session take turns. The first sign-in is parked at its profile
// request, so the second is started while the first is unfinished.
TEST(OperationLock, TwoSignInsRunInOrderAndTheSecondSessionWins) {
  ManagerRig rig;
  rig.service.add_user({8, "bob", "bob password", "bob@example.com"});
  rig.service.set_fault(api("auth/me/"), Fault::held());
  auto first = boost::asio::co_spawn(rig.runtime.make_strand(), rig.manager->login(rig.desktop(), rig.login_request()),
                                     boost::asio::use_future);
  // Two requests mean that the first login has its tokens and is now held at the profile, the
  // point where an overlap would show.
  ASSERT_TRUE(rig.service.wait_requests(2, 5s));
  auto second = boost::asio::co_spawn(rig.runtime.make_strand(),
                                      rig.manager->login(rig.desktop(), rig.login_request("bob", "bob password")),
                                      boost::asio::use_future);
  EXPECT_EQ(rig.service.request_count(), 2u) << "the second sign-in waits for the first";
  rig.service.release_held();
  EXPECT_TRUE(first.get());
  EXPECT_TRUE(second.get());
  // The later sign-in replaces the earlier one's profile, although both calls succeed.
  EXPECT_EQ(rig.manager->snapshot().profile->value().at("username"), "bob");
  auto paths = rig.paths();
  // Sign-ins that overlapped would put the two POSTs next to each other; here each login is
  // followed by its own profile request.
  EXPECT_EQ(paths, (std::vector<std::string>{"POST /api/v1/auth/token/login/", "GET /api/v1/auth/me/",
                                             "POST /api/v1/auth/token/login/", "GET /api/v1/auth/me/"}));
}

// snapshot() doesn't queue behind the running operation, so it returns while the login is stuck,
// and shows the phase from before it: signedOut, as nothing has been accepted yet.
TEST(OperationLock, TheStatusAnswersAtOnceWhileARequestHangs) {
  ManagerRig rig;
  rig.service.set_fault(api("auth/token/login/"), Fault::hang());
  auto pending = boost::asio::co_spawn(rig.runtime.make_strand(), rig.manager->login(rig.desktop(), rig.login_request()),
                                       boost::asio::use_future);
  ASSERT_TRUE(rig.service.wait_requests(1, 5s));
  EXPECT_EQ(rig.manager->snapshot().to_json(), snapshot_json("signedOut"));
  // The hanging login ends as a failure. Waiting for it here also keeps the rig alive until the
  // coroutine that uses it has finished.
  EXPECT_FALSE(pending.get());
}

} // namespace
} // namespace auth
