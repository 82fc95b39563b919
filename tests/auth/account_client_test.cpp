// The account client against the fake service over real TLS: what goes on the wire, and what
// each way a response can go wrong becomes.
#include "auth/account_client.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <future>
#include <thread>
#include <vector>

#include "test_support/account_rig.hpp"
#include "auth/error_body.hpp"
#include "test_support/auth_fakes.hpp"
#include "test_support/gate.hpp"

namespace auth {
namespace {

using namespace std::chrono_literals;
using test_support::AccountRig;
using test_support::api;
using test_support::Fault;
using test_support::TestCertificate;

// The wire tests compare the User-Agent header with this whole string, version included, so any
// change in what the client sends has to be made here as well.
const std::string agent = "Kelvara-Tolkaro/0.1.5";

// Reads default-constructed settings, which pins the initialisers in the struct itself. The limits
// are written out as numbers so that changing a default fails here instead of passing unnoticed.
// The route and the added CA start unset; tests that need them fill them in.
TEST(AccountClientSettings, TheShippedTimeOutsAreEightAndTwentySeconds) {
  HttpClientSettings settings;
  EXPECT_EQ(settings.connect_timeout, 8000ms);
  EXPECT_EQ(settings.request_timeout, 20000ms);
  EXPECT_FALSE(settings.connect_to);
  EXPECT_FALSE(settings.ca_pem);
}

// The header names are compared as one ordered vector, so an added header, a missing one or a
// changed order each fail the test.
TEST(AccountClientWire, AGetCarriesAcceptTheAgentAndTheBearerOnly) {
  AccountRig rig;
  // The path is given relative to the API root. The client puts /api/v1/ in front and leaves the
  // query as it was, so auth/methods/?x=1 goes out as /api/v1/auth/methods/?x=1.
  auto body = rig.run(rig.client.get_json(rig.client.get("auth/methods/?x=1", std::string("tok-1"))));
  // GoogleTest evaluates the streamed text only when the assertion fails, so error() is not called
  // on a result that holds a value.
  ASSERT_TRUE(body) << body.error().into();
  auto requests = rig.service.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& request = requests[0];
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.target, "/api/v1/auth/methods/?x=1");
  // The request names the account site although the fake service is what answers it: routing
  // changes where the client connects, not the name it asks for.
  EXPECT_EQ(request.header("Host"), config::ACCOUNT_SITE_HOST);
  EXPECT_EQ(request.header("Accept"), "application/json");
  EXPECT_EQ(request.header("User-Agent"), agent);
  EXPECT_EQ(request.header("Authorization"), "Bearer tok-1");
  EXPECT_EQ(request.header_names(), (std::vector<std::string>{"host", "user-agent", "accept", "authorization"}));
  EXPECT_EQ(request.body, "");
}

TEST(AccountClientWire, AJsonPostIsCompactSortedAndHasNoAuthorization) {
  AccountRig rig;
  // nlohmann reads a list of pairs that each start with a string as an object. The keys are given
  // out of order at both levels, so the sorted text expected below cannot come from insertion
  // order, and the blanks around x show that values are not trimmed.
  nlohmann::json body = {{"zeta", "z"}, {"alpha", {{"b", 1}, {"a", " x "}}}};
  auto sent = rig.run(rig.client.expect_success(rig.client.post_json("auth/password/reset/request/", body)));
  ASSERT_TRUE(sent) << sent.error().into();
  auto request = rig.service.requests().at(0);
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.body, R"({"alpha":{"a":" x ","b":1},"zeta":"z"})");
  EXPECT_EQ(request.header("Content-Type"), "application/json");
  EXPECT_EQ(request.header("Content-Length"), std::to_string(request.body.size()));
  EXPECT_EQ(request.count("Authorization"), 0u);
  // libcurl can add an Expect header to a POST by itself, so its absence is checked separately.
  EXPECT_EQ(request.count("Expect"), 0u);
  EXPECT_EQ(request.count("Cookie"), 0u);
  EXPECT_EQ(request.header("User-Agent"), agent);
}

