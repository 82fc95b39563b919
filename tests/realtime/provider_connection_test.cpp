// The provider connection against the fake provider: a real TLS WebSocket server on 127.0.0.1.
#include "realtime/provider_events.hpp"
#include "realtime/provider_protocol.hpp"
#include "realtime/provider_stream.hpp"

#include "test_support/runtime.hpp"
#include "fake_provider/fake_provider.hpp"
#include "fake_provider/loopback_network.hpp"
#include "client_socket.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <thread>

namespace realtime {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using test_support::FakeProvider;
using test_support::FakeProviderOptions;
using test_support::TestCertificate;

// Tests run on the test's own thread: work spawned on io_ advances only while run(), or a test
// body, is running that context, so between calls a stream of this fixture does nothing. The fake
// provider has to act by itself meanwhile, which is why tests meet it through waits with a bound,
// such as wait_upgrade(2s).
class ProviderConnection : public ::testing::Test {
protected:
  // One certificate serves the whole suite: made before its first test, deleted after its last.
  // The fakes are built with it and endpoint() trusts it unless told otherwise, so a test gets a
  // trusted peer without naming a certificate.
  static void SetUpTestSuite() { certificate_ = new TestCertificate(TestCertificate::make()); }
  static void TearDownTestSuite() { delete certificate_; }

  const TestCertificate& certificate() { return *certificate_; }

  struct Where {
    ProviderEndpoint endpoint;
    ProviderNetwork network;
  };
  // With `trusted` null the network trusts the suite's certificate. Passing another one makes the
  // fake's own certificate untrusted, which is how the verification failure below is produced.
  Where endpoint(std::uint16_t port, const TestCertificate* trusted = nullptr) {
    return {test_support::local_endpoint(port), test_support::loopback_network(trusted ? *trusted : certificate())};
  }

  // Spawns the coroutine, runs io_ until it has no work left, then takes the result; an exception
  // thrown in the coroutine comes out of get(). The restart() is needed because a run() that ends
  // for lack of work leaves the context stopped: the next run() would return at once and get()
  // would block for good. Since run() waits for all work on io_, not just this coroutine, anything
  // still pending there delays the return.
  template <class T> T run(asio::awaitable<T> work) {
    auto future = asio::co_spawn(io_, std::move(work), asio::use_future);
    io_.restart();
    io_.run();
    return future.get();
  }

  // Target and Authorization value are fixed here, and UpgradeRequestPerMode checks that both
  // arrive at the fake unchanged. Tests about time or abandoning pass their own limits and
  // predicate.
  ConnectResult connect(const Where& where, RealtimeMode mode = RealtimeMode::translate,
                        ConnectLimits limits = {}, std::function<bool()> abandon = {}) {
    return run(connect_provider(where.endpoint, where.network,
                                {std::string(provider_target(mode)), "Bearer sk-test-key"},
                                limits, std::move(abandon)));
  }

  // Returns null when the connect failed. An ASSERT can't be used in a function that returns a
  // value, so the failure is only recorded here and callers stop themselves with
  // ASSERT_TRUE(stream). The message after << is evaluated only when the check fails, so error()
  // isn't touched on a success.
  std::unique_ptr<ProviderStream> connected(FakeProvider& provider) {
    auto result = connect(endpoint(provider.port()));
    EXPECT_TRUE(result) << openai_connect_error(result.error());
    return result ? std::move(*result) : nullptr;
  }

  ProviderRead read(ProviderStream& stream) { return run(stream.read()); }

