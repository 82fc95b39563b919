// The Secret Service client against a real gnome-keyring on a private bus (tests/support/with-keyring).
#include "secret_store/libsecret_credentials.hpp"

#include "test_support/keyring.hpp"

#include <gtest/gtest.h>

namespace secret_store {
namespace {

namespace keyring = testing_keyring;

// The tests share one real keyring, so each starts by deleting the entries it may touch. Cleaning
// at the start also covers a test that ended early at a failed ASSERT and left its items behind.
class LibsecretCredentialsTest : public testing::Test {
protected:
  void SetUp() override {
    // GTEST_SKIP returns from SetUp and keeps the test body from running, so without the private
    // keyring nothing is deleted or written.
    if (!keyring::available()) GTEST_SKIP() << "needs the private keyring of tests/support/with-keyring";
    for (const auto account : {session_account, openai_api_key_account, std::string_view("test.other")})
      keyring::remove_all(account);
  }

  // The stored text, absent, or "<error: ...>".
  std::optional<std::string> stored(std::string_view account) {
    // A failed read becomes a text of its own, so it can never pass for an absent entry, and a
    // failing comparison shows the reason.
    auto result = credentials.read(account);
    if (!result) return "<error: " + result.error().message + ">";
    return *result;
  }

  LibsecretCredentials credentials;
};

// The account is empty at the end of each round, and both accounts go through the same steps.
TEST_F(LibsecretCredentialsTest, SavesReadsReplacesAndDeletesBothEntries) {
  for (const auto account : {session_account, openai_api_key_account}) {
    SCOPED_TRACE(account);
    EXPECT_EQ(stored(account), std::optional<std::string>());

    EXPECT_TRUE(credentials.write(account, "first value"));
    EXPECT_EQ(stored(account), std::optional<std::string>("first value"));
    // Looked up with the keyring helper and not with the class under test, so a write and a read
    // that share the same mistake cannot hide it.
    EXPECT_EQ(keyring::lookup(account), "first value");

    EXPECT_TRUE(credentials.write(account, "second value"));
    EXPECT_EQ(stored(account), std::optional<std::string>("second value"));
    // Reading the new value back would not reveal a second item left beside the first; the count
    // does.
    EXPECT_EQ(keyring::item_count(account), 1);

    EXPECT_TRUE(credentials.remove(account));
    EXPECT_EQ(stored(account), std::optional<std::string>());
    EXPECT_EQ(keyring::lookup(account), std::nullopt);
    EXPECT_TRUE(credentials.remove(account)) << "deleting a missing entry succeeds";
  }
}

// Both entries exist before one is deleted, so a removal that matched too widely would take the
// API key with it.
TEST_F(LibsecretCredentialsTest, EntriesAreSeparate) {
  ASSERT_TRUE(credentials.write(session_account, "session"));
  ASSERT_TRUE(credentials.write(openai_api_key_account, "key"));
  ASSERT_TRUE(credentials.remove(session_account));
  EXPECT_EQ(stored(openai_api_key_account), std::optional<std::string>("key"));
}

// The text has blanks at both ends, a line break, a tab, two-byte UTF-8 characters, quotes and
// backslashes, so trimming, escaping or recoding on the way would change it.
TEST_F(LibsecretCredentialsTest, KeepsTextByteForByte) {
  const std::string text = "  \xC3\xA9t\xC3\xA9\n{\"quote\":\"\\\\\"}\t ";
  ASSERT_TRUE(credentials.write("test.other", text));
  EXPECT_EQ(stored("test.other"), std::optional<std::string>(text));
}

TEST_F(LibsecretCredentialsTest, FindsAndReplacesAnItemWrittenByAnotherTool) {
  keyring::plant(session_account, "planted");
  EXPECT_EQ(stored(session_account), std::optional<std::string>("planted"));

  ASSERT_TRUE(credentials.write(session_account, "ours"));
  // One item means the write replaced the planted one; a mismatch in how items are looked up would
  // leave two.
  EXPECT_EQ(keyring::item_count(session_account), 1);
  EXPECT_EQ(keyring::lookup(session_account), "ours");

  keyring::plant(openai_api_key_account, "planted");
  ASSERT_TRUE(credentials.remove(openai_api_key_account));
  EXPECT_EQ(keyring::item_count(openai_api_key_account), 0);
}

// The secret is written and read back while the monitor runs, so it crosses the bus in both
// directions.
TEST_F(LibsecretCredentialsTest, SecretsTravelOnlyInsideTheEncryptedSession) {
  const std::string marker = "marker-3f9c1d7e";
  keyring::BusMonitor monitor;
  ASSERT_TRUE(credentials.write(openai_api_key_account, marker));
  ASSERT_EQ(stored(openai_api_key_account), std::optional<std::string>(marker));
  const std::string traffic = monitor.stop();

  // Without this check an empty recording would satisfy both searches below that expect to find
  // nothing.
  EXPECT_NE(traffic.find("member=OpenSession"), std::string::npos) << "the monitor saw nothing";
  EXPECT_NE(traffic.find("string \"dh-ietf1024-sha256-aes128-cbc-pkcs7\""), std::string::npos);
  EXPECT_EQ(traffic.find("string \"plain\""), std::string::npos);
  EXPECT_EQ(traffic.find(marker), std::string::npos) << "the secret crossed the bus in the clear";
  // grep exits with 1 when it searched and found nothing, and with 2 on an error such as a missing
  // directory, so a wrong path does not pass as a good result.
  EXPECT_EQ(keyring::run("grep -rl '" + marker + "' \"$KT_KEYRING_DIR/home\"").status, 1)
      << "the secret lies in the clear on disk";
}

TEST_F(LibsecretCredentialsTest, ALockedKeyringIsAnErrorNotAnEmptyStore) {
  ASSERT_TRUE(credentials.write(session_account, "kept"));
  keyring::lock();

  const auto read = credentials.read(session_account);
  const auto write = credentials.write(session_account, "new");
  const auto remove = credentials.remove(session_account);
  // Unlocked before the first ASSERT, because one that fails leaves the test at once and would
  // leave the keyring locked for the tests after it.
  keyring::unlock();

  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().kind, CredentialError::Kind::failed);
  EXPECT_EQ(read.error().message, "the keyring is locked");
  ASSERT_FALSE(write);
  EXPECT_EQ(write.error().message, "Cannot create an item in a locked collection");
  ASSERT_FALSE(remove);
  EXPECT_EQ(remove.error().message, "Cannot delete a locked item");
  // The old value is still there, so neither the refused write nor the refused removal changed
  // anything.
  EXPECT_EQ(stored(session_account), std::optional<std::string>("kept"));
}

} // namespace
} // namespace secret_store