// The token value exercises the form rules, which differ from ordinary percent-encoding: in "a
// b/c*~" the blank becomes a plus sign, the slash and the tilde are escaped, and the asterisk
// stays, giving a+b%2Fc*%7E.
TEST(AccountClientWire, AFormKeepsItsPairOrderAndTheFormEncoding) {
  AccountRig rig;
  auto request = rig.client.post_form("auth/oauth2/revoke/", {{"client_id", "kelvara-tolkaro"}, {"token", "a b/c*~"},
                                                               {"token_type_hint", "refresh_token"}});
  ASSERT_TRUE(rig.run(rig.client.expect_success(std::move(request))));
  auto recorded = rig.service.requests().at(0);
  EXPECT_EQ(recorded.body, "client_id=kelvara-tolkaro&token=a+b%2Fc*%7E&token_type_hint=refresh_token");
  EXPECT_EQ(recorded.header("Content-Type"), "application/x-www-form-urlencoded");
}

// How each kind of response ends, through expect_success on one route.
struct TransportCase {
  const char* covers;
  Fault fault;
  std::optional<std::string> want_error; // ApiError::into; none: success
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// type. The generated test names are only case0, case1 and so on, which leaves this text to tell a
// reader which row failed.
void PrintTo(const TransportCase& c, std::ostream* out) { *out << c.covers; }

// The one text for a transport failure of whatever sort: time-out, broken body, untrusted
// certificate or failed lookup. Status 0 marks that no usable HTTP answer came back.
const std::string network = R"({"code":"network_error","fields":[],"message":"Could not reach Kelvara. Check your connection and try again.","status":0})";
// The 502 is set by the client and is not the status the service sent: a 200 without the needed
// tokens and an oversized 500 both end as this text.
const std::string refused = R"({"code":"invalid_error_response","fields":[],"message":"Kelvara returned an invalid authentication response.","status":502})";
// The general error shape. The client takes code and message from it and adds the HTTP status of
// the answer, so with the redirect row it becomes code moved with status 302.
const std::string service_error = R"({"error":{"code":"moved","message":"Gone elsewhere."}})";

// The instantiated suite is registered as Table/AccountClientTransport, so the plain tests further
// down can use the same suite name without clashing over the fixture.
class AccountClientTransport : public ::testing::TestWithParam<TransportCase> {};

TEST_P(AccountClientTransport, EndsAsTheTableSays) {
  AccountRig rig;
  rig.service.set_fault(api("auth/password/reset/request/"), GetParam().fault);
  // expect_success looks at the status and the size but does not parse a successful body, which is
  // why "<html>" with a 200 passes. The address in the body is arbitrary, as the fault alone
  // decides the answer.
  auto sent = rig.run(rig.client.expect_success(rig.client.post_json("auth/password/reset/request/", {{"email", "a@b.c"}})));
  // Success rows leave here, because the comparison below dereferences want_error, which is empty
  // for them.
  if (!GetParam().want_error) {
    EXPECT_TRUE(sent) << sent.error().into();
    return;
  }
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().into(), *GetParam().want_error);
}

// Filled to exactly the cap, so that the declared length and the bytes sent agree in the boundary
// row. It is not JSON, which does not matter to expect_success.
const std::string cap_body(MAX_RESPONSE_BYTES, 'x');

