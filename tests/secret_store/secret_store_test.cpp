// The store's operations over the in-memory fake: texts, checks, time-outs.
#include "secret_store/secret_store.hpp"

#include "run_sync.hpp"
#include "test_support/memory_credentials.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <functional>
#include <future>
#include <stdexcept>

namespace secret_store {
namespace {

using namespace std::chrono_literals;
using testing_support::absent;
using testing_support::failure;
using testing_support::present;
using testing_support::run_sync;
using test_support::MemoryCredentials;
using Call = MemoryCredentials::Call;

// Short, so that tests which wait for it stay quick. The other waits are derived from it: 600 ms
// to see that a write is still pending, 50 ms for a slow read that must succeed.
constexpr auto fast_timeout = 200ms;

// The test and the store share one fake. A test can thus plant, inspect, delay or break entries
// behind the store's back and then see what the store makes of it.
class SecretStoreTest : public testing::Test {
protected:
  common::Runtime runtime{2};
  // Must stay above the store: members are initialised in the order of declaration, and the
  // store's initialiser copies this pointer.
  std::shared_ptr<MemoryCredentials> memory = std::make_shared<MemoryCredentials>();
  SecretStore store{memory, Timings{fast_timeout}};

  template <class T>
  T run(common::Awaitable<T> task) {
    return run_sync(runtime, std::move(task));
  }
};

TEST_F(SecretStoreTest, SessionRoundTripStoresTheCompactForm) {
  EXPECT_EQ(run(store.get_session()), absent<StoredSession>());

  ASSERT_TRUE(run(store.set_session({1, StoredSessionKind::password, "rt-1"})));
  EXPECT_EQ(memory->peek(session_account), R"({"version":1,"kind":"password","refresh_token":"rt-1"})");
  EXPECT_EQ(run(store.get_session()), present(StoredSession{1, StoredSessionKind::password, "rt-1"}));

  // A second set replaces the first session whole, kind and token, without a clear in between.
  ASSERT_TRUE(run(store.set_session({1, StoredSessionKind::o_auth2, "rt-2"})));
  EXPECT_EQ(run(store.get_session()), present(StoredSession{1, StoredSessionKind::o_auth2, "rt-2"}));

  EXPECT_TRUE(run(store.clear_session()));
  // Looks past the store to see that the entry itself is gone, not just read as absent.
  EXPECT_EQ(memory->peek(session_account), std::nullopt);
  EXPECT_TRUE(run(store.clear_session())) << "clearing twice succeeds";
  EXPECT_EQ(run(store.get_session()), absent<StoredSession>());
}

TEST_F(SecretStoreTest, AStoredTextThatIsNoSessionIsAnError) {
  // Put directly into the fake, since set_session would refuse a version 2 session. The two texts
  // differ because the first is a readable form with a wrong version, while a bare token is no
  // session form at all.
  memory->put(session_account, R"({"version":2,"kind":"password","refresh_token":"rt"})");
  EXPECT_EQ(failure(run(store.get_session())), "Stored session version is invalid");
  memory->put(session_account, "rt");
  EXPECT_EQ(failure(run(store.get_session())), "Stored session is invalid");
}

TEST_F(SecretStoreTest, AnInvalidSessionNeverTouchesTheStore) {
  // One bad version and one bad token, each with the text that decoding gives for the same fault.
  EXPECT_EQ(failure(run(store.set_session({0, StoredSessionKind::password, "rt"}))),
            "Stored session version is invalid");
  EXPECT_EQ(failure(run(store.set_session({1, StoredSessionKind::password, "rt\n"}))),
            "Stored refresh token is invalid");
  // The count proves that both sessions were refused before a write was tried, so an entry already
  // stored would survive a bad set.
  EXPECT_EQ(memory->calls(Call::write), 0);
}

TEST_F(SecretStoreTest, TheOpenAiKeyIsNormalisedOnTheWayOut) {
  EXPECT_EQ(failure(run(store.get_openai_api_key())), "OpenAI API key is not configured");
  EXPECT_EQ(run(store.openai_key_status()), OpenAiKeyStatus{false});

  // Blanks around the key do not make the write fail; " sk-abc\n" is read back as "sk-abc".
  ASSERT_TRUE(run(store.write_secret(std::string(openai_api_key_account), " sk-abc\n")));
  EXPECT_EQ(run(store.get_openai_api_key()), "sk-abc");
  EXPECT_EQ(run(store.openai_key_status()), OpenAiKeyStatus{true});

  // Goes around write_secret to show that the key is checked when it is read: blanks at the ends
  // are trimmed, but one in the middle is an error.
  memory->put(openai_api_key_account, "sk abc");
  EXPECT_EQ(failure(run(store.get_openai_api_key())), "OpenAI API key has an invalid format");
  EXPECT_EQ(failure(run(store.openai_key_status())), "OpenAI API key has an invalid format")
      << "an unusable key is an error, not \"not configured\"";

  // Deleting twice succeeds, as clearing a session does. The plain read then gives an empty result
  // where get_openai_api_key would give an error.
  ASSERT_TRUE(run(store.delete_secret(std::string(openai_api_key_account))));
  EXPECT_TRUE(run(store.delete_secret(std::string(openai_api_key_account))));
  EXPECT_EQ(run(store.read_secret(std::string(openai_api_key_account))), absent<std::string>());
}

TEST(OpenAiKeyStatusTest, HasItsJsonForm) {
  EXPECT_EQ(to_json(OpenAiKeyStatus{true}), R"({"configured":true})");
  EXPECT_EQ(to_json(OpenAiKeyStatus{false}), R"({"configured":false})");
}

// Each operation's text for a store that cannot be reached and for one that answers an error.
struct FailureCase {
  const char* what;
  // The store call that the operation ends in. It has to match the operation, or the injected
  // failure would hit a call that is never made and the case would see "<success>".
  Call call;
  // Takes the store as an argument, so the same table also runs against a store that throws.
  std::function<common::Awaitable<std::string>(const SecretStore&)> operation;
  const char* failed_text;
};

// Turns results of different types into one text, so that all operations fit the one function type
// of FailureCase. The awaitable is taken by value, which keeps it alive in the coroutine while it
// is suspended.
template <class T>
common::Awaitable<std::string> error_of(common::Awaitable<Result<T>> operation) {
  auto result = co_await std::move(operation);
  co_return result ? std::string("<success>") : result.error();
}

// Has to pass the checks of set_session; an invalid session would be refused before the write
// whose failure is being tested.
const StoredSession good_session{1, StoredSessionKind::password, "rt"};

// Both key operations share the text of read_secret, because they fail in the same read. The
// session operations have texts of their own.
const FailureCase failure_cases[] = {
    {"get_session", Call::read, [](const SecretStore& s) { return error_of(s.get_session()); },
     "Could not read the stored session: "},
    {"set_session", Call::write, [](const SecretStore& s) { return error_of(s.set_session(good_session)); },
     "Could not store the session: "},
    {"clear_session", Call::remove, [](const SecretStore& s) { return error_of(s.clear_session()); },
     "Could not clear the stored session: "},
    {"read_secret", Call::read, [](const SecretStore& s) { return error_of(s.read_secret("a")); },
     "Could not read the stored credential: "},
    {"write_secret", Call::write, [](const SecretStore& s) { return error_of(s.write_secret("a", "b")); },
     "Could not store the credential: "},
    {"delete_secret", Call::remove, [](const SecretStore& s) { return error_of(s.delete_secret("a")); },
     "Could not clear the stored credential: "},
    {"get_openai_api_key", Call::read, [](const SecretStore& s) { return error_of(s.get_openai_api_key()); },
     "Could not read the stored credential: "},
    {"openai_key_status", Call::read, [](const SecretStore& s) { return error_of(s.openai_key_status()); },
     "Could not read the stored credential: "},
};

TEST_F(SecretStoreTest, EachOperationNamesItsFailure) {
  // With valid entries in place, an injected failure that did not take effect would show as
  // "<success>" and not as some other error.
  memory->put(session_account, R"({"version":1,"kind":"password","refresh_token":"rt"})");
  memory->put(openai_api_key_account, "sk-abc");
  for (const auto& c : failure_cases) {
    SCOPED_TRACE(c.what);
    // The fake is shared by all rows. Without this, a read failure left by one row would still be
    // active in the next, and a row with the wrong call could pass unnoticed.
    memory->clear_failures();
    memory->fail(c.call, {CredentialError::Kind::failed, "it broke"});
    EXPECT_EQ(run(c.operation(store)), std::string(c.failed_text) + "it broke");
    // Replaces the failure set just before. The kind decides the opening: a failed call gives
    // "Could not store the session: it broke", say, while an unavailable store gives the same
    // opening for every operation.
    memory->fail(c.call, {CredentialError::Kind::unavailable, "no bus"});
    EXPECT_EQ(run(c.operation(store)), "OS credential store is unavailable: no bus");
  }
}

// A store call that throws instead of answering.
class ThrowingCredentials final : public Credentials {
public:
  std::expected<std::optional<std::string>, CredentialError> read(std::string_view) override {
    throw std::runtime_error("boom");
  }
  std::expected<void, CredentialError> write(std::string_view, std::string_view) override {
    throw std::runtime_error("boom");
  }
  std::expected<void, CredentialError> remove(std::string_view) override { throw std::runtime_error("boom"); }
};

TEST_F(SecretStoreTest, AFailedTaskIsReportedAsSuch) {
  const SecretStore throwing(std::make_shared<ThrowingCredentials>());
  for (const auto& c : failure_cases) {
    SCOPED_TRACE(c.what);
    // The exception must come back as an ordinary error. Had it escaped the operation, get() in
    // run_sync would have thrown it again here. The operation's own opening is not used.
    EXPECT_EQ(run(c.operation(throwing)), "Credential task failed: boom");
  }
}

TEST_F(SecretStoreTest, ReadsGiveUpOnAStoreThatDoesNotAnswer) {
  // A usable key is stored, so the key reads would succeed if the fake answered; their errors can
  // come only from the time-out.
  memory->put(openai_api_key_account, "sk-abc");
  memory->hold();
  const auto started = std::chrono::steady_clock::now();
  // All four reads are started before the first wait, so their time-outs overlap and the test
  // takes about one of them.
  auto session = boost::asio::co_spawn(runtime.executor(), store.get_session(), boost::asio::use_future);
  auto secret = boost::asio::co_spawn(runtime.executor(), store.read_secret("a"), boost::asio::use_future);
  auto key = boost::asio::co_spawn(runtime.executor(), store.get_openai_api_key(), boost::asio::use_future);
  auto status = boost::asio::co_spawn(runtime.executor(), store.openai_key_status(), boost::asio::use_future);

  EXPECT_EQ(failure(session.get()), "Timed out while reading the saved session from the OS credential store.");
  EXPECT_EQ(failure(secret.get()), "Timed out while reading the OS credential store.");
  EXPECT_EQ(failure(key.get()), "Timed out while reading the OS credential store.");
  EXPECT_EQ(failure(status.get()), "Timed out while reading the OS credential store.");
  // The clock was read before the calls started, so a shorter time would mean that a read gave up
  // too early.
  EXPECT_GE(std::chrono::steady_clock::now() - started, fast_timeout);
  // The reads have given up, but the calls held in the fake may still be waiting, so they are let
  // go before the fixture is torn down.
  memory->release();
}

TEST_F(SecretStoreTest, WritesAndDeletesWaitAsLongAsTheStoreTakes) {
  memory->hold();
  auto write = boost::asio::co_spawn(runtime.executor(), store.write_secret("a", "b"), boost::asio::use_future);
  auto clear = boost::asio::co_spawn(runtime.executor(), store.clear_session(), boost::asio::use_future);
  // Three times the read time-out, 600 ms, without an answer. The clear started alongside and has
  // waited as long, so the next line needs no wait of its own.
  EXPECT_EQ(write.wait_for(fast_timeout * 3), std::future_status::timeout);
  EXPECT_EQ(clear.wait_for(0s), std::future_status::timeout);

  memory->release();
  // Released calls finish normally, and the value is in the fake: the long wait cost neither
  // operation its result.
  EXPECT_TRUE(write.get());
  EXPECT_TRUE(clear.get());
  EXPECT_EQ(memory->peek("a"), "b");
}

TEST_F(SecretStoreTest, AReadJustInsideTheTimeOutSucceeds) {
  memory->put("a", "b");
  // 50 ms of the 200 allowed: long enough to be a real delay, with 150 ms to spare on a slow
  // machine.
  memory->set_delay(fast_timeout / 4);
  EXPECT_EQ(run(store.read_secret("a")), present<std::string>("b"));
}

} // namespace
} // namespace secret_store
