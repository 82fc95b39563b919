// Logout, browser sign-in and its callback, the state-free commands (methods, legal documents,
// password reset), and requests whose kept-alive connection dies, against the fake account
// service.
#include "auth/manager.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <functional>

#include "auth/oauth_url.hpp"
#include "test_support/manager_rig.hpp"

namespace auth {
namespace {

using namespace std::chrono_literals;
using ::test_support::MemoryCredentials;
using secret_store::StoredSessionKind;
using test_support::alice_oauth_profile;
using test_support::alice_profile;
using test_support::api;
using test_support::Fault;
using test_support::FakeAccountOptions;
using test_support::ManagerRig;
using test_support::profile_text;
using test_support::snapshot_json;

// Returns the first value under the key, already decoded. A missing query and a missing key both
// give an empty text, so the mistake shows in the caller's comparison and not here.
std::string query_value(const common::Url& url, std::string_view key) {
  for (auto& [k, v] : common::form_urldecode(url.query.value_or("")))
    if (k == key) return v;
  return {};
}

// The authorize request the login page was asked to continue with.
common::Url authorize_request(const std::string& opened) {
  // The login address carries the authorize address in its next parameter, which is resolved
  // against the login address in case it is relative. Both results are dereferenced at once, so
  // opened must be a URL the manager gave to the opener.
  auto login = *common::parse_url(opened);
  return *common::parse_url(query_value(login, "next"), &login);
}

// Plays the redirect that ends a granted sign-in. Both values go in as they are, so they must not
// need percent-encoding.
std::string callback_for(const std::string& code, const std::string& state) {
  return std::string(OAUTH_REDIRECT_URI) + "?code=" + code + "&state=" + state;
}

// ---- Logout ----

struct LogoutCase {
  const char* covers;
  // The kind of session put into the store before the logout, in place of one a sign-in may have
  // left there; nullopt adds nothing.
  std::optional<StoredSessionKind> stored;
  bool signed_in_by_password; // a password session in memory
  // Method and target joined by a blank; nullopt means that no request at all may be sent.
  std::optional<std::string> want_request;
  bool want_bearer;
};
// GoogleTest finds this by argument-dependent lookup and prints the text for a failed case, whose
// generated name is just case0, case1 and so on.
void PrintTo(const LogoutCase& c, std::ostream* out) { *out << c.covers; }

// Serves TEST_P alone. The TEST cases below that also name Logout derive from testing::Test, and
// the table runs as Table/Logout, so the names do not collide.
class Logout : public ::testing::TestWithParam<LogoutCase> {};

// The session in memory and the one in the store are set up separately so that they can disagree.
// The stored kind picks the endpoint: a stored OAuth session is revoked as such even with a
// password session in memory. What is in memory matters just for the bearer, which goes with a
// password logout after a sign-in here.
TEST_P(Logout, TellsTheServiceAsTheStoredKindSays) {
  ManagerRig rig;
  const auto& c = GetParam();
  std::string refresh;
  if (c.signed_in_by_password) {
    ASSERT_TRUE(rig.sign_in());
    // Signing in stores a token of its own, which stays the expected one unless the case puts
    // another session in its place.
    refresh = rig.stored()->refresh_token;
  }
  if (c.stored) {
    // The service grants the token itself, so that it can say afterwards whether that token was
    // revoked.
    refresh = *c.stored == StoredSessionKind::password ? rig.service.grant_password_session("alice")
                                                       : rig.service.grant_oauth_session("alice");
    rig.save(*c.stored, refresh);
  }
  // Forgets the sign-in's requests, so that the count below is the logout's alone.
  rig.service.clear_requests();

  auto done = rig.run(rig.manager->logout(rig.desktop(), rig.live));
  EXPECT_TRUE(done) << done.error().into();
  // Called once in each case, even when there is nothing to revoke.
  EXPECT_EQ(rig.live->calls, 1);
  EXPECT_EQ(rig.phase(), "signedOut");
  EXPECT_FALSE(rig.memory->peek(secret_store::session_account));
  auto requests = rig.service.requests();
  if (!c.want_request) {
    EXPECT_TRUE(requests.empty());
    return;
  }
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method + " " + requests[0].target, *c.want_request);
  EXPECT_EQ(requests[0].count("Authorization"), c.want_bearer ? 1u : 0u);
  EXPECT_TRUE(rig.service.is_revoked(refresh));
  // The OAuth endpoint takes a form and the password endpoint JSON. Either way the token is the
  // one from the store, not the one the sign-in obtained.
  if (requests[0].path() == api("auth/oauth2/revoke/"))
    EXPECT_EQ(requests[0].body, "client_id=kelvara-tolkaro&token=" + refresh + "&token_type_hint=refresh_token");
  else
    EXPECT_EQ(requests[0].body, R"({"refresh_token":")" + refresh + "\"}");
}

