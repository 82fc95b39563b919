// The store over the real Secret Service: a gnome-keyring on a private bus (tests/support/with-keyring).
#include "secret_store/secret_store.hpp"

#include "test_support/keyring.hpp"
#include "run_sync.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <future>

namespace secret_store {
namespace {

using namespace std::chrono_literals;
namespace keyring = testing_keyring;
using testing_support::absent;
using testing_support::failure;
using testing_support::present;
using testing_support::run_sync;

// Works on the real entries of the keyring, which outlive a test. SetUp therefore deletes both
// accounts first, so that what an earlier test saved or planted cannot change the outcome of the
// next one.
class SecretStoreKeyringTest : public testing::Test {
protected:
  void SetUp() override {
    // A skip in SetUp returns at once and keeps the test body from running, so nothing below it
    // touches a keyring that is not the private one.
    if (!keyring::available()) GTEST_SKIP() << "needs the private keyring of tests/support/with-keyring";
    keyring::remove_all(session_account);
    keyring::remove_all(openai_api_key_account);
  }

  // Blocks the test's thread until the task has answered. The task itself runs on the runtime, so
  // a call made here has ended before the next statement starts; tests that need overlapping calls
  // use co_spawn directly.
  template <class T>
  T run(common::Awaitable<T> task) {
    return run_sync(runtime, std::move(task));
  }

  // Members are destroyed in reverse order, so the store goes before the runtime that its calls
  // ran on.
  common::Runtime runtime{2};
  SecretStore store; // the real Secret Service, with the standard time-outs
};

TEST_F(SecretStoreKeyringTest, SavesTheSessionInItsCompactForm) {
  // The token mixes a two-byte UTF-8 letter with double quotes: the stored text must keep the
  // letter as it is and escape just the quotes.
  const StoredSession session{1, StoredSessionKind::password, "rt-\xC3\xA9-\"1\""};
  ASSERT_TRUE(run(store.set_session(session)));
  EXPECT_EQ(keyring::lookup(session_account), R"({"version":1,"kind":"password","refresh_token":"rt-é-\"1\""})");
  EXPECT_EQ(run(store.get_session()), present(session));