  // Outlives the streams, which are locals of a test body and so are destroyed before the
  // fixture's members.
  asio::io_context io_;
  static TestCertificate* certificate_;
};

TestCertificate* ProviderConnection::certificate_ = nullptr;

TEST_F(ProviderConnection, UpgradeRequestPerMode) {
  // EXPECT with continue, not ASSERT, so that a failure in one mode still lets the other mode run.
  for (auto mode : {RealtimeMode::translate, RealtimeMode::transcribe}) {
    FakeProvider provider(certificate());
    auto stream = connect(endpoint(provider.port()), mode);
    EXPECT_TRUE(stream) << openai_connect_error(stream.error());
    if (!stream) continue;
    auto upgrade = provider.wait_upgrade(2s);
    EXPECT_TRUE(upgrade) << (mode == RealtimeMode::translate ? "translate" : "transcribe");
    if (!upgrade) continue;
    EXPECT_EQ(upgrade->method, "GET");
    EXPECT_EQ(upgrade->target, provider_target(mode));
    // Counted before the value is compared: the value alone wouldn't show that the key was sent
    // twice.
    EXPECT_EQ(upgrade->count("Authorization"), 1u);
    EXPECT_EQ(upgrade->header("Authorization"), "Bearer sk-test-key");
    // Host carries the port because the fake doesn't listen on the default HTTPS port.
    EXPECT_EQ(upgrade->header("Host"), "localhost:" + std::to_string(provider.port()));
    std::vector<std::string> names;
    for (const auto& [name, value] : upgrade->headers) names.push_back(name);
    // The whole list is compared in order of arrival, so a header that is added, lost, repeated or
    // moved fails the test, and the raw request is printed to show which.
    EXPECT_EQ(names, (std::vector<std::string>{"Host", "Upgrade", "Connection", "Sec-WebSocket-Key",
                                               "Sec-WebSocket-Version", "Authorization"}))
        << upgrade->raw;
  }
}

// The fake speaks first: by default it sends session.created once the upgrade is done, so that
// frame must be read before the answer to the update can be. Tests that want the first read to
// meet something else turn it off with send_session_created.
TEST_F(ProviderConnection, SetupRoundTrip) {
  FakeProvider provider(certificate());
  auto stream = connected(provider);
  ASSERT_TRUE(stream);
  auto created = read(*stream);
  ASSERT_EQ(created.kind, ProviderRead::Kind::frame);
  EXPECT_EQ(created.frame.kind, ProviderFrame::Kind::text);
  EXPECT_NE(created.frame.data.find("\"session.created\""), std::string::npos);

  auto update = session_update(RealtimeChannel::microphone, RealtimeMode::transcribe, std::nullopt);
  ASSERT_TRUE(run(stream->send_text(*update, {})));
  auto frame = provider.next_client_frame(2s);
  ASSERT_TRUE(frame);
  EXPECT_TRUE(frame->text);
  // Compared with the very string that was sent, so the send path may not reformat the JSON or
  // split it into several messages.
  EXPECT_EQ(frame->data, *update);

  auto updated = read(*stream);
  ASSERT_EQ(updated.kind, ProviderRead::Kind::frame);
  EXPECT_NE(updated.frame.data.find("\"session.updated\""), std::string::npos);
}

// A refused upgrade is told by its HTTP status: 401 and 403 share one text, 429 has its own, and
// the rest of the rows get the general text with the number in it. The 200 row matters because a
// WebSocket upgrade is accepted only with 101, so even a success status must count as a failed
// connect.
TEST_F(ProviderConnection, ConnectOutcomes) {
  struct Case {
    int status;
    const char* text;
  };
  const Case cases[] = {
      {401, "OpenAI API key is invalid or cannot access Realtime"},
      {403, "OpenAI API key is invalid or cannot access Realtime"},
      {429, "OpenAI Realtime rate limit or quota was reached"},
      {500, "OpenAI Realtime connection failed (HTTP 500)"},
      {200, "OpenAI Realtime connection failed (HTTP 200)"},
  };
  for (const auto& row : cases) {
    FakeProvider provider(certificate(), {.upgrade_status = row.status});
    auto result = connect(endpoint(provider.port()));
    EXPECT_FALSE(result) << row.status;
    if (result) continue;
    EXPECT_EQ(openai_connect_error(result.error()), row.text);
  }
}

TEST_F(ProviderConnection, UntrustedCertificateAndClosedPort) {
  auto other = TestCertificate::make();
  {
    // The fake presents the suite's certificate while the client trusts only `other`, so the
    // connect has to fail in the TLS handshake.
    FakeProvider provider(certificate());
    auto result = connect(endpoint(provider.port(), &other));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, ConnectFailure::Kind::unreachable);
    // Searched for, not compared whole: what follows "certificate verify failed" is left open.
    EXPECT_NE(openai_connect_error(result.error()).find("Could not reach OpenAI Realtime: certificate verify failed"),
              std::string::npos)
        << openai_connect_error(result.error());
  }
  {
    // The certificate names localhost; any other name must be refused.
    FakeProvider provider(certificate());
    // The trusted certificate stays the right one here, so the host name is all that differs from
    // a connect that succeeds.
    auto where = endpoint(provider.port());
    where.endpoint.host = "speech.test";
    auto result = connect(where);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, ConnectFailure::Kind::unreachable);
  }
  std::uint16_t closed_port;
  {
    // This fake only lends its port number: it is destroyed at the end of the scope, and the
    // connect below then finds nobody listening there.
    FakeProvider provider(certificate());
    closed_port = provider.port();
  }
  auto result = connect(endpoint(closed_port));
  ASSERT_FALSE(result);
  EXPECT_EQ(openai_connect_error(result.error()), "Could not reach OpenAI Realtime: Connection refused");
}