INSTANTIATE_TEST_SUITE_P(
    Table, Logout,
    ::testing::Values(
        LogoutCase{"an OAuth session is revoked without a bearer", StoredSessionKind::o_auth2, false,
                   "POST /api/v1/auth/oauth2/revoke/", false},
        LogoutCase{"an OAuth session stored under a password one in memory", StoredSessionKind::o_auth2, true,
                   "POST /api/v1/auth/oauth2/revoke/", false},
        LogoutCase{"a password session signed in here carries the bearer", StoredSessionKind::password, true,
                   "POST /api/v1/auth/token/logout/", true},
        LogoutCase{"a password session with nothing in memory has no bearer", StoredSessionKind::password, false,
                   "POST /api/v1/auth/token/logout/", false},
        LogoutCase{"nothing stored sends nothing", std::nullopt, false, std::nullopt, false}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

// With the read given up there is no token to revoke, so no request goes out, and the sign-out
// rests on the removal alone. The delay is set after the sign-in so that it does not slow that
// down too.
TEST(Logout, AStoreReadThatTimesOutSendsNothingButStillSignsOut) {
  ManagerRig rig(secret_store::Timings{300ms});
  ASSERT_TRUE(rig.sign_in());
  rig.service.clear_requests();
  rig.memory->set_delay(600ms); // past the 300 ms read time-out; the removal waits it out
  auto done = rig.run(rig.manager->logout(rig.desktop(), rig.live));
  EXPECT_TRUE(done);
  EXPECT_EQ(rig.service.request_count(), 0u);
  EXPECT_FALSE(rig.memory->peek(secret_store::session_account));
  EXPECT_EQ(rig.phase(), "signedOut");
}

// The removal decides the outcome: a session still in the store could be restored at the next
// start, so the manager reports the failure and does not claim a sign-out. The last event shows
// the page the same signed-in profile as before.
TEST(Logout, AStoreThatRefusesTheRemovalKeepsTheUserSignedIn) {
  ManagerRig rig;
  ASSERT_TRUE(rig.sign_in());
  rig.memory->fail(MemoryCredentials::Call::remove, {secret_store::CredentialError::Kind::failed, "locked"});
  auto done = rig.run(rig.manager->logout(rig.desktop(), rig.live));
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().into(),
            R"({"code":"credential_store_unavailable","fields":[],"message":"Could not clear the saved session from the OS credential store. You remain signed in.","status":500})");
  EXPECT_EQ(rig.phase(), "authenticated");
  EXPECT_EQ(rig.live->calls, 1);
  EXPECT_EQ(rig.events->payloads().back(), snapshot_json("authenticated", alice_profile));
}

// Telling the service is best effort. A logout request that gets no answer neither fails the
// logout nor keeps the phase from changing.
TEST(Logout, AnUnreachableServiceStillSignsOut) {
  ManagerRig rig;
  ASSERT_TRUE(rig.sign_in());
  rig.service.set_fault(api("auth/token/logout/"), Fault::hang());
  EXPECT_TRUE(rig.run(rig.manager->logout(rig.desktop(), rig.live)));
  EXPECT_EQ(rig.phase(), "signedOut");
  EXPECT_EQ(rig.events->payloads().back(), snapshot_json("signedOut"));
}

// ---- Browser sign-in ----

TEST(BrowserSignIn, TheFullLoopSignsInWithAVerifierTheServiceChecks) {
  ManagerRig rig;
  auto begun = rig.run(rig.manager->begin_oauth(rig.desktop(), OAuthProvider::github));
  ASSERT_TRUE(begun) << begun.error().into();
  EXPECT_EQ(begun->to_json(), snapshot_json("authorizing"));
  ASSERT_EQ(rig.opener->opened().size(), 1u);
  auto authorize = authorize_request(rig.opener->opened()[0]);
  const auto state = query_value(authorize, "state");
  const auto challenge = query_value(authorize, "code_challenge");
  // 43 characters is the length of 32 bytes in base64url without padding: 256 bits at 6 per
  // character, rounded up. The challenge has it because S256 is a SHA-256 digest.
  EXPECT_EQ(state.size(), 43u);
  EXPECT_EQ(challenge.size(), 43u);
  EXPECT_EQ(query_value(authorize, "code_challenge_method"), "S256");
  // Beginning involves the browser alone; the service hears from the manager after the callback.
  EXPECT_EQ(rig.service.request_count(), 0u);

  // The code is tied to the challenge found in the opened URL, so the exchange succeeds only if
  // the manager sends the verifier that hashes to it.
  auto code = rig.service.issue_code(challenge, "alice");
  rig.run(rig.manager->handle_callback(rig.desktop(), callback_for(code, state)));
  EXPECT_EQ(rig.manager->snapshot().to_json(), snapshot_json("authenticated", alice_oauth_profile));
  EXPECT_EQ(rig.events->payloads(),
            (std::vector<std::string>{snapshot_json("authorizing"), snapshot_json("authenticated", alice_oauth_profile)}));
  EXPECT_EQ(rig.stored()->kind, StoredSessionKind::o_auth2);
  EXPECT_EQ(rig.windows->shown, 1);
  auto exchange = rig.service.requests().at(0);
  EXPECT_EQ(exchange.path(), api("auth/oauth2/token/"));
  // The comparison stops at code_verifier= because the verifier differs in each attempt and is not
  // known here.
  EXPECT_TRUE(exchange.body.starts_with("grant_type=authorization_code&client_id=kelvara-tolkaro&code=" + code +
                                        "&redirect_uri=com.kelvara.tolkaro%3A%2F%2Foauth%2Fcallback&code_verifier="));

  // The same link again: no request, no event, the window shown again.
  rig.run(rig.manager->handle_callback(rig.desktop(), callback_for(code, state)));
  // Two is the total of the first callback: the exchange and one request after it.
  EXPECT_EQ(rig.service.request_count(), 2u);
  EXPECT_EQ(rig.events->payloads().size(), 2u);
  EXPECT_EQ(rig.windows->shown, 2);
}

// The state is right but the code belongs to another verifier, so the refusal comes from the
// service, and its message reaches the snapshot. Nothing may be stored after a failed exchange.
TEST(BrowserSignIn, ACodeIssuedForAnotherChallengeFailsAtTheService) {
  ManagerRig rig;
  ASSERT_TRUE(rig.run(rig.manager->begin_oauth(rig.desktop(), OAuthProvider::google)));
  const auto state = query_value(authorize_request(rig.opener->opened()[0]), "state");
  auto code = rig.service.issue_code(test_support::s256("some other verifier"), "alice");
  rig.run(rig.manager->handle_callback(rig.desktop(), callback_for(code, state)));
  EXPECT_EQ(rig.manager->snapshot().to_json(),
            snapshot_json("error", std::nullopt, "The code verifier does not match the challenge."));
  EXPECT_FALSE(rig.stored());
}

TEST(BrowserSignIn, AForeignStateChangesNothingAndTheAttemptStaysUsable) {
  ManagerRig rig;
  ASSERT_TRUE(rig.run(rig.manager->begin_oauth(rig.desktop(), OAuthProvider::google)));
  auto authorize = authorize_request(rig.opener->opened()[0]);
  // 43 letters match the length of a real state, so length is not what gives this one away.
  rig.run(rig.manager->handle_callback(rig.desktop(), callback_for("k", std::string(43, 'Z'))));
  EXPECT_EQ(rig.events->payloads().size(), 1u);
  EXPECT_EQ(rig.phase(), "authorizing");
  EXPECT_EQ(rig.windows->shown, 1);
  // Finishing the same attempt with its own state shows that the foreign link did not use it up.
  auto code = rig.service.issue_code(query_value(authorize, "code_challenge"), "alice");
  rig.run(rig.manager->handle_callback(rig.desktop(), callback_for(code, query_value(authorize, "state"))));
  EXPECT_EQ(rig.phase(), "authenticated");
}

TEST(BrowserSignIn, AnUnparsableLinkIsDroppedSilentlyButShowsTheWindow) {
  ManagerRig rig;
  ASSERT_TRUE(rig.run(rig.manager->begin_oauth(rig.desktop(), OAuthProvider::google)));
  // The link has both a code and a state; the fragment is what makes it unparsable. Phase and
  // events stay as the begin left them.
  rig.run(rig.manager->handle_callback(rig.desktop(), "com.kelvara.tolkaro://oauth/callback?code=x&state=y#frag"));
  EXPECT_EQ(rig.events->payloads().size(), 1u);
  EXPECT_EQ(rig.phase(), "authorizing");
  EXPECT_EQ(rig.windows->shown, 1);
}

TEST(BrowserSignIn, ADeniedCallbackIsAnError) {
  ManagerRig rig;
  ASSERT_TRUE(rig.run(rig.manager->begin_oauth(rig.desktop(), OAuthProvider::yandex)));
  const auto state = query_value(authorize_request(rig.opener->opened()[0]), "state");
  // The state must be the real one, or the link would be ignored as foreign. The page gets a fixed
  // message and not the text of error_description.
  rig.run(rig.manager->handle_callback(
      rig.desktop(), std::string(OAUTH_REDIRECT_URI) + "?error=access_denied&state=" + state + "&error_description=No"));
  EXPECT_EQ(rig.events->payloads().back(), snapshot_json("error", std::nullopt, "Authorization was cancelled or denied."));
  EXPECT_EQ(rig.service.request_count(), 0u);
}

// The bound is inclusive: an age of exactly 600 s still signs in, and one nanosecond more does
// not. The rig's clock is moved by hand, so the edge can be hit without waiting.
TEST(BrowserSignIn, SixHundredSecondsIsInTimeAndOneNanosecondMoreIsExpired) {
  for (auto late : {std::chrono::nanoseconds(0), std::chrono::nanoseconds(1)}) {
    SCOPED_TRACE(late.count() == 0 ? "at 600 s" : "1 ns later");
    ManagerRig rig;
    EXPECT_TRUE(rig.run(rig.manager->begin_oauth(rig.desktop(), OAuthProvider::google)));
    // EXPECT does not end the test, so this skips a round that opened no URL and still lets the
    // other one run.
    if (rig.opener->opened().empty()) continue;
    auto authorize = authorize_request(rig.opener->opened()[0]);
    auto code = rig.service.issue_code(query_value(authorize, "code_challenge"), "alice");
    rig.clock->advance(std::chrono::seconds(600) + late);
    rig.run(rig.manager->handle_callback(rig.desktop(), callback_for(code, query_value(authorize, "state"))));
    if (late.count() == 0) {
      EXPECT_EQ(rig.phase(), "authenticated");
      continue;
    }
    EXPECT_EQ(rig.events->payloads().back(),
              snapshot_json("error", std::nullopt, "Authorization session expired. Try again."));
    // Expiry is decided before the exchange, so the late code is not sent.
    EXPECT_EQ(rig.service.request_count(), 0u);
  }
}

// The code k was never issued, which makes no difference as the token endpoint gives no answer.
// The failed attempt must be cleared, or the second begin would be refused as already in progress.
TEST(BrowserSignIn, AnUnreachableTokenEndpointIsAnErrorAndANewBeginIsAllowed) {
  ManagerRig rig;
  rig.service.set_fault(api("auth/oauth2/token/"), Fault::hang());
  ASSERT_TRUE(rig.run(rig.manager->begin_oauth(rig.desktop(), OAuthProvider::google)));
  auto authorize = authorize_request(rig.opener->opened()[0]);
  rig.run(rig.manager->handle_callback(rig.desktop(), callback_for("k", query_value(authorize, "state"))));
  EXPECT_EQ(rig.manager->snapshot().to_json(),
            snapshot_json("error", std::nullopt, "Could not reach Kelvara. Check your connection and try again."));
  EXPECT_TRUE(rig.run(rig.manager->begin_oauth(rig.desktop(), OAuthProvider::google)));
}

// The refusal must not disturb the first attempt: the browser is not opened again, and the last
// event is still the one that announced it.
TEST(BrowserSignIn, ASecondBeginIsRefusedAndTheFirstAttemptKept) {
  ManagerRig rig;
  ASSERT_TRUE(rig.run(rig.manager->begin_oauth(rig.desktop(), OAuthProvider::google)));
  auto second = rig.run(rig.manager->begin_oauth(rig.desktop(), OAuthProvider::google));
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().status, 409);
  EXPECT_EQ(second.error().code, "oauth_authorization_in_progress");
  EXPECT_EQ(rig.opener->opened().size(), 1u);
  EXPECT_EQ(rig.events->payloads().back(), snapshot_json("authorizing"));
}

