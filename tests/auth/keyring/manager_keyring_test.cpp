// The account manager over the real Secret Service (a private gnome-keyring from
// tests/support/with-keyring) and the fake account service: the session survives a restart,
// a revoked one leaves the keyring, and a locked keyring is answered with the store's texts.
#include "auth/manager.hpp"

#include <gtest/gtest.h>

#include "test_support/account_rig.hpp"
#include "test_support/keyring.hpp"
#include "secret_store/credentials.hpp"

namespace auth {
namespace {

namespace keyring = secret_store::testing_keyring;
using testing::api;
using testing::Fault;

const testing::FakeUser alice{7, "alice", "correct horse", "alice@example.com"};
const std::string alice_profile = R"({"email":"alice@example.com","id":7,"username":"alice"})";

class ManagerKeyringTest : public ::testing::Test {
protected:
  void SetUp() override {
    if (!keyring::available()) GTEST_SKIP() << "needs the private keyring of tests/support/with-keyring";
    keyring::remove_all(secret_store::session_account);
    rig.service.add_user(alice);
  }

  // A manager as a fresh start of the application makes it: nothing in memory.
  std::shared_ptr<AuthManager> start_manager() {
    return std::make_shared<AuthManager>(rig.client, ManagerParts{std::make_shared<secret_store::SecretStore>()});
  }

  testing::AccountRig rig;
};

TEST_F(ManagerKeyringTest, ASessionSurvivesARestartAndALogoutRemovesIt) {
  auto first = start_manager();
  auto profile = rig.run(first->login({}, LoginRequest{"alice", "correct horse", {}}));
  ASSERT_TRUE(profile) << profile.error().into();
  auto stored = keyring::lookup(secret_store::session_account);
  ASSERT_TRUE(stored);
  EXPECT_TRUE(stored->starts_with(R"({"version":1,"kind":"password","refresh_token":"refresh-)"));
  first.reset();

  auto second = start_manager();
  auto restored = rig.run(second->bootstrap({}));
  EXPECT_EQ(restored.to_json(), R"({"phase":"authenticated","profile":)" + alice_profile + R"(,"message":null})");
  EXPECT_NE(keyring::lookup(secret_store::session_account), stored) << "the renewal rotated the stored token";

  ASSERT_TRUE(rig.run(second->logout({}, nullptr)));
  EXPECT_EQ(keyring::item_count(secret_store::session_account), 0);
  EXPECT_EQ(second->snapshot().phase, "signedOut");
}

TEST_F(ManagerKeyringTest, ARevokedSessionIsRemovedFromTheKeyring) {
  auto manager = start_manager();
  ASSERT_TRUE(rig.run(manager->login({}, LoginRequest{"alice", "correct horse", {}})));
  rig.service.set_fault(api("auth/token/refresh/"),
                        Fault::answer(401, R"({"error":{"code":"refresh_token_invalid","message":"Revoked."}})"));
  auto restored = rig.run(start_manager()->bootstrap({}));
  EXPECT_EQ(restored.phase, "signedOut");
  EXPECT_EQ(keyring::item_count(secret_store::session_account), 0);
}

TEST_F(ManagerKeyringTest, ALockedKeyringIsAnsweredWithTheStoresTexts) {
  auto manager = start_manager();
  ASSERT_TRUE(rig.run(manager->login({}, LoginRequest{"alice", "correct horse", {}})));
  keyring::lock();
  auto restored = rig.run(manager->bootstrap({}));
  auto login = rig.run(manager->login({}, LoginRequest{"alice", "correct horse", {}}));
  keyring::unlock();
  EXPECT_EQ(restored.to_json(),
            R"({"phase":"error","profile":null,"message":"The saved session could not be read from the OS credential store."})");
  ASSERT_FALSE(login);
  EXPECT_EQ(login.error().into(),
            R"({"code":"credential_store_unavailable","fields":[],"message":"The renewed session could not be stored securely.","status":500})");
  EXPECT_EQ(manager->snapshot().phase, "signedOut");
}

} // namespace
} // namespace auth
