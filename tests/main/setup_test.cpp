// Set-up's order and failure rules, with every step a fake that records what it saw.
#include <gtest/gtest.h>

#include <cstdlib>

#include "main/setup.hpp"

namespace app {
namespace {

// Sets a variable for one scope, or removes it when the value is null. The end of the scope
// removes it without bringing back an earlier value.
class ScopedEnv {
public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (value != nullptr)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~ScopedEnv() { unsetenv(name_); }

private:
  // Only the pointer is kept, so the name must outlive the object, as a string literal does.
  const char* name_;
};

// Holds the fakes and what they record. The steps from make() capture this object's address, so it
// must stay in place and outlive them.
struct Fixture {
  std::vector<std::string> log;
  std::vector<std::string> steps;
  std::optional<config::AuthConfig> config;
  PendingDeepLinks pending;
  // The intake refers to the pending links, which are therefore declared before it.
  DeepLinkIntake intake{pending, [this] { steps.push_back("show window"); }};
  // Only the first link has the callback prefix. The second must be passed over, and so is absent
  // from the steps expected of a full start.
  std::vector<std::string> launch = {std::string(callback_prefix) + "?n=launch", "com.kelvara.tolkaro://other"};
  std::function<void(const std::string&)> listener;

  SetupSteps make() {
    return {
        .open_log = [this] {
          // Written by the opening step itself, so a log that fails to open leaves no line at all.
          log.push_back("INFO Native application startup began");
          return std::expected<SetupLog, std::string>(SetupLog{
              [this](std::string_view m) { log.push_back("INFO " + std::string(m)); },
              [this](std::string_view m) { log.push_back("ERROR " + std::string(m)); }});
        },
        .start_services = [this](config::AuthConfig c) {
          config = std::move(c);
          steps.push_back("services");
          return std::expected<void, std::string>();
        },
        .callback_task = [this] {
          // Handing out the task records nothing; a step appears only when a link is given to it.
          return [this](std::string link) { steps.push_back("dispatch " + link); };
        },
        .register_schemes = [this] { steps.push_back("schemes"); },
        .launch_links = [this] { return launch; },
        .listen_open_urls = [this](std::function<void(const std::string&)> fn) {
          listener = std::move(fn);
          steps.push_back("listener");
        },
        .start_update_check = [this] { steps.push_back("update check"); },
    };
  }
};

TEST(Setup, AnInvalidAuthorizeUrlLeavesTwoLinesAndFails) {
  // With both addresses bad, the authorize one is still the error reported. The cast gives both
  // list elements one type, without which the loop would not compile.
  for (const char* api_base : {static_cast<const char*>(nullptr), "bad too"}) {
    ScopedEnv authorize("KELVARA_AUTHORIZE_URL", "bad");
    ScopedEnv base("KELVARA_API_BASE_URL", api_base);
    Fixture f;
    auto result = setup(f.make(), f.intake);
    EXPECT_FALSE(result) << (api_base ? api_base : "unset");
    // Reading error() from a success is undefined, so this value is skipped while the loop goes on
    // to the next.
    if (result) continue;
    const std::string expected = "Auth configuration failed: KELVARA_AUTHORIZE_URL is not a valid absolute URL";
    EXPECT_EQ(f.log, (std::vector<std::string>{"INFO Native application startup began", "ERROR " + expected}));
    // The caller gets the same text as the log, without the "ERROR " mark.
    EXPECT_EQ(result.error(), expected);
    EXPECT_TRUE(f.steps.empty());
    EXPECT_EQ(setup_failure_report(result.error()),
              "Failed to setup app: error encountered during setup hook: " + expected);
  }
}

TEST(Setup, AFailedLogStopsBeforeAnything) {
  Fixture f;
  SetupSteps steps = f.make();
  // Replaces the one fake that writes the first line, so the empty log below shows that setup
  // wrote nothing by other means.
  steps.open_log = [] { return std::expected<SetupLog, std::string>(std::unexpected("Permission denied")); };
  auto result = setup(steps, f.intake);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Permission denied");
  EXPECT_TRUE(f.log.empty());
  EXPECT_TRUE(f.steps.empty());
}

TEST(Setup, AGoodStartRunsEveryStepInOrder) {
  ScopedEnv authorize("KELVARA_AUTHORIZE_URL", nullptr);
  ScopedEnv base("KELVARA_API_BASE_URL", nullptr);
  Fixture f;
  const std::string p(callback_prefix);
  // These go in before setup, as links that arrive before anything can handle them.
  f.pending.push(p + "?n=queued1");
  f.pending.push(p + "?n=queued2");
  ASSERT_TRUE(setup(f.make(), f.intake));
  EXPECT_EQ(f.log.front(), "INFO Native application startup began");
  EXPECT_EQ(f.log.back(), "INFO Native application startup completed");
  // The launch link is handled before the listener is in place and the queued links after it, in
  // the order they came. No "show window" step appears, so none of the three raises the window.
  EXPECT_EQ(f.steps, (std::vector<std::string>{"services", "schemes", "dispatch " + p + "?n=launch", "listener",
                                               "dispatch " + p + "?n=queued1", "dispatch " + p + "?n=queued2",
                                               "update check"}));
  // From now on links go straight to the callback task.
  f.listener(R"(["com.kelvara.tolkaro://oauth/callback?n=later"])");
  // The listener was given a JSON array as text, and the step holds the single link taken from it.
  EXPECT_EQ(f.steps.back(), "dispatch " + p + "?n=later");
}

// Relative addresses replace whatever follows the last slash of their base: "me" resolved against
// /api/v1 gives /api/me, but against /api/v1/ gives /api/v1/me.
TEST(Setup, TheApiBaseAlwaysEndsWithASlash) {
  const std::string without_slash = "https://" + std::string(config::ACCOUNT_SITE_HOST) + "/api/v1";
  for (const char* value : {static_cast<const char*>(nullptr), without_slash.c_str()}) {
    ScopedEnv base("KELVARA_API_BASE_URL", value);
    Fixture f;
    EXPECT_TRUE(setup(f.make(), f.intake)) << (value ? value : "unset");
    EXPECT_TRUE(f.config) << (value ? value : "unset");
    if (!f.config) continue;
    EXPECT_EQ(f.config->api_base_url.href(), without_slash + "/") << (value ? value : "unset");
  }
}

TEST(Setup, AFailedManagerStartIsLogged) {
  Fixture f;
  SetupSteps steps = f.make();
  steps.start_services = [](config::AuthConfig) { return std::expected<void, std::string>(std::unexpected("boom")); };
  auto result = setup(steps, f.intake);
  ASSERT_FALSE(result);
  EXPECT_EQ(f.log.back(), "ERROR Auth manager startup failed: boom");
}

} // namespace
} // namespace app
