// The account manager over the real Secret Service (a private gnome-keyring from
// tests/support/with-keyring) and the fake account service: the session survives a restart,
// a revoked one leaves the keyring, and a locked keyring is answered with the store's texts.
#include "auth/manager.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <sstream>
#include <thread>

#include "test_support/account_rig.hpp"
#include "test_support/keyring.hpp"
#include "secret_store/credentials.hpp"

namespace auth {
namespace {

namespace keyring = secret_store::testing_keyring;
using test_support::api;
using test_support::Fault;

const test_support::FakeUser alice{7, "alice", "correct horse", "alice@example.com"};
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

  test_support::AccountRig rig;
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

// The desktop's unlock prompter played by tests/support/keyring_prompter, in one of its modes,
// for as long as this lives. It records each prompt it is asked to show.
class StandInPrompter {
public:
  explicit StandInPrompter(const std::string& mode)
      : record_(std::string(std::getenv("KT_KEYRING_DIR")) + "/prompts-" + mode + ".txt"),
        output_(std::string(std::getenv("KT_KEYRING_DIR")) + "/prompter-" + mode + ".out") {
    std::remove(record_.c_str());
    const auto started = keyring::run("'" KT_STAND_IN_PROMPTER "' " + mode + " '" + record_ + "' >'" + output_ +
                                      "' 2>&1 & echo $!");
    pid_ = static_cast<pid_t>(std::stol(started.output));
    // It says "ready" once it owns the prompter's name.
    while (read(output_).find("ready") == std::string::npos && ::kill(pid_, 0) == 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  StandInPrompter(const StandInPrompter&) = delete;
  StandInPrompter& operator=(const StandInPrompter&) = delete;
  ~StandInPrompter() { ::kill(pid_, SIGTERM); }

  bool ready() const { return read(output_).find("ready") != std::string::npos; }
  // How many prompts the keyring asked it to show.
  int prompts() const {
    std::istringstream lines(read(record_));
    int count = 0;
    for (std::string line; std::getline(lines, line);)
      count += line == "prompt";
    return count;
  }

private:
  static std::string read(const std::string& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
  }

  std::string record_;
  std::string output_;
  pid_t pid_ = -1;
};

// The write may ask the desktop to unlock, but a prompt that is dismissed, or whose prompter goes
// away unanswered, ends the sign-in at once with the store's text; no second prompt follows.
// The test waits for the sign-in's answer: its time-out is the bound.
TEST_F(ManagerKeyringTest, ARefusedUnlockPromptEndsTheSignInWithTheStoreText) {
  for (const std::string mode : {"dismiss", "vanish"}) {
    SCOPED_TRACE(mode);
    auto manager = start_manager();
    EXPECT_TRUE(rig.run(manager->login({}, LoginRequest{"alice", "correct horse", {}})));
    const auto before = keyring::lookup(secret_store::session_account);
    StandInPrompter prompter(mode);
    EXPECT_TRUE(prompter.ready());
    if (!prompter.ready()) continue;
    keyring::lock();
    auto login = rig.run(manager->login({}, LoginRequest{"alice", "correct horse", {}}));
    const int prompts = prompter.prompts();
    keyring::unlock();
    EXPECT_FALSE(login);
    if (login) continue;
    EXPECT_EQ(login.error().into(),
              R"({"code":"credential_store_unavailable","fields":[],"message":"The renewed session could not be stored securely.","status":500})");
    EXPECT_EQ(manager->snapshot().phase, "signedOut");
    EXPECT_EQ(prompts, 1) << "one unlock prompt for the one write";
    EXPECT_EQ(keyring::lookup(secret_store::session_account), before) << "the stored session was not replaced";
  }
}

} // namespace
} // namespace auth