// The two stalls sit in different phases, one before the TLS handshake and one after it while the
// client waits for the HTTP answer. Both must end with the same bound and the same message, so a
// limit that covered only one phase would fail here.
TEST_F(ProviderConnection, TimesOutOnAStalledPeer) {
  using Stall = FakeProviderOptions::Stall;
  for (auto stall : {Stall::before_tls, Stall::before_http_answer}) {
    FakeProvider provider(certificate(), {.stall = stall});
    auto begin = std::chrono::steady_clock::now();
    auto result = connect(endpoint(provider.port()), RealtimeMode::translate, {.timeout = 300ms});
    auto took = std::chrono::steady_clock::now() - begin;
    EXPECT_FALSE(result) << (stall == Stall::before_tls ? "before TLS" : "before the HTTP answer");
    if (result) continue;
    EXPECT_EQ(openai_connect_error(result.error()), "OpenAI Realtime connection timed out");
    // The lower bound shows that the connect waited its 300 ms out and didn't fail early for
    // another reason. The upper one leaves ample room for a slow machine.
    EXPECT_GE(took, 300ms);
    EXPECT_LT(took, 5s);
  }
}

TEST_F(ProviderConnection, AbandonsWhenAsked) {
  FakeProvider provider(certificate(), {.stall = FakeProviderOptions::Stall::before_http_answer});
  // Written by the flip thread and read by the predicate on the test's thread, hence atomic.
  std::atomic<bool> superseded = false;
  // Waiting for the upgrade first places the stop in the wait for the HTTP answer, after TCP and
  // TLS are done. The thread is declared after the provider and the flag it uses, so on any exit
  // it is joined before they are destroyed.
  std::jthread flip([&] {
    provider.wait_upgrade(5s);
    superseded = true;
  });
  auto result = connect(endpoint(provider.port()), RealtimeMode::translate, {},
                        [&] { return superseded.load(); });
  flip.join();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, ConnectFailure::Kind::abandoned);
}

// A Close frame is handed to the reader once as a frame, which decode_json_frame turns into the
// error text, and only the next read says ended. A connection dropped without a Close has no such
// frame, so the first read already says ended.
TEST_F(ProviderConnection, PeerCloseFrameAndAbruptClose) {
  {
    FakeProvider provider(certificate(), {.send_session_created = false});
    auto stream = connected(provider);
    ASSERT_TRUE(stream);
    provider.send_close();
    auto got = read(*stream);
    ASSERT_EQ(got.kind, ProviderRead::Kind::frame);
    EXPECT_EQ(decode_json_frame(got.frame).error(), "OpenAI closed the Realtime connection");
    EXPECT_EQ(read(*stream).kind, ProviderRead::Kind::ended) << "after a Close the stream has ended";
  }
  {
    FakeProvider provider(certificate(), {.send_session_created = false});
    auto stream = connected(provider);
    ASSERT_TRUE(stream);
    provider.drop_connection();
    EXPECT_EQ(read(*stream).kind, ProviderRead::Kind::ended);
  }
}