// Starting a browser sign-in does not cost the user the saved session; the token read beforehand
// must still be in the store afterwards.
TEST(BrowserSignIn, BeginWhileSignedInDropsTheSessionFromMemoryButNotFromTheStore) {
  ManagerRig rig;
  ASSERT_TRUE(rig.sign_in());
  const auto refresh = rig.stored()->refresh_token;
  ASSERT_TRUE(rig.run(rig.manager->begin_oauth(rig.desktop(), OAuthProvider::google)));
  EXPECT_EQ(rig.phase(), "authorizing");
  EXPECT_EQ(rig.stored()->refresh_token, refresh);
}

// The same message reaches the caller as an error and the page as an event. No attempt may stay
// pending after it, which the second begin proves once the opener works again.
TEST(BrowserSignIn, ABrowserThatWillNotOpenIsAnErrorAndTheNextBeginIsAllowed) {
  ManagerRig rig;
  rig.opener->fails = true;
  auto begun = rig.run(rig.manager->begin_oauth(rig.desktop(), OAuthProvider::google));
  ASSERT_FALSE(begun);
  EXPECT_EQ(begun.error().into(),
            R"({"code":"browser_open_failed","fields":[],"message":"Could not open the secure Kelvara sign-in page.","status":500})");
  EXPECT_EQ(rig.events->payloads().back(),
            snapshot_json("error", std::nullopt, "Could not open the secure Kelvara sign-in page."));
  rig.opener->fails = false;
  EXPECT_TRUE(rig.run(rig.manager->begin_oauth(rig.desktop(), OAuthProvider::google)));
}