// The cap is inclusive: MAX_RESPONSE_BYTES passes and one more is refused. The declared row over
// the cap sends just two bytes, so a client that waited for the body would report a network error
// instead of the refusal. A chunked answer announces no length, so its bytes have to be counted as
// they come. In the row that ends early, 100 bytes are promised and 6 arrive. The delayed row
// works only while the rig's request time-out stays under three seconds.
INSTANTIATE_TEST_SUITE_P(
    Table, AccountClientTransport,
    ::testing::Values(
        TransportCase{"a 204 without a body is success", Fault::answer(204, ""), std::nullopt},
        TransportCase{"a 200 with an empty body is success", Fault::answer(200, ""), std::nullopt},
        TransportCase{"a 200 that is not JSON is still success", Fault::answer(200, "<html>"), std::nullopt},
        TransportCase{"exactly the cap, declared", Fault::declared(MAX_RESPONSE_BYTES, cap_body), std::nullopt},
        TransportCase{"exactly the cap, chunked", Fault::chunked(MAX_RESPONSE_BYTES), std::nullopt},
        TransportCase{"one byte over the cap, declared: refused before the body",
                      Fault::declared(MAX_RESPONSE_BYTES + 1, "{}"), refused},
        TransportCase{"one byte over the cap, chunked", Fault::chunked(MAX_RESPONSE_BYTES + 1), refused},
        TransportCase{"an error page over the cap is the cap, not the service's error",
                      Fault::chunked(300'000, 500), refused},
        TransportCase{"a declared length that lies: the body ends early", Fault::declared(100, "{\"a\":1"), network},
        TransportCase{"a redirect is not followed: its body is the error",
                      Fault::redirect("https://elsewhere.example/", service_error),
                      R"({"code":"moved","fields":[],"message":"Gone elsewhere.","status":302})"},
        TransportCase{"a 500 with a general error body",
                      Fault::answer(500, R"({"error":{"code":"busy","message":"Try later."}})"),
                      R"({"code":"busy","fields":[],"message":"Try later.","status":500})"},
        TransportCase{"a 503 without an error body",
                      Fault::answer(503, "Service Unavailable"),
                      R"({"code":"http_error","fields":[],"message":"Kelvara rejected the authentication request.","status":503})"},
        TransportCase{"an answer after the request time-out", Fault::delayed(3s), network},
        TransportCase{"accepted and never answered", Fault::hang(), network}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

// get_json hands back the text unparsed, so an empty 200 is still a success at that point. The
// refusal comes from read_any_json, and callers that need a value must go through such a reader.
TEST(AccountClientTransport, AnEmpty200IsNotAJsonAnswer) {
  AccountRig rig;
  rig.service.set_fault(api("auth/me/"), Fault::answer(200, ""));
  auto body = rig.run(rig.client.get_json(rig.client.get("auth/me/")));
  ASSERT_TRUE(body);
  auto read = read_any_json(*body);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().into(), refused);
}

TEST(AccountClientTransport, AConnectionNeverAcceptedIsANetworkErrorAtTheConnectTimeOut) {
  test_support::UnacceptingListener listener;
  common::Runtime runtime(2);
  // The two limits are set far apart so that the elapsed time tells which one fired: 300 ms for
  // connecting against 10 s for the request. The 9 s bound below leaves room for a slow machine
  // and still rules out the request limit.
  AccountClient client(test_support::default_auth_config(),
                       test_support::test_client(test_support::test_settings(listener.port(), 300ms, 10s)));
  const auto started = std::chrono::steady_clock::now();
  auto sent = test_support::run_sync(runtime, client.expect_success(client.get("auth/methods/")));
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().into(), network);
  EXPECT_LT(took, 9s) << "the connect time-out, not the request time-out, ended it";
}

// Trust is settled in the TLS handshake, before any HTTP is sent, so besides the network error the
// service must have counted no request. The first row fails on the unknown issuer. The second has
// a trusted issuer, but the certificate names elsewhere.test and not the account site.
TEST(AccountClientTransport, AServiceThatIsNotTrustedForTheAccountSiteIsNeverAsked) {
  const auto elsewhere = TestCertificate::make("elsewhere.test");
  struct Case {
    const char* covers;
    // A reference, so the certificate must outlive the table; elsewhere is declared before it for
    // that reason.
    const TestCertificate& served;
    std::optional<std::string> trusted; // a CA beside the system's
  };
  const Case cases[] = {
      {"a certificate nothing trusts", test_support::account_certificate(), std::nullopt},
      {"a trusted certificate for another host", elsewhere, elsewhere.pem()},
  };
  for (const Case& c : cases) {
    // A new service for each row starts its request count at zero, so one row cannot hide a
    // request made by another.
    test_support::FakeAccountService service(c.served);
    common::Runtime runtime(2);
    auto settings = test_support::test_settings(service.port());
    // Assigned in both rows: the empty value also clears a CA that test_settings may have put
    // there.
    settings.ca_pem = c.trusted;
    AccountClient client(test_support::default_auth_config(), test_support::test_client(settings));
    auto sent = test_support::run_sync(runtime, client.expect_success(client.get("auth/methods/")));
    // Folds both outcomes into one string, so an unwanted success shows up as a readable mismatch
    // and error() is not called on it.
    EXPECT_EQ(sent ? std::string("success") : sent.error().into(), network) << c.covers;
    EXPECT_EQ(service.request_count(), 0u) << c.covers;
  }
}

// The start-up's requests, one after another and all at once, against a service that keeps its
// connections open as the real one does.
struct KeepAliveRig {
  // The default is taken from HttpClientSettings, so a rig built without an argument tests the
  // shipped idle age.
  explicit KeepAliveRig(std::chrono::seconds max_idle = HttpClientSettings{}.max_idle)
      : client(test_support::default_auth_config(), test_support::test_client(settings(max_idle))) {}

  // Runs while client is being constructed and reads the service's port, so it may use only
  // members declared before client.
  HttpClientSettings settings(std::chrono::seconds max_idle) const {
    auto settings = test_support::test_settings(service.port());
    settings.max_idle = max_idle;
    return settings;
  }

  // The answers of `requests` sent all at once.
  std::vector<Outcome<std::string>> at_once(std::vector<common::Awaitable<Outcome<std::string>>> requests) {
    // Each coroutine is spawned before the first future is waited on, which is what makes the
    // requests overlap. Each also gets its own strand, since a shared one would keep them from
    // running in parallel.
    std::vector<std::future<Outcome<std::string>>> answers;
    for (auto& request : requests)
      answers.push_back(boost::asio::co_spawn(runtime.make_strand(), std::move(request), boost::asio::use_future));
    std::vector<Outcome<std::string>> bodies;
    // Blocks the test thread until each answer is in. The answers come back in the order of the
    // requests, whatever order they finished in.
    for (auto& answer : answers) bodies.push_back(answer.get());
    return bodies;
  }

  // The declaration order matters: members are built from top to bottom, and the client's settings
  // need the port of a service that already exists. Destruction runs the other way, so the client
  // goes before the service and the runtime.
  common::Runtime runtime{2};
  test_support::FakeAccountService service{test_support::account_certificate(), {.keep_alive = true}};
  AccountClient client;

  // The coroutines do not start until they are awaited or spawned, so the caller decides whether
  // they run in turn or together. They use the client, so the rig has to outlive them.
  std::vector<common::Awaitable<Outcome<std::string>>> start_up_requests() {
    std::vector<common::Awaitable<Outcome<std::string>>> requests;
    requests.push_back(client.get_json(client.get("legal/registration-documents/?language=en")));
    requests.push_back(client.get_json(client.get("auth/methods/")));
    requests.push_back(client.get_json(client.post_json("auth/token/refresh/", {{"refresh", "r-1"}})));
    requests.push_back(client.get_json(client.get("auth/me/", std::string("tok-1"))));
    return requests;
  }
};

// Each request is finished before the next starts, so its connection is idle and can be taken
// again, by the POST and the bearer request too. The results are dropped because only the two
// counts matter.
TEST(AccountClientConnections, RequestsOneAfterAnotherShareOneConnection) {
  KeepAliveRig rig;
  for (auto& request : rig.start_up_requests()) {
    (void)test_support::run_sync(rig.runtime, std::move(request));
  }
  EXPECT_EQ(rig.service.request_count(), 4u);
  EXPECT_EQ(rig.service.connection_count(), 1u);
}

TEST(AccountClientConnections, RequestsAtTheSameTimeEachGetAnswered) {
  KeepAliveRig rig;
  for (int round = 0; round < 3; ++round) {
    // An error with a status other than 0 still counts as answered, since the service replied.
    // Only a transport failure breaks the expectation.
    for (auto& body : rig.at_once(rig.start_up_requests()))
      EXPECT_TRUE(body || body.error().status != 0) << "round " << round << ": " << body.error().into();
  }
  // Three rounds of four requests make twelve. A lost request would lower the count and one sent
  // twice would raise it. No more than four are ever under way, so four connections are enough for
  // all the rounds.
  EXPECT_EQ(rig.service.request_count(), 12u);
  EXPECT_LE(rig.service.connection_count(), 4u) << "connections are reused from round to round";
}

// Many at once, round after round, over the connections the earlier rounds kept: each request is
// answered and reaches the service once.
TEST(AccountClientConnections, ManyRequestsAtOnceEachGoOutOnce) {
  constexpr std::size_t kAtOnce = 24;
  constexpr std::size_t kRounds = 4;
  KeepAliveRig rig;
  for (std::size_t round = 0; round < kRounds; ++round) {
    std::vector<common::Awaitable<Outcome<std::string>>> requests;
    for (std::size_t i = 0; i < kAtOnce; ++i) requests.push_back(rig.client.get_json(rig.client.get("auth/methods/")));
    for (auto& body : rig.at_once(std::move(requests))) EXPECT_TRUE(body) << "round " << round << ": " << body.error().into();
  }
  // 24 requests in each of 4 rounds make 96, and equality rules out both a lost request and one
  // that was repeated after reaching the service.
  EXPECT_EQ(rig.service.request_count(), kAtOnce * kRounds);
  // How many connections survive a round depends on timing, so the bound is loose: 95 or fewer
  // already proves that at least one was used again.
  EXPECT_LT(rig.service.connection_count(), kAtOnce * kRounds) << "some connections were kept and reused";
}

// libcurl counts a connection's idle time in whole seconds of its own clock, so nothing but time
// passes the smallest age: the pause is that one second, and what tells is the service's count.
TEST(AccountClientConnections, ARequestAfterAPauseLongerThanTheAgeGoesOutOnANewConnection) {
  KeepAliveRig rig(0s);
  EXPECT_TRUE(test_support::run_sync(rig.runtime, rig.client.get_json(rig.client.get("auth/methods/"))));
  // Taken after the answer has arrived, when the connection is already idle, so sleeping until one
  // second later gives at least a full second of idle time.
  const auto answered = std::chrono::steady_clock::now();
  std::this_thread::sleep_until(answered + 1s);
  EXPECT_TRUE(test_support::run_sync(rig.runtime, rig.client.get_json(rig.client.get("auth/methods/"))));
  EXPECT_EQ(rig.service.connection_count(), 2u) << "after the pause: a new one";
  // The service may notice the close a little after the client's second answer, so this waits for
  // it and does not read a count at once.
  EXPECT_TRUE(rig.service.wait_closed(1, 5s)) << "the idle one closed by the client, the service keeping it";
}

// The shipped age: three seconds idle (libcurl counts whole seconds) is past it.
TEST(AccountClientConnections, TheShippedClientSendsARequestAfterThreeIdleSecondsOnAFreshConnection) {
  // Built without an argument to get the shipped age. If that default were raised well past three
  // seconds, the second request would reuse the first connection and the count would stay at 1.
  KeepAliveRig rig;
  EXPECT_TRUE(test_support::run_sync(rig.runtime, rig.client.get_json(rig.client.get("auth/methods/"))));
  std::this_thread::sleep_until(std::chrono::steady_clock::now() + 3s);
  EXPECT_TRUE(test_support::run_sync(rig.runtime, rig.client.get_json(rig.client.get("auth/methods/"))));
  EXPECT_EQ(rig.service.connection_count(), 2u) << "after three idle seconds: a new one";
}

// Two kept connections that the service has closed while they were idle: the request given up on
// the first before anything was sent goes out on a fresh connection, not on the second.
TEST(AccountClientConnections, AfterTwoKeptConnectionsClosedARequestGoesOutOnceOnAFreshOne) {
  KeepAliveRig rig;
  // Holding the answers keeps both requests open together. Without it the first could finish early
  // and lend its connection to the second, leaving one kept connection where the test needs two.
  rig.service.set_fault(api("auth/methods/"), Fault::held());
  std::vector<common::Awaitable<Outcome<std::string>>> two;
  for (int i = 0; i < 2; ++i) two.push_back(rig.client.get_json(rig.client.get("auth/methods/")));
  {
    // The release needs a thread of its own because at_once blocks this one until the answers are
    // in. It waits for both requests to arrive first. The jthread joins at the end of the block,
    // so the release is over before the counts are read.
    const std::jthread release([&] {
      if (rig.service.wait_requests(2, 5s)) rig.service.release_held();
    });
    for (auto& body : rig.at_once(std::move(two))) EXPECT_TRUE(body) << body.error().into();
  }
  ASSERT_EQ(rig.service.connection_count(), 2u) << "held together, each on a connection of its own";
  rig.service.close_connections();
  // Both closes must have happened before the next request, or it could still find a live
  // connection and prove nothing.
  ASSERT_TRUE(rig.service.wait_closed(2, 5s));
  rig.service.clear_faults();
  // Resets the request count but not the connection count, hence 1 request and 3 connections
  // below: the two closed ones and a fresh one.
  rig.service.clear_requests();

  EXPECT_TRUE(test_support::run_sync(rig.runtime, rig.client.get_json(rig.client.get("legal/registration-documents/?language=en"))));
  EXPECT_EQ(rig.service.request_count(), 1u);
  EXPECT_EQ(rig.service.connection_count(), 3u);
}

// Only the client's own settings say which name is looked up: the account site's, or the one a
// test routes it to. Nothing else is asked of a name server.
TEST(AccountClientLookups, TheNameLookedUpIsTheOneTheRequestConnectsTo) {
  test_support::FakeAccountService service(test_support::account_certificate());
  const std::string port = std::to_string(service.port());
  const std::string site(config::ACCOUNT_SITE_HOST);
  struct Case {
    const char* covers;
    std::optional<std::string> connect_to;
    std::vector<std::string> asked;
    bool answered;
  };
  // Without a route the resolver has no address for the site, so the request fails before it
  // reaches the service. The routes use libcurl's form host:port:target:port. A numeric target
  // skips the resolver. A named target is looked up in place of the site, while the certificate is
  // still checked against the site's name.
  const Case cases[] = {
      {"no route: the account site's own name", std::nullopt, {site}, false},
      {"routed to a numeric address: nothing to look up", site + ":443:127.0.0.1:" + port, {}, true},
      {"routed to a name: that name, the certificate still the site's", site + ":443:stand-in.test:" + port,
       {"stand-in.test"}, true},
  };
  for (const Case& c : cases) {
    common::Runtime runtime(2);
    // Shared with the resolver, which the client keeps and may call from another thread. The list
    // is compared only after run_sync has returned.
    auto asked = std::make_shared<std::vector<std::string>>();
    auto settings = test_support::test_settings(service.port());
    // Replaces the route that test_settings prepared; an empty value removes it and leaves the
    // site's own name to be looked up.
    settings.connect_to = c.connect_to;
    settings.resolver = [asked](const std::string& host) -> std::optional<http::Addresses> {
      asked->push_back(host);
      return host == "stand-in.test" ? std::optional<http::Addresses>(http::Addresses{"127.0.0.1"}) : std::nullopt;
    };
    AccountClient client(test_support::default_auth_config(), test_support::test_client(settings));
    auto sent = test_support::run_sync(runtime, client.expect_success(client.get("auth/methods/")));
    EXPECT_EQ(sent ? std::string("success") : sent.error().into(), c.answered ? std::string("success") : network) << c.covers;
    EXPECT_EQ(*asked, c.asked) << c.covers;
  }
}

// One transfer's name server that never answers: the request fails at its connect time-out, the
// lookup still unanswered, and the service's other requests are answered meanwhile.
TEST(AccountClientLookups, ALookupThatNeverAnswersIsANetworkErrorAtTheConnectTimeOutAndHoldsUpNoOther) {
  test_support::FakeAccountService service(test_support::account_certificate());
  common::Runtime runtime(2);
  const auto lookup = std::make_shared<::test_support::Gate>();
  auto stalled_settings = test_support::test_settings(service.port(), 1500ms, 10s);
  // Routed to a name and not to a number, since a numeric target would never call the resolver
  // held at the gate.
  stalled_settings.connect_to = std::string(config::ACCOUNT_SITE_HOST) + ":443:unanswered.test:" + std::to_string(service.port());
  stalled_settings.resolver = ::test_support::held_at(lookup);
  AccountClient stalled(test_support::default_auth_config(), test_support::test_client(stalled_settings));
  // A separate client on the same runtime and service: if the stalled lookup blocked the shared
  // threads, these requests would be the ones to suffer.
  AccountClient healthy(test_support::default_auth_config(), test_support::test_client(test_support::test_settings(service.port())));

  auto ended = boost::asio::co_spawn(runtime.make_strand(), stalled.expect_success(stalled.get("auth/methods/")),
                                     boost::asio::use_future);
  // The healthy requests may start only once the lookup is really stuck; otherwise they could all
  // finish before there was anything to hold them up.
  ASSERT_TRUE(lookup->wait_for_someone(30s)) << "the lookup never started";
  std::chrono::microseconds worst{0};
  for (int i = 0; i < 20; ++i) {
    const auto asked = std::chrono::steady_clock::now();
    auto answer = boost::asio::co_spawn(runtime.make_strand(), healthy.get_json(healthy.get("auth/methods/")),
                                        boost::asio::use_future);
    // The bounded wait turns a blocked request into a failure with its number, where a plain get()
    // would hang the run.
    ASSERT_EQ(answer.wait_for(30s), std::future_status::ready) << "healthy request " << i << " still under way";
    const auto body = answer.get();
    EXPECT_TRUE(body) << "healthy request " << i << ": " << body.error().into();
    // The slowest time is printed for information and has no limit, so a slow machine does not
    // fail the test.
    worst = std::max(worst, std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - asked));
  }
  const auto sent = ended.get();
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().into(), network);
  EXPECT_TRUE(lookup->someone_waiting()) << "it ended at its own bound, the lookup still unanswered";
  std::printf("[ figure ] worst of the account requests while a lookup never answers: %.1f ms\n", worst.count() / 1000.0);
  // Lets the held lookup go and waits until it has left the gate, so that it does not run on past
  // the end of the test.
  lookup->open();
  EXPECT_TRUE(lookup->wait_empty(30s));
}