// A reset met by a pending read, or first by a send (then the read finds the stream already
// failed), ends the stream; and the send is refused as the connection's end.
TEST_F(ProviderConnection, AResetEndsTheStreamWhicheverOperationMeetsItFirst) {
  for (bool send_first : {false, true}) {
    SCOPED_TRACE(send_first ? "send first" : "read first");
    FakeProvider provider(certificate(), {.send_session_created = false});
    auto stream = connected(provider);
    ASSERT_TRUE(stream);
    // The fake knows the client's port once its side of the upgrade is done.
    int client = -1;
    // The socket has to be found before the reset, because is_reset() watches that descriptor
    // below. A client_port() of 0 means not known yet, so the lookup isn't tried until there is a
    // port.
    ASSERT_TRUE(::test_support::eventually([&] {
      return provider.client_port() != 0 && (client = realtime::test::socket_on_port(provider.client_port())) >= 0;
    }));
    provider.reset_connection();
    SendOutcome sent;
    ProviderRead got;
    if (send_first) {
      // Without this wait the send could run before the reset arrived and succeed into the
      // socket's buffer, and the order under test would be left to chance.
      ASSERT_TRUE(::test_support::eventually([&] { return realtime::test::is_reset(client); }));
      sent = run(stream->send_text("{}", {}));
      got = read(*stream);
    } else {
      got = read(*stream);
      sent = run(stream->send_text("{}", {}));
    }
    EXPECT_EQ(got.kind, ProviderRead::Kind::ended) << got.error;
    ASSERT_FALSE(sent);
    // connection_ended is what tells a lost connection from a send that gave up by itself; the
    // time-out and abandon cases further down expect false.
    EXPECT_TRUE(sent.error().connection_ended) << sent.error().text;
  }
}

TEST_F(ProviderConnection, OversizedAndBinaryFrames) {
  FakeProvider provider(certificate(), {.send_session_created = false});
  auto stream = connected(provider);
  ASSERT_TRUE(stream);
  provider.send_binary("{\"type\":\"x\"}");
  auto binary = read(*stream);
  ASSERT_EQ(binary.kind, ProviderRead::Kind::frame);
  // A binary frame keeps its kind even though it holds JSON. Taking it as JSON is left to
  // decode_json_frame, which accepts both kinds.
  EXPECT_EQ(binary.frame.kind, ProviderFrame::Kind::binary);
  // One byte over 4194304. The read must say oversized, which is distinct from both a frame and
  // the end of the stream.
  provider.send_text(std::string(4194304 + 1, 'a'));
  auto oversized = read(*stream);
  EXPECT_EQ(oversized.kind, ProviderRead::Kind::oversized) << oversized.error;
}

// A ping isn't handed to the reader: the read answers it and goes on to the next message. The text
// sent after it gives that read something to return; with the ping alone it would keep waiting.
TEST_F(ProviderConnection, AnswersPingsWithTheSamePayload) {
  FakeProvider provider(certificate(), {.send_session_created = false});
  auto stream = connected(provider);
  ASSERT_TRUE(stream);
  provider.send_ping("ping-123");
  provider.send_text(R"({"type":"after.ping"})");
  auto next = read(*stream);
  ASSERT_EQ(next.kind, ProviderRead::Kind::frame);
  EXPECT_EQ(next.frame.data, R"({"type":"after.ping"})");
  EXPECT_EQ(provider.wait_pong(2s), "ping-123");
}

TEST_F(ProviderConnection, CloseSendsACloseFrameWithoutCodeAndEndsAPendingRead) {
  FakeProvider provider(certificate(), {.send_session_created = false});
  auto stream = connected(provider);
  ASSERT_TRUE(stream);
  // Both coroutines are spawned before io_ runs, the read first so that it is pending when the
  // close starts. run() can't be used for this: it would wait for the read to finish before the
  // close was even spawned.
  auto pending = asio::co_spawn(io_, stream->read(), asio::use_future);
  auto closing = asio::co_spawn(io_, stream->close(3s), asio::use_future);
  io_.restart();
  io_.run();
  closing.get();
  EXPECT_EQ(pending.get().kind, ProviderRead::Kind::ended);
  auto close = provider.wait_client_close(2s);
  ASSERT_TRUE(close);
  EXPECT_FALSE(close->code) << "no status code";
}