// The cancel in between is needed because a begin during a pending attempt is refused. The
// verifier is not visible here, but the challenge is its hash, so different challenges mean
// different verifiers.
TEST(BrowserSignIn, TwoBeginsUseDifferentStatesAndVerifiers) {
  ManagerRig rig;
  ASSERT_TRUE(rig.run(rig.manager->begin_oauth(rig.desktop(), OAuthProvider::google)));
  rig.run(rig.manager->cancel_oauth(rig.desktop()));
  ASSERT_TRUE(rig.run(rig.manager->begin_oauth(rig.desktop(), OAuthProvider::google)));
  auto first = authorize_request(rig.opener->opened()[0]);
  auto second = authorize_request(rig.opener->opened()[1]);
  EXPECT_NE(query_value(first, "state"), query_value(second, "state"));
  EXPECT_NE(query_value(first, "code_challenge"), query_value(second, "code_challenge"));
}

// A failing opener is a quick way into the error phase, which the cancel turns into signedOut.
// With a user signed in the same call returns the snapshot unchanged.
TEST(CancelBrowserSignIn, ClearsAnErrorButLeavesASignedInUserAlone) {
  ManagerRig rig;
  rig.opener->fails = true;
  (void)rig.run(rig.manager->begin_oauth(rig.desktop(), OAuthProvider::google));
  EXPECT_EQ(rig.run(rig.manager->cancel_oauth(rig.desktop())).to_json(), snapshot_json("signedOut"));
  ASSERT_TRUE(rig.sign_in());
  EXPECT_EQ(rig.run(rig.manager->cancel_oauth(rig.desktop())).to_json(), snapshot_json("authenticated", alice_profile));
}

