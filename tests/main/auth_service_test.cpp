// The account commands through the account manager, against the fake account service: the
// answers the page gets, the events, and the live sessions stopped by a sign-out.
#include "main/auth_service.hpp"

#include "test_support/manager_rig.hpp"
#include "command_rig.hpp"
#include "fake_services.hpp"

#include <gtest/gtest.h>

namespace {

using auth::test_support::alice_profile;
using auth::test_support::snapshot_json;

// Takes the place of the live sessions and counts how often they are told to stop. The count is
// atomic because stop_all runs on the runtime's executor while the test body reads it.
class StopCounter final : public test_support::StopAllOnly {
public:
  app::Task<app::Answer> stop_all() override {
    ++stops;
    co_return app::Answer::null();
  }
  std::atomic<int> stops{0};
};

class AuthCommands : public ::testing::Test {
protected:
  // Points the state at the rig's fakes. The members are already built when this body runs, and
  // since rig_ is declared first it is destroyed last, after the state that refers to it.
  AuthCommands() {
    state_->app.runtime = rig_.runtime.executor();
    state_->app.events = rig_.events;
    state_->app.links = rig_.opener;
    state_->app.windows = rig_.windows;
    state_->auth = std::make_shared<app::ManagedAuth>(rig_.manager);
    state_->realtime = realtime_;
  }

  // Flattens an answer to one string: bare JSON on success, the same with "error " in front on
  // failure. A single comparison then checks both the outcome and the text.
  std::string call(std::string command, test_support::CommandFunction function, std::string args = "{}",
                   std::string window = "main") {
    auto answer = test_support::call_command(rig_.runtime, state_, std::move(command), function, std::move(args),
                                             std::move(window));
    return (answer.ok ? "" : "error ") + answer.json;
  }

  auth::test_support::ManagerRig rig_;
  std::shared_ptr<StopCounter> realtime_ = std::make_shared<StopCounter>();
  std::shared_ptr<app::AppState> state_ = std::make_shared<app::AppState>();
};

namespace commands = app::commands;

TEST_F(AuthCommands, SignInAsksForTheUserAndSignsOutAgain) {
  const std::string login = R"({"request":{"username":"alice","password":"correct horse"}})";
  EXPECT_EQ(call("auth_login", commands::auth_login, login), alice_profile);
  // auth_status returns its answer directly, not through a task, so it does not fit call() and
  // gets an invocation built by hand.
  app::Invocation status{app::CommandArgs("auth_status", "{}"), "main", {}, state_};
  EXPECT_EQ(commands::auth_status(status).json, snapshot_json("authenticated", alice_profile));
  EXPECT_EQ(call("auth_me", commands::auth_me), alice_profile);
  EXPECT_EQ(call("auth_refresh", commands::auth_refresh), alice_profile);
  EXPECT_EQ(call("auth_logout", commands::auth_logout), "null");
  EXPECT_EQ(realtime_->stops, 1);
  // Only the newest event is compared, so events sent by the earlier sign-in steps do not matter
  // here.
  EXPECT_EQ(rig_.events->payloads().back(), snapshot_json("signedOut"));
  EXPECT_FALSE(rig_.stored());
}

TEST_F(AuthCommands, ALogoutFromAnotherWindowStopsNothing) {
  auto refused = call("auth_logout", commands::auth_logout, "{}", "other");
  EXPECT_EQ(refused,
            R"(error {"code":"invalid_native_request","fields":[],"message":"This command is not available to the current window.","status":400})");
  // The refusal has to come before any side effect: no session is stopped and no event goes out.
  EXPECT_EQ(realtime_->stops, 0);
  EXPECT_TRUE(rig_.events->payloads().empty());
}

TEST_F(AuthCommands, BrowserSignInAnswersTheSnapshotAndMethodsAndDocumentsTheirLists) {
  EXPECT_EQ(call("auth_begin_oauth", commands::auth_begin_oauth, R"({"provider":"github"})"),
            snapshot_json("authorizing"));
  // Must follow the begin call above, since it shows the state going from authorizing back to
  // signedOut.
  EXPECT_EQ(call("auth_cancel_oauth", commands::auth_cancel_oauth), snapshot_json("signedOut"));
  EXPECT_TRUE(call("auth_methods", commands::auth_methods).starts_with(R"({"email_password_allowed":true,)"));
  EXPECT_TRUE(call("auth_legal_documents", commands::auth_legal_documents, R"({"language":"en"})")
                  .starts_with(R"([{"documentSlug":"terms",)"));
  EXPECT_EQ(call("auth_password_reset_request", commands::auth_password_reset_request, R"({"email":"a@b.co"})"),
            "null");
}

} // namespace