TEST_F(ProviderConnection, CloseIsBoundedWhenThePeerDoesNotAnswer) {
  FakeProvider provider(certificate(), {.send_session_created = false});
  auto stream = connected(provider);
  ASSERT_TRUE(stream);
  // Once a first frame has arrived the fake's next read is pending: it takes the second frame,
  // and after that the fake reads nothing, so the Close is never answered and the bound is what
  // ends the close. Stopping before the first frame raced with the read's start.
  ASSERT_TRUE(run(stream->send_text(R"({"type":"first"})", {})));
  ASSERT_TRUE(provider.next_client_frame(2s));
  provider.set_reading(false);
  ASSERT_TRUE(run(stream->send_text(R"({"type":"last.before.close"})", {})));
  ASSERT_TRUE(provider.next_client_frame(2s));
  std::this_thread::sleep_for(50ms);
  auto begin = std::chrono::steady_clock::now();
  run(stream->close(300ms));
  auto took = std::chrono::steady_clock::now() - begin;
  // Proves that the close waited for an answer until its bound, and didn't skip the wait.
  EXPECT_GE(took, 300ms);
  EXPECT_LT(took, 3s);
  EXPECT_FALSE(provider.wait_client_close(200ms)) << "the peer never read the Close";
  provider.set_reading(true);
  EXPECT_TRUE(provider.wait_disconnected(2s)) << "the socket was dropped after the bound";
}

// A send to a peer that paused reading waits for it, and completes once it reads again. The peer
// resumes once a send has filled the connection (the client's socket is stuck behind a closed
// window), as the send's guard sees while it waits.
TEST_F(ProviderConnection, SendsToAPeerThatPausedReadingCompleteOnceItReadsAgain) {
  // Small socket buffers let a 1 MiB message fill the connection quickly, so a send really has to
  // wait.
  FakeProvider provider(certificate(), {.send_session_created = false, .socket_buffer_bytes = 4096});
  auto stream = connected(provider);
  ASSERT_TRUE(stream);
  // The connection is shown to carry frames before the peer pauses (see below).
  ASSERT_TRUE(run(stream->send_text("{}", {})));
  ASSERT_TRUE(provider.next_client_frame(2s));
  // No retry is needed here: a client frame has already reached the fake, so its side of the
  // upgrade is done and the port is known.
  const int client = realtime::test::socket_on_port(provider.client_port());
  ASSERT_GE(client, 0);
  provider.set_reading(false);
  std::atomic<bool> stalled = false;
  // The guard serves as a hook: it is asked while a send waits and returns false throughout, so it
  // never gives the send up. The first time it finds the socket stuck, it lets the peer read
  // again; exchange() makes sure that happens once, and the test of `stalled` in front spares
  // further socket checks.
  SendLimits limits{.timeout = 30s, .poll = 5ms, .abandon = [&] {
                      if (!stalled && realtime::test::is_stuck(client) && !stalled.exchange(true))
                        provider.set_reading(true);
                      return false;
                    }};
  std::string chunk(1 << 20, 'a');
  bool all_sent = true;
  for (int i = 0; i < 8 && all_sent; ++i) all_sent = bool(run(stream->send_text(chunk, limits)));
  EXPECT_TRUE(stalled) << "a send waited for the paused peer";
  EXPECT_TRUE(all_sent) << "the peer resumed reading, so every send completes";
  std::size_t bytes = 0;
  // Counts up to 8 x 1048576 = 8388608 bytes. The "{}" was taken off the queue above and isn't
  // counted. If data is missing, the 5 s wait ends the loop and the comparison after it fails.
  while (auto frame = provider.next_client_frame(5s)) {
    bytes += frame->data.size();
    if (bytes >= 8 * chunk.size()) break;
  }
  EXPECT_EQ(bytes, 8 * chunk.size()) << "every byte arrived";
}