// The delay holds the callback inside the token exchange while the cancel arrives. The cancel must
// wait its turn and then report what the callback achieved, so the user stays signed in and the
// cancel's own event comes third.
TEST(CancelBrowserSignIn, WaitsForARunningCallbackAndAnnouncesAfterIt) {
  ManagerRig rig;
  ASSERT_TRUE(rig.run(rig.manager->begin_oauth(rig.desktop(), OAuthProvider::google)));
  auto authorize = authorize_request(rig.opener->opened()[0]);
  auto code = rig.service.issue_code(query_value(authorize, "code_challenge"), "alice");
  rig.service.set_fault(api("auth/oauth2/token/"), Fault::delayed(300ms));
  // Spawned on a strand and tied to a future, because the test needs the callback still under way
  // when it starts the cancel.
  auto callback = boost::asio::co_spawn(
      rig.runtime.make_strand(),
      rig.manager->handle_callback(rig.desktop(), callback_for(code, query_value(authorize, "state"))),
      boost::asio::use_future);
  // Once the request has arrived the callback is surely running. Without this wait the cancel
  // could get in first and end the attempt.
  ASSERT_TRUE(rig.service.wait_requests(1, 5s));
  auto cancelled = rig.run(rig.manager->cancel_oauth(rig.desktop()));
  // Waits for the coroutine, which still uses rig, and rethrows anything it threw, before the
  // events are counted.
  callback.get();
  EXPECT_EQ(cancelled.phase, "authenticated");
  auto payloads = rig.events->payloads();
  ASSERT_EQ(payloads.size(), 3u);
  EXPECT_EQ(payloads[1], snapshot_json("authenticated", alice_oauth_profile));
  EXPECT_EQ(payloads[2], snapshot_json("authenticated", alice_oauth_profile));
}