struct TokenErrorCase {
  const char* covers;
  int status;
  std::string body;
  std::string want;
};
void PrintTo(const TokenErrorCase& c, std::ostream* out) { *out << c.covers; }

class TokenEndpointErrors : public ::testing::TestWithParam<TokenErrorCase> {};

TEST_P(TokenEndpointErrors, MapAsTheTokenRulesSay) {
  AccountRig rig;
  rig.service.set_fault(api("auth/oauth2/token/"), Fault::answer(GetParam().status, GetParam().body));
  // The form is minimal because the fake answers by route. What is tested is how the answer is
  // read, not what was asked.
  auto tokens = rig.run(rig.client.request_oauth_tokens({{"grant_type", "refresh_token"}}));
  ASSERT_FALSE(tokens);
  EXPECT_EQ(tokens.error().into(), GetParam().want);
}

// The fallback when a body fits neither error shape: nothing from the body survives, only the HTTP
// status.
const std::string http400 = R"({"code":"http_error","fields":[],"message":"Kelvara rejected the authentication request.","status":400})";

// The OAuth shape, where error is a string, is tried first, then the general one, where it is an
// object. The OAuth reading stands or falls as a whole: a valid invalid_grant is dropped along
// with a blank or oversized description. A missing description is allowed and gets the fixed
// message.
INSTANTIATE_TEST_SUITE_P(
    Table, TokenEndpointErrors,
    ::testing::Values(
        TokenErrorCase{"bare OAuth error", 400, R"({"error":"invalid_grant"})",
                       R"({"code":"invalid_grant","fields":[],"message":"OAuth authorization was rejected.","status":400})"},
        TokenErrorCase{"with a description", 401, R"({"error":"invalid_client","error_description":"No such client."})",
                       R"({"code":"invalid_client","fields":[],"message":"No such client.","status":401})"},
        TokenErrorCase{"a code with a space falls back", 400, R"({"error":"invalid grant"})", http400},
        TokenErrorCase{"a description of 2049 bytes falls back", 400,
                       R"({"error":"invalid_grant","error_description":")" + std::string(2049, 'd') + "\"}", http400},
        TokenErrorCase{"a blank description falls back", 400, R"({"error":"invalid_grant","error_description":"  "})",
                       http400},
        TokenErrorCase{"the general shape after the OAuth one", 400,
                       R"({"error":{"code":"refresh_token_reused","message":"Used."}})",
                       R"({"code":"refresh_token_reused","fields":[],"message":"Used.","status":400})"}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(TokenEndpoint, ASuccessIsCheckedAsTokens) {
  AccountRig rig;
  rig.service.set_fault(api("auth/oauth2/token/"),
                        Fault::answer(200, R"({"access_token":"a","refresh_token":"r","token_type":"BEARER","expires_in":5})"));
  auto tokens = rig.run(rig.client.request_oauth_tokens({{"grant_type", "refresh_token"}}));
  ASSERT_TRUE(tokens) << tokens.error().into();
  // BEARER in capitals is accepted, so the token type is compared without regard to case. Only the
  // access and refresh tokens are kept; expires_in is not part of the pair.
  EXPECT_EQ(*tokens, (TokenPair{"a", "r"}));

  // Setting the route's fault again replaces the first answer. This one lacks the refresh token,
  // so a 200 still ends as the 502 refusal: a partial pair is not handed out.
  rig.service.set_fault(api("auth/oauth2/token/"), Fault::answer(200, R"({"access_token":"a","token_type":"bearer"})"));
  auto missing = rig.run(rig.client.request_oauth_tokens({{"grant_type", "refresh_token"}}));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().into(), refused);
}

} // namespace
} // namespace auth