// A send to a peer that stopped reading is bounded, and given up at once when abandoned; both
// drop the connection.
TEST_F(ProviderConnection, SendsToAPeerThatStoppedReadingAreBounded) {
  struct Case {
    const char* what;
    bool abandon;
    const char* error;
  };
  const Case cases[] = {{"time-out", false, "The socket was closed due to a timeout"},
                        {"abandoned", true, "the send was abandoned"}};
  for (const auto& row : cases) {
    FakeProvider provider(certificate(), {.send_session_created = false, .socket_buffer_bytes = 4096});
    auto stream = connected(provider);
    EXPECT_TRUE(stream) << row.what;
    if (!stream) continue;
    // The connection is shown to carry frames before the peer stops reading; stopping first
    // raced with the fake's read already pending.
    EXPECT_TRUE(run(stream->send_text("{}", {}))) << row.what;
    EXPECT_TRUE(provider.next_client_frame(2s)) << row.what;
    provider.set_reading(false);
    std::atomic<bool> given_up = false;
    std::jthread giver([&] {
      std::this_thread::sleep_for(300ms);
      given_up = true;
    });
    // Each row leaves one way out. The time-out row has 300 ms and a guard that stays false; the
    // abandoned row has 10 s, far beyond the 3 s checked below, so only the guard can end it in
    // time.
    SendLimits limits{.timeout = row.abandon ? 10s : 300ms, .poll = 10ms,
                      .abandon = [&] { return row.abandon && given_up.load(); }};
    std::string chunk(1 << 20, 'a');
    auto begin = std::chrono::steady_clock::now();
    // A default SendOutcome counts as success, which lets the loop start. The loop then sends up
    // to 64 MiB and stops at the first failure; the limits apply to a single send, not to the
    // loop.
    SendOutcome sent;
    for (int i = 0; i < 64 && sent; ++i) sent = run(stream->send_text(chunk, limits));
    auto took = std::chrono::steady_clock::now() - begin;
    giver.join();
    EXPECT_FALSE(sent) << row.what;
    if (sent) continue;
    EXPECT_EQ(sent.error().text, row.error) << row.what;
    EXPECT_FALSE(sent.error().connection_ended) << row.what << ": the send's own failure";
    EXPECT_LT(took, 3s) << row.what;
    provider.set_reading(true);
    EXPECT_TRUE(provider.wait_disconnected(2s)) << row.what << ": the connection was dropped";
  }
}

// Name resolution is inside the connect's bound and gives way to a stop at once.
TEST_F(ProviderConnection, AStalledNameResolutionIsBoundedAndAbandoned) {
  FakeProvider provider(certificate());
  auto where = endpoint(provider.port());
  where.network.resolve = [](std::string, std::uint16_t) -> asio::awaitable<std::expected<std::vector<std::string>, std::string>> {
    asio::steady_timer stall(co_await asio::this_coro::executor, 5s);
    co_await stall.async_wait(asio::use_awaitable);
    co_return std::vector<std::string>{"127.0.0.1"};
  };
  // On a runtime of its own: the stalled resolution goes on in the background after the connect
  // has given up on it, and must not hold the test's wait.
  common::Runtime runtime(2);
  // Hides the fixture's connect() on purpose of time: that one runs io_ until it is out of work,
  // which would include the resolver's 5 s timer.
  auto connect = [&](ConnectLimits limits, std::function<bool()> abandon) {
    return ::test_support::run(runtime.executor(),
                             connect_provider(where.endpoint, where.network, {std::string(provider_target(RealtimeMode::translate)),
                                                      "Bearer sk-test-key"},
                                              limits, std::move(abandon)));
  };
  {
    auto begin = std::chrono::steady_clock::now();
    auto result = connect({.timeout = 300ms}, {});
    auto took = std::chrono::steady_clock::now() - begin;
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, ConnectFailure::Kind::timed_out);
    EXPECT_LT(took, 1s) << "the bound holds across the resolution";
  }
  {
    auto begin = std::chrono::steady_clock::now();
    // The stop becomes true after 100 ms and is asked for about every 25 ms, so the connect should
    // end shortly after 100 ms. The 15 s limit keeps the time-out from ending it first.
    auto result = connect({.timeout = 15s, .poll = 25ms},
                          [&] { return std::chrono::steady_clock::now() - begin > 100ms; });
    auto took = std::chrono::steady_clock::now() - begin;
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, ConnectFailure::Kind::abandoned);
    EXPECT_LT(took, 1s) << "a stop during the resolution is noticed at the next poll";
  }
  EXPECT_EQ(provider.tcp_accepts(), 0) << "nothing connects after the connect gave up";
}

TEST_F(ProviderConnection, ConnectsThroughTheSystemResolver) {
  FakeProvider provider(certificate());
  auto where = endpoint(provider.port());
  where.network.resolve = {}; // "localhost" goes through the system's resolver
  // Host and trusted certificate are still those of endpoint(), so the name lookup is the only
  // difference from the other successful connects.
  auto result = connect(where);
  ASSERT_TRUE(result) << openai_connect_error(result.error());
  EXPECT_TRUE(provider.wait_upgrade(2s));
}

} // namespace
} // namespace realtime