// ---- Methods, legal documents, password reset ----

TEST(SignInMethods, AsksWithTheOriginAndAnswersTheCheckedMethods) {
  ManagerRig rig;
  // The body leaves out the client ids and the email domains and adds a country code. The answer
  // fills the first two with an empty object and an empty list, and drops the last.
  rig.service.set_methods_body(
      R"({"email_password_allowed":true,"allowed_oauth_providers":["github"],"country_known":false,"country_code":"DE"})");
  auto methods = rig.run(rig.manager->methods());
  ASSERT_TRUE(methods) << methods.error().into();
  EXPECT_EQ(methods->to_json(),
            R"({"email_password_allowed":true,"allowed_oauth_providers":["github"],"oauth_client_ids":{},"country_known":false,"allowed_email_domains":[]})");
  EXPECT_EQ(rig.service.requests().at(0).target,
            "/api/v1/auth/methods/?origin=https%3A%2F%2F" + std::string(config::ACCOUNT_SITE_HOST));
  // Asking for the methods changes no state, so the page gets no event.
  EXPECT_TRUE(rig.events->payloads().empty());
}

// The default bad_index matches no element, so the whole list is valid. The bad slug breaks the
// rule with its capitals and its blank; the extra member is there to be ignored.
std::string documents(std::size_t count, std::size_t bad_index = SIZE_MAX) {
  nlohmann::json list = nlohmann::json::array();
  for (std::size_t i = 0; i < count; ++i)
    list.push_back({{"document_slug", i == bad_index ? "Bad Slug" : "doc-" + std::to_string(i)},
                    {"title", "Title"}, {"version", "1"}, {"language", "ru"}, {"required_for_registration", true},
                    {"extra", 1}});
  return list.dump();
}

// Index 2 is the third of five: good elements around it do not save the list, nor is the list cut
// down to them. The target is checked in each case because the refusal comes after the answer, not
// before the request.
TEST(LegalDocuments, TheListIsCheckedWhole) {
  struct Case {
    const char* covers;
    std::string body;
    bool ok;
  };
  for (const auto& c : {Case{"16 documents", documents(16), true}, Case{"17 documents", documents(17), false},
                        Case{"a bad third element", documents(5, 2), false}, Case{"none", "[]", true}}) {
    ManagerRig rig;
    rig.service.set_legal_body("en", c.body);
    auto list = rig.run(rig.manager->legal_documents("en"));
    EXPECT_EQ(list.has_value(), c.ok) << c.covers;
    if (!list) {
      EXPECT_EQ(list.error().status, 502) << c.covers;
    }
    EXPECT_EQ(rig.service.requests().at(0).target, "/api/v1/legal/registration-documents/?language=en");
  }
}

// The match is exact, without trimming or folding of case. The count is checked before the
// accepted language sends a request of its own.
TEST(LegalDocuments, ALanguageOtherThanEnOrRuSendsNothing) {
  ManagerRig rig;
  for (std::string language : {"EN", "en-US", " en", ""}) {
    auto list = rig.run(rig.manager->legal_documents(language));
    EXPECT_FALSE(list) << language;
    if (list) continue;
    EXPECT_EQ(list.error().message, "Legal document language is invalid.") << language;
  }
  EXPECT_EQ(rig.service.request_count(), 0u);
  auto ru = rig.run(rig.manager->legal_documents("ru"));
  ASSERT_TRUE(ru);
  // Thirty characters end inside the word title: enough to show the camel-case key and the first
  // slug without tying the test to the title's value.
  EXPECT_EQ(legal_documents_json(*ru).substr(0, 30), R"([{"documentSlug":"terms","titl)");
}