  // The second clear finds no entry and must still succeed: clearing asks for the entry to be
  // absent, not for one to be deleted.
  ASSERT_TRUE(run(store.clear_session()));
  EXPECT_EQ(run(store.get_session()), absent<StoredSession>());
  EXPECT_TRUE(run(store.clear_session()));
}

TEST_F(SecretStoreKeyringTest, ReadsSessionsPlantedByAnotherTool) {
  // The first two rows show that key order is free and that a plain array is accepted too. The
  // others tell the error texts apart: version 2 is a well-formed number that is not supported, so
  // it gets the version text, while 1.0 is not an integer and makes the whole form invalid. The
  // blank after "rt " gets the token's own text.
  const struct {
    const char* text;
    Result<std::optional<StoredSession>> expected;
  } cases[] = {
      {R"({"refresh_token":"rt","kind":"o_auth2","version":1})", StoredSession{1, StoredSessionKind::o_auth2, "rt"}},
      {R"([1,"password","rt"])", StoredSession{1, StoredSessionKind::password, "rt"}},
      {R"({"version":1,"kind":"password","refresh_token":"rt","extra":1})",
       std::unexpected("Stored session is invalid")},
      {R"({"version":2,"kind":"password","refresh_token":"rt"})", std::unexpected("Stored session version is invalid")},
      {R"({"version":1.0,"kind":"password","refresh_token":"rt"})", std::unexpected("Stored session is invalid")},
      {R"({"version":1,"kind":"password","refresh_token":"rt "})", std::unexpected("Stored refresh token is invalid")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Planting goes around set_session, which would refuse or rewrite such texts. Each round
    // reuses the same account, so the new text has to replace the one before.
    keyring::plant(session_account, c.text);
    EXPECT_EQ(run(store.get_session()), c.expected);
  }
}

TEST_F(SecretStoreKeyringTest, SavesChecksAndDeletesTheOpenAiKey) {
  const std::string account(openai_api_key_account);
  // A missing key is a normal answer for the status, {false}, while get_openai_api_key reports the
  // same state as an error at the end of this test.
  EXPECT_EQ(run(store.openai_key_status()), OpenAiKeyStatus{false});
  ASSERT_TRUE(run(store.write_secret(account, "sk-test-1")));
  EXPECT_EQ(keyring::lookup(account), "sk-test-1");
  EXPECT_EQ(run(store.openai_key_status()), OpenAiKeyStatus{true});
  EXPECT_EQ(run(store.get_openai_api_key()), "sk-test-1");

  // The inner blank cannot be trimmed away, so the planted key is present but unusable. The status
  // must then be an error, not {false}, which would look like a key that was never set.
  keyring::plant(account, "sk test");
  EXPECT_EQ(failure(run(store.openai_key_status())), "OpenAI API key has an invalid format");

  ASSERT_TRUE(run(store.delete_secret(account)));
  EXPECT_EQ(failure(run(store.get_openai_api_key())), "OpenAI API key is not configured");
}

TEST_F(SecretStoreKeyringTest, ALockedKeyringFailsEveryCallWithItsText) {
  // Both entries must be saved before the lock, because a write to a locked keyring fails. They
  // are also what the failed calls below could damage.
  ASSERT_TRUE(run(store.set_session({1, StoredSessionKind::password, "rt-secret-1"})));
  ASSERT_TRUE(run(store.write_secret(std::string(openai_api_key_account), "sk-secret-1")));
  keyring::lock();

  // All seven results are gathered while the keyring is locked and compared after the unlock. A
  // failed comparison thus cannot leave the keyring locked for the tests that follow.
  const auto get = run(store.get_session());
  const auto set = run(store.set_session({1, StoredSessionKind::password, "rt-secret-2"}));
  const auto clear = run(store.clear_session());
  const auto status = run(store.openai_key_status());
  const auto key = run(store.get_openai_api_key());
  const auto write = run(store.write_secret(std::string(openai_api_key_account), "sk-secret-2"));
  const auto remove = run(store.delete_secret(std::string(openai_api_key_account)));
  keyring::unlock();

  // Each text has two parts: the operation's own opening and the cause. Reads name the lock
  // themselves, while a write and a delete carry a different cause for the same lock.
  EXPECT_EQ(failure(get), "Could not read the stored session: the keyring is locked");
  EXPECT_EQ(failure(set), "Could not store the session: Cannot create an item in a locked collection");
  EXPECT_EQ(failure(clear), "Could not clear the stored session: Cannot delete a locked item");
  EXPECT_EQ(failure(status), "Could not read the stored credential: the keyring is locked");
  EXPECT_EQ(failure(key), "Could not read the stored credential: the keyring is locked");
  EXPECT_EQ(failure(write), "Could not store the credential: Cannot create an item in a locked collection");
  EXPECT_EQ(failure(remove), "Could not clear the stored credential: Cannot delete a locked item");
  // Still rt-secret-1: neither the refused set, which carried rt-secret-2, nor the refused clear
  // has changed the entry.
  EXPECT_EQ(keyring::lookup(session_account), R"({"version":1,"kind":"password","refresh_token":"rt-secret-1"})")
      << "nothing was lost";
}

// No call may start an unlock prompt: nothing answers one here, and overlapping calls used to
// wait on each other's prompt until the read time-out, while a delete never answered.
TEST_F(SecretStoreKeyringTest, OverlappingCallsOnALockedKeyringEachAnswerAtOnce) {
  ASSERT_TRUE(run(store.set_session({1, StoredSessionKind::password, "rt-secret-1"})));
  ASSERT_TRUE(run(store.write_secret(std::string(openai_api_key_account), "sk-secret-1")));
  keyring::lock();
  // Starts the task and returns its future without waiting, unlike run, so that all four calls
  // below are under way together.
  const auto spawn = [&](auto task) { return boost::asio::co_spawn(runtime.executor(), std::move(task), boost::asio::use_future); };
  auto session = spawn(store.get_session());
  auto key = spawn(store.get_openai_api_key());
  auto status = spawn(store.openai_key_status());
  // Deletes the very entry that the two calls before it are reading, so the calls overlap on one
  // item as well as on the lock.
  auto remove = spawn(store.delete_secret(std::string(openai_api_key_account)));
  // Well inside the read time-out, which would otherwise give its own text.
  const auto bound = std::chrono::steady_clock::now() + 5s;
  // The four waits share one point in time, so together they last at most about 5 s rather than 5
  // s each. The first one that is not ready ends the chain.
  const bool answered = session.wait_until(bound) == std::future_status::ready &&
                        key.wait_until(bound) == std::future_status::ready &&
                        status.wait_until(bound) == std::future_status::ready &&
                        remove.wait_until(bound) == std::future_status::ready;
  keyring::unlock(); // also lets a call that is stuck answer, so that the test ends
  // Checked before any get(), which would wait without a limit for a call that never answers.
  ASSERT_TRUE(answered) << "a call on the locked keyring did not answer within 5 s";
  EXPECT_EQ(failure(session.get()), "Could not read the stored session: the keyring is locked");
  EXPECT_EQ(failure(key.get()), "Could not read the stored credential: the keyring is locked");
  EXPECT_EQ(failure(status.get()), "Could not read the stored credential: the keyring is locked");
  EXPECT_EQ(failure(remove.get()), "Could not clear the stored credential: Cannot delete a locked item");
  EXPECT_EQ(keyring::lookup(openai_api_key_account), "sk-secret-1") << "nothing was deleted";
}

TEST_F(SecretStoreKeyringTest, AStoppedServiceTimesReadsOutAndLetsWritesWait) {
  // Saved while the service still answers. The key therefore exists, and the read below can fail
  // only because nobody replies, not because the key is missing.
  ASSERT_TRUE(run(store.write_secret(std::string(openai_api_key_account), "sk-before")));
  keyring::StoppedDaemon stopped;
  const auto started = std::chrono::steady_clock::now();
  // All three calls start before the first wait, so the time-outs of the two reads run side by
  // side and the measured time covers about one of them, not their sum.
  auto session = boost::asio::co_spawn(runtime.executor(), store.get_session(), boost::asio::use_future);
  auto key = boost::asio::co_spawn(runtime.executor(), store.get_openai_api_key(), boost::asio::use_future);
  auto write = boost::asio::co_spawn(runtime.executor(),
                                     store.write_secret(std::string(openai_api_key_account), "sk-after"),
                                     boost::asio::use_future);

  EXPECT_EQ(failure(session.get()), "Timed out while reading the saved session from the OS credential store.");
  EXPECT_EQ(failure(key.get()), "Timed out while reading the OS credential store.");
  const auto waited = std::chrono::steady_clock::now() - started;
  // The lower bound shows that the reads really waited and did not fail at once; the upper one
  // shows that they gave up by themselves, since the service is still stopped here.
  EXPECT_GE(waited, 8s);
  EXPECT_LT(waited, 20s) << "the reads were not bounded";

  // By now the write has been pending for as long as both reads took, and it gets one more second
  // to show that it does not give up.
  EXPECT_EQ(write.wait_for(1s), std::future_status::timeout) << "a write has no time-out";
  stopped.resume();
  // Once the service runs again the same write completes, and the lookup finds its value: it was
  // delayed, not dropped or reported as failed.
  EXPECT_TRUE(write.get());
  EXPECT_EQ(keyring::lookup(openai_api_key_account), "sk-after");
}

// With no Secret Service reachable (see CMakeLists.txt): every operation says so, with the
// client's text, and no secret shows in any text.
TEST(NoSecretServiceStoreTest, EveryOperationReportsTheStoreUnavailable) {
  const char* expected = std::getenv("KT_NO_SECRET_SERVICE");
  if (expected == nullptr) GTEST_SKIP() << "runs only where no Secret Service can be reached";
  // Built here instead of using the fixture, whose SetUp skips the test when there is no private
  // keyring.
  common::Runtime runtime{2};
  const SecretStore store;
  // The variable holds just the client's part of the text; the store puts its own opening before
  // it. Comparing whole texts leaves no room for a secret to slip in.
  const std::string text = std::string("OS credential store is unavailable: ") + expected;
  EXPECT_EQ(failure(run_sync(runtime, store.get_session())), text);
  EXPECT_EQ(failure(run_sync(runtime, store.set_session({1, StoredSessionKind::password, "rt-secret"}))), text);
  EXPECT_EQ(failure(run_sync(runtime, store.clear_session())), text);
  EXPECT_EQ(failure(run_sync(runtime, store.openai_key_status())), text);
  EXPECT_EQ(failure(run_sync(runtime, store.get_openai_api_key())), text);
  EXPECT_EQ(failure(run_sync(runtime, store.write_secret(std::string(openai_api_key_account), "sk-secret"))), text);
  EXPECT_EQ(failure(run_sync(runtime, store.delete_secret(std::string(openai_api_key_account)))), text);
}

} // namespace
} // namespace secret_store