// A browser sign-in is begun first to show that a reset leaves it alone, with no event and the
// same phase. Beginning sends nothing, so the reset's requests are numbers 0 and 1. The code is
// good for one change; its second use is refused.
TEST(PasswordReset, RequestAndConfirmChangeThePassword) {
  ManagerRig rig;
  ASSERT_TRUE(rig.run(rig.manager->begin_oauth(rig.desktop(), OAuthProvider::google)));
  const auto events_before = rig.events->payloads().size();
  EXPECT_TRUE(rig.run(rig.manager->password_reset_request("alice@example.com")));
  EXPECT_EQ(rig.service.requests().at(0).body, R"({"email":"alice@example.com"})");
  auto code = rig.service.issue_reset_code("alice@example.com");
  EXPECT_TRUE(rig.run(rig.manager->password_reset_confirm({"alice@example.com", code, "a new password"})));
  EXPECT_EQ(rig.service.requests().at(1).body,
            R"({"code":")" + code + R"(","email":"alice@example.com","password":"a new password"})");
  EXPECT_EQ(rig.service.password_of("alice"), "a new password");
  auto again = rig.run(rig.manager->password_reset_confirm({"alice@example.com", code, "another password"}));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().code, "invalid_reset_code");
  EXPECT_EQ(rig.events->payloads().size(), events_before);
  EXPECT_EQ(rig.phase(), "authorizing");
}

TEST(PasswordReset, RefusedInputSendsNothing) {
  ManagerRig rig;
  struct Case {
    const char* covers;
    PasswordResetConfirmRequest request;
    std::string want;
  };
  // The first case breaks all three rules and expects the email message, which fixes the email
  // check as the first.
  for (const auto& c : {Case{"bad email before bad code", {"not-an-email", "x", "short"}, "Email is invalid."},
                        Case{"a code of 3 bytes", {"a@b.co", "123", "long enough"}, "Password reset code is invalid."},
                        Case{"a password of 7 bytes", {"a@b.co", "1234", "1234567"}, "New password length is invalid."}}) {
    auto done = rig.run(rig.manager->password_reset_confirm(c.request));
    EXPECT_FALSE(done) << c.covers;
    if (done) continue;
    EXPECT_EQ(done.error().message, c.want) << c.covers;
  }
  EXPECT_FALSE(rig.run(rig.manager->password_reset_request(" ")));
  // One count covers the three confirmations and the reset request above.
  EXPECT_EQ(rig.service.request_count(), 0u);
}

// ---- A kept-alive connection that dies ----

// The service closes the connection an earlier request left open: unanswered once the next
// request has arrived on it, or right after its answer to the one before. Either way the request
// reaches it once; unanswered, the page gets the network error and the state and the stored
// session are as the tables say; closed before, the request goes out on a new connection.
struct DyingConnectionCase {
  const char* covers;
  std::string path;                              // the request
  std::function<void(ManagerRig&)> before;       // leaves a kept-alive connection behind
  std::string last_before;                       // the last request of `before`
  std::function<std::string(ManagerRig&)> send;  // the flow that sends it: what the page gets
  // What send must return when its request gets no answer, followed by the phase after that.
  // answered is the text expected when the close came before the request.
  std::string unanswered;
  std::string unanswered_phase;
  std::string answered;
};

// Must stand before network_error, which reads it during static initialization.
const std::string network_message = "Could not reach Kelvara. Check your connection and try again.";
// The leading word is what methods_text puts before a failure, so an error cannot be mistaken for
// a result.
const std::string network_error =
    R"(error {"code":"network_error","fields":[],"message":")" + network_message + R"(","status":0})";

// Needs a sign-in already begun, since it reads the first opened URL. The outcome of a callback
// shows in the snapshot, so that is what stands for the page's answer.
std::string exchange_code(ManagerRig& rig) {
  auto authorize = authorize_request(rig.opener->opened().at(0));
  auto code = rig.service.issue_code(query_value(authorize, "code_challenge"), "alice");
  rig.run(rig.manager->handle_callback(rig.desktop(), callback_for(code, query_value(authorize, "state"))));
  return rig.manager->snapshot().to_json();
}

// Used both as a flow under test and, with its result dropped, as the earlier request that leaves
// a connection open.
std::string methods_text(ManagerRig& rig) {
  auto methods = rig.run(rig.manager->methods());
  return methods ? methods->to_json() : "error " + methods.error().into();
}

// Gives a value that can be compared before and after the flow, with nullopt for an empty store.
std::optional<std::string> stored_token(const ManagerRig& rig) {
  auto stored = rig.stored();
  if (!stored) return std::nullopt;
  return stored->refresh_token;
}

// A silent retry would show up as a second request on the same path. It is ruled out even for the
// GET; for a refresh or a code exchange it would present a token or code the service may already
// have used.
TEST(DyingConnection, ARequestReachesTheServiceOnce) {
  const DyingConnectionCase cases[] = {
      {"refresh", api("auth/token/refresh/"), [](ManagerRig& rig) { EXPECT_TRUE(rig.sign_in()); }, api("auth/me/"),
       [](ManagerRig& rig) { return profile_text(rig.run(rig.manager->refresh(rig.desktop()))); }, network_error,
       "authenticated", alice_profile},
      {"password sign-in", api("auth/token/login/"), [](ManagerRig& rig) { (void)methods_text(rig); },
       api("auth/methods/"), [](ManagerRig& rig) { return profile_text(rig.sign_in()); }, network_error, "signedOut",
       alice_profile},
      {"code exchange", api("auth/oauth2/token/"),
       [](ManagerRig& rig) {
         // Beginning sends no request, so the methods call that follows is what leaves the
         // connection open.
         EXPECT_TRUE(rig.run(rig.manager->begin_oauth(rig.desktop(), OAuthProvider::github)));
         (void)methods_text(rig);
       },
       api("auth/methods/"), exchange_code, snapshot_json("error", std::nullopt, network_message), "error",
       snapshot_json("authenticated", alice_oauth_profile)},
      {"sign-in methods, a GET", api("auth/methods/"),
       [](ManagerRig& rig) { EXPECT_TRUE(rig.run(rig.manager->legal_documents("en"))); },
       api("legal/registration-documents/"), methods_text, network_error, "signedOut",
       R"({"email_password_allowed":true,"allowed_oauth_providers":["google","github"],)"
       R"("oauth_client_ids":{"google":"google-client"},"country_known":true,"allowed_email_domains":[]})"},
  };
  for (const auto& c : cases) {
    for (bool unanswered : {true, false}) {
      SCOPED_TRACE(std::string(c.covers) + (unanswered ? ", closed unanswered" : ", closed after the answer before"));
      ManagerRig rig(FakeAccountOptions{.keep_alive = true});
      // Set before the earlier requests run, because the close must follow the answer to the last
      // of them.
      if (!unanswered) rig.service.set_fault(c.last_before, Fault::then_close());
      c.before(rig);
      if (unanswered) {
        // Set after the earlier requests, so that they are answered and leave an open connection
        // for this one to lose.
        rig.service.set_fault(c.path, Fault::drop());
      } else {
        // The close has reached the client before the request starts.
        EXPECT_TRUE(rig.service.wait_closed(1, 5s));
        // Otherwise the fault would still hold for a flow that calls that path again.
        rig.service.clear_faults();
      }
      const auto phase = rig.phase();
      const auto stored = stored_token(rig);
      if (unanswered) {
        EXPECT_EQ(rig.service.connection_count(), 1u) << "the request goes out on the kept-alive one";
      }
      rig.service.clear_requests();

      const std::string got = c.send(rig);
      const auto requests = rig.service.requests();
      // Counted by path, because a flow may go on to other requests once it is answered, as a
      // sign-in does with the profile.
      EXPECT_EQ(std::count_if(requests.begin(), requests.end(), [&](const auto& r) { return r.path() == c.path; }), 1);
      if (!unanswered) {
        EXPECT_EQ(got, c.answered);
        continue;
      }
      EXPECT_EQ(got, c.unanswered);
      EXPECT_EQ(rig.phase(), c.unanswered_phase) << "before: " << phase;
      // Without an answer the client cannot know whether the request took effect, so the stored
      // session must stay as it was.
      EXPECT_EQ(stored_token(rig), stored);
    }
  }
}

} // namespace
} // namespace auth
