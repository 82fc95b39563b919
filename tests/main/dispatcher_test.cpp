/*
 * Drives app::invoke_handler with hand-built IPC calls and checks the reply, the thread it came on
 * and what the fake services recorded. The fixture puts the fakes, a real diagnostics log and a
 * two-thread pool into one AppState; the fakes report to a shared Spy. A call passes through its
 * command name, its arguments, the window label and then the service, and the tests probe these
 * stages separately. Negative tests also check that the spy stayed empty, and some that the log
 * did not grow.
 */
#include "main/dispatcher.hpp"

#include "fake_services.hpp"
#include "main/command_args.hpp"
#include "main/diagnostics_log.hpp"
#include "main/services.hpp"
#include "temp_dir.hpp"

#include <boost/asio/thread_pool.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <set>

namespace {
using namespace std::chrono_literals;
using test_support::Spy;

// Replies are compared as exact JSON text, so key order and punctuation count. The plain refusal
// ends with a full stop, while the update and diagnostics ones do not.
const std::string account_refusal =
    R"({"code":"invalid_native_request","fields":[],"message":"This command is not available to the current window.","status":400})";
const std::string plain_refusal = R"("This command is not available to the current window.")";
const std::string update_refusal = R"("This command is not available to the current window")";
const std::string diagnostics_refusal = R"("Diagnostics are not available to the current window")";

// Valid arguments for every command that has JSON arguments.
const std::map<std::string, std::string> valid_args = {
    {"auth_legal_documents", R"({"language":"en"})"},
    {"auth_login", R"({"request":{"username":"u","password":"p"}})"},
    {"auth_begin_oauth", R"({"provider":"github"})"},
    {"auth_password_reset_request", R"({"email":"a@b"})"},
    {"auth_password_reset_confirm", R"({"request":["a@b","1234","password1"]})"},
    {"auth_open_legal_document", R"({"url":"https://example.test/legal"})"},
    {"openai_key_save", R"({"apiKey":"sk-test"})"},
    {"realtime_start",
     R"({"request":{"channel":"microphone","mode":"translate","playbackEnabled":true,"playbackVolumeDb":-6}})"},
    {"realtime_set_playback_enabled", R"({"channel":"system","enabled":false})"},
    {"realtime_set_playback_volume", R"({"channel":"system","volumeDb":1.5})"},
    {"realtime_stop", R"({"channel":"microphone"})"},
    {"diagnostics_log_renderer", R"({"event":{"level":"info","message":"hello"}})"},
};

// Argument errors are answered before the window refusal, so refusal tests need valid arguments to
// reach it. Commands without an entry get an empty object.
std::string args_for(const std::string& command) {
  auto it = valid_args.find(command);
  return it == valid_args.end() ? "{}" : it->second;
}

// handled is what invoke_handler returned. An empty reply means that none arrived within the wait,
// in which case reply_thread is a default id.
struct Outcome {
  bool handled = false;
  std::optional<webshell::IpcReply> reply;
  std::thread::id reply_thread;
};

class DispatcherTest : public ::testing::Test {
protected:
  // All the fakes share spy_, so one list covers every service. The log is copied into a shared
  // pointer held by both the state and the fixture, which lets tests read the file that the
  // commands write.
  void SetUp() override {
    state_->app.runtime = pool_.get_executor();
    state_->app.audio = std::make_shared<test_support::FakeAudio>(spy_);
    state_->auth = std::make_shared<test_support::FakeAuth>(spy_);
    state_->updates = std::make_shared<test_support::FakeUpdates>(spy_);
    state_->realtime = std::make_shared<test_support::FakeRealtime>(spy_);
    state_->secrets = std::make_shared<test_support::FakeSecrets>(spy_);
    auto log = diagnostics::DiagnosticsLog::initialize_in(dir_.path());
    ASSERT_TRUE(log);
    log_ = std::make_shared<diagnostics::DiagnosticsLog>(*log);
    state_->diagnostics = log_;
  }
  // Waits for pool tasks to end before the members are destroyed, since those tasks may still use
  // the fakes, the spy or the devtools callback that captures this.
  void TearDown() override { pool_.join(); }

  // Sends one call and blocks until a reply arrives or the wait runs out. The full wait is spent
  // only when no reply comes, so a long default does not slow passing tests.
  Outcome invoke(const std::string& command, webshell::IpcPayload payload, const std::string& label,
                 std::chrono::milliseconds wait = 5s) {
    struct Shared {
      std::mutex mutex;
      std::condition_variable cv;
      std::optional<webshell::IpcReply> reply;
      std::thread::id thread;
    };
    // The reply callback co-owns this block, so a reply that comes after the wait has ended still
    // writes to live memory and not to a dead stack frame.
    auto shared = std::make_shared<Shared>();
    webshell::IpcCall call{command, std::move(payload), label,
                           [shared](webshell::IpcReply reply) {
                             std::lock_guard lock(shared->mutex);
                             shared->reply = std::move(reply);
                             shared->thread = std::this_thread::get_id();
                             shared->cv.notify_all();
                           },
                           [this] { ++devtools_opened_; }};
    Outcome outcome;
    outcome.handled = app::invoke_handler(state_, std::move(call));
    // Locked only after invoke_handler returns: a quick command replies on this same thread, and
    // its callback would deadlock on a mutex already held here.
    std::unique_lock lock(shared->mutex);
    // The predicate is checked before sleeping, so a reply that arrived earlier is not missed, and
    // a wait of 0ms amounts to a single check.
    shared->cv.wait_for(lock, wait, [&] { return shared->reply.has_value(); });
    outcome.reply = shared->reply;
    outcome.reply_thread = shared->thread;
    return outcome;
  }
  // Uses the valid arguments for the command, so the outcome depends on the window label and the
  // state alone.
  Outcome invoke(const std::string& command, const std::string& label = "main") {
    return invoke(command, args_for(command), label);
  }

  // Counts newlines. The startup line makes the starting value 1, so 2 means that one command
  // wrote one line.
  std::size_t log_lines() {
    const std::string text = test_support::read_file(log_->log_path());
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  }

  // Declared first and therefore destroyed last, after the state whose runtime executor refers to
  // it.
  boost::asio::thread_pool pool_{2};
  std::shared_ptr<app::AppState> state_ = std::make_shared<app::AppState>();
  Spy spy_;
  test_support::TempDir dir_;
  std::shared_ptr<diagnostics::DiagnosticsLog> log_;
  // Atomic so that the count holds whichever thread runs the devtools callback.
  std::atomic<int> devtools_opened_{0};
};

TEST_F(DispatcherTest, TableHoldsTheTwentySevenCommands) {
  EXPECT_EQ(app::command_table().size(), 27u);
  // Pins which commands may run on the caller's thread; moving a command in or out of this group
  // must be matched here.
  std::set<std::string_view> quick;
  for (const auto& info : app::command_table()) {
    if (info.runs_on == app::RunsOn::calling_thread) quick.insert(info.name);
  }
  EXPECT_EQ(quick, (std::set<std::string_view>{"auth_status", "auth_open_legal_document",
                                               "audio_list_devices", "diagnostics_log_path",
                                               "diagnostics_open_devtools", "diagnostics_log_renderer"}));
}

TEST_F(DispatcherTest, NamesMatchExactly) {
  // Covers changed case, blanks at either end, one letter missing or extra, and an empty name. The
  // last entry has an explicit length of 12, the 11 letters plus a NUL, which a C-string
  // comparison would wrongly accept.
  const std::vector<std::string> names = {"AUTH_STATUS", "Auth_status", "auth_status ", " auth_status",
                                          "auth_statu", "auth_statuss", "", "plugin:event|listen",
                                          std::string("auth_status\0", 12)};
  for (const std::string& name : names) {
    // An unknown command is reported through the return value and not by a reply, so there is
    // nothing to wait for.
    Outcome outcome = invoke(name, std::string("{}"), "main", 0ms);
    EXPECT_FALSE(outcome.handled) << name;
    EXPECT_FALSE(outcome.reply) << name;
  }
  EXPECT_TRUE(spy_.calls().empty());
}

// Every command, called from a window that is almost "main", gets its own refusal form and
// reaches nothing behind it.
TEST_F(DispatcherTest, EveryCommandRefusesOtherWindows) {
  const std::map<std::string, std::string> refusal = {
      {"auth_status", account_refusal},
      {"auth_methods", account_refusal},
      {"auth_legal_documents", account_refusal},
      {"auth_bootstrap", account_refusal},
      {"auth_login", account_refusal},
      {"auth_me", account_refusal},
      {"auth_refresh", account_refusal},
      {"auth_begin_oauth", account_refusal},
      {"auth_cancel_oauth", account_refusal},
      {"auth_logout", account_refusal},
      {"auth_password_reset_request", account_refusal},
      {"auth_password_reset_confirm", account_refusal},
      {"auth_open_legal_document", account_refusal},
      {"openai_key_status", plain_refusal},
      {"openai_key_save", plain_refusal},
      {"openai_key_delete", plain_refusal},
      {"audio_list_devices", plain_refusal}, // a string, not the account object
      {"realtime_start", plain_refusal},
      {"realtime_set_playback_enabled", plain_refusal},
      {"realtime_set_playback_volume", plain_refusal},
      {"realtime_stop", plain_refusal},
      {"realtime_stop_all", plain_refusal},
      {"install_app_update", update_refusal},
      {"check_app_update", update_refusal},
      {"diagnostics_log_path", diagnostics_refusal},
      {"diagnostics_open_devtools", diagnostics_refusal},
      {"diagnostics_log_renderer", diagnostics_refusal},
  };
  // The size check together with the lookup for each table entry ties the map to the table: a new
  // command fails here until its refusal form is listed.
  ASSERT_EQ(refusal.size(), 27u);
  for (const auto& info : app::command_table()) {
    const std::string name(info.name);
    EXPECT_TRUE(refusal.contains(name)) << name;
    // The loops use EXPECT and continue in place of ASSERT, so one bad command does not hide the
    // results of the rest.
    if (!refusal.contains(name)) continue;
    // These labels differ from "main" by case, by a trailing blank and by an extra letter, so a
    // case-blind, trimming or prefix comparison would let one through.
    for (const char* label : {"Main", "main ", "mainx"}) {
      Outcome outcome = invoke(name, label);
      EXPECT_TRUE(outcome.handled) << name;
      if (!outcome.handled) continue;
      EXPECT_TRUE(outcome.reply) << name << " from " << label;
      if (!outcome.reply) continue;
      EXPECT_FALSE(outcome.reply->ok) << name;
      EXPECT_EQ(outcome.reply->json, refusal.at(name)) << name << " from " << label;
    }
  }
  EXPECT_TRUE(spy_.calls().empty());
  EXPECT_EQ(devtools_opened_, 0);
  EXPECT_EQ(log_lines(), 1u); // only the start line
}

TEST_F(DispatcherTest, EveryCommandReachesItsServiceFromMain) {
  // The text after the operation name shows that arguments arrived decoded: "github" becomes 1,
  // "system" 1 and "microphone" 0, while -6 prints as -6.000000. The password reset request is
  // sent as an array, and its second item, 1234, arrives as the code. Four of the 27 commands are
  // absent: install, which does not answer on success, and the three diagnostics commands, which
  // use no fake.
  const std::map<std::string, std::string> reached = {
      {"auth_status", "auth.snapshot"},
      {"auth_methods", "auth.methods"},
      {"auth_legal_documents", "auth.legal_documents en"},
      {"auth_bootstrap", "auth.bootstrap"},
      {"auth_login", "auth.login u"},
      {"auth_me", "auth.me"},
      {"auth_refresh", "auth.refresh"},
      {"auth_begin_oauth", "auth.begin_oauth 1"},
      {"auth_cancel_oauth", "auth.cancel_oauth"},
      {"auth_logout", "auth.logout"},
      {"auth_password_reset_request", "auth.password_reset_request a@b"},
      {"auth_password_reset_confirm", "auth.password_reset_confirm 1234"},
      {"auth_open_legal_document", "auth.open_legal_document https://example.test/legal"},
      {"openai_key_status", "secrets.key_status"},
      {"openai_key_save", "secrets.key_save sk-test"},
      {"openai_key_delete", "secrets.key_delete"},
      {"audio_list_devices", "audio.list"},
      {"realtime_start", "realtime.start -6.000000"},
      {"realtime_set_playback_enabled", "realtime.set_playback_enabled 1 off"},
      {"realtime_set_playback_volume", "realtime.set_playback_volume 1 1.500000"},
      {"realtime_stop", "realtime.stop 0"},
      {"realtime_stop_all", "realtime.stop_all"},
      {"check_app_update", "update.check"},
  };
  for (const auto& [name, operation] : reached) {
    Outcome outcome = invoke(name);
    EXPECT_TRUE(outcome.reply) << name;
    if (!outcome.reply) continue;
    EXPECT_TRUE(outcome.reply->ok) << name;
    EXPECT_EQ(outcome.reply->json, nlohmann::json(operation).dump()) << name;
  }
  // One recorded call per command: a command that also touched a second service would raise the
  // total above 23.
  EXPECT_EQ(spy_.calls().size(), reached.size());
}

TEST_F(DispatcherTest, DiagnosticsCommandsFromMain) {
  Outcome path = invoke("diagnostics_log_path");
  ASSERT_TRUE(path.reply);
  // Dumping through the JSON library applies the same quoting and escaping as a string reply
  // needs.
  EXPECT_EQ(path.reply->json, nlohmann::json(log_->log_path().string()).dump());

  Outcome devtools = invoke("diagnostics_open_devtools");
  ASSERT_TRUE(devtools.reply);
  EXPECT_EQ(devtools.reply->json, "null");
  EXPECT_EQ(devtools_opened_, 1);

  Outcome logged = invoke("diagnostics_log_renderer");
  ASSERT_TRUE(logged.reply);
  EXPECT_TRUE(logged.reply->ok);
  EXPECT_EQ(logged.reply->json, "null");
  EXPECT_EQ(log_lines(), 2u);

  // Level names are case-sensitive: "INFO" is refused where "info" passed above, and the line
  // count stays at 2 because nothing is written.
  Outcome bad_level = invoke("diagnostics_log_renderer", R"({"event":{"level":"INFO","message":"m"}})", "main");
  ASSERT_TRUE(bad_level.reply);
  EXPECT_EQ(bad_level.reply->json, R"("Unsupported diagnostics level")");
  EXPECT_EQ(log_lines(), 2u);
}

TEST_F(DispatcherTest, SuccessfulInstallNeverAnswers) {
  // The fake install returns no answer, so this wait is expected to run its full length; 300ms
  // replaces the five-second default.
  Outcome outcome = invoke("install_app_update", std::string("{}"), "main", 300ms);
  EXPECT_TRUE(outcome.handled);
  EXPECT_EQ(spy_.operations(), std::vector<std::string>{"update.install"});
  pool_.join(); // the task has ended
  EXPECT_FALSE(outcome.reply);
}

TEST_F(DispatcherTest, QuickCommandsRunOnTheCallingThreadAndOthersDoNot) {
  // invoke calls the handler directly, so the test's own thread is the calling thread.
  const auto caller = std::this_thread::get_id();
  for (const auto& info : app::command_table()) {
    const std::string name(info.name);
    if (name == "install_app_update") continue; // answers nothing on success
    Outcome outcome = invoke(name);
    EXPECT_TRUE(outcome.reply) << name;
    if (!outcome.reply) continue;
    if (info.runs_on == app::RunsOn::calling_thread) {
      EXPECT_EQ(outcome.reply_thread, caller) << name;
    } else {
      EXPECT_NE(outcome.reply_thread, caller) << name;
    }
  }
  for (const auto& call : spy_.calls()) {
    // Only three of the six quick commands appear here, because the diagnostics ones do not reach
    // the spy. This checks where the service itself ran, whereas the loop above checks where the
    // reply was delivered.
    const bool quick = call.operation.starts_with("auth.snapshot") ||
                       call.operation.starts_with("auth.open_legal_document") ||
                       call.operation.starts_with("audio.list");
    EXPECT_EQ(call.thread == caller, quick) << call.operation;
  }
}

TEST_F(DispatcherTest, ArgumentErrorsWinOverTheRefusal) {
  struct Row {
    const char* what;
    std::string command;
    // A string holds JSON text and a byte vector is a raw payload. Commands that take arguments
    // reject the raw form even when it is empty.
    webshell::IpcPayload payload;
    std::string expected; // the exact answer, or the start of it when `prefix`
    // Set for rows whose message goes on with detail about the bad value, which the test leaves
    // open.
    bool prefix = false;
  };
  // A missing key and a malformed value give different messages. Array arguments count as an
  // object lacking the key, whereas unparsable text is an invalid value for the key. With several
  // keys missing, the first is named: "{}" for realtime_set_playback_enabled reports channel and
  // not enabled.
  const std::vector<Row> rows = {
      {"missing volumeDb", "realtime_set_playback_volume", std::string(R"({"channel":"system"})"),
       "command realtime_set_playback_volume missing required key volumeDb"},
      {"snake-case key", "openai_key_save", std::string(R"({"api_key":"sk"})"),
       "command openai_key_save missing required key apiKey"},
      {"bytes payload", "realtime_stop", std::vector<std::uint8_t>{1, 2, 3},
       "command realtime_stop expected a value for key channel but the IPC call used a bytes payload"},
      {"bytes payload, quick command", "diagnostics_log_renderer", std::vector<std::uint8_t>{},
       "command diagnostics_log_renderer expected a value for key event but the IPC call used a bytes payload"},
      {"malformed channel", "realtime_stop", std::string(R"({"channel":"speaker"})"),
       "invalid args `channel` for command `realtime_stop`: ", true},
      {"malformed event", "diagnostics_log_renderer", std::string(R"({"event":{"level":"info"}})"),
       "invalid args `event` for command `diagnostics_log_renderer`: ", true},
      {"duplicate key inside the event", "diagnostics_log_renderer",
       std::string(R"({"event":{"level":"info","message":"a","message":"b"}})"),
       "invalid args `event` for command `diagnostics_log_renderer`: ", true},
      {"malformed provider", "auth_begin_oauth", std::string(R"({"provider":"Google"})"),
       "invalid args `provider` for command `auth_begin_oauth`: ", true},
      {"arguments are not JSON", "auth_legal_documents", std::string("{"),
       "invalid args `language` for command `auth_legal_documents`: ", true},
      {"arguments are not an object", "auth_open_legal_document", std::string(R"(["https://x"])"),
       "command auth_open_legal_document missing required key url"},
      {"first key in order is named", "realtime_set_playback_enabled", std::string("{}"),
       "command realtime_set_playback_enabled missing required key channel"},
  };
  for (const Row& r : rows) {
    // The label "mainx" would be refused if the arguments were good, so getting the argument
    // message proves which check comes first.
    Outcome outcome = invoke(r.command, r.payload, "mainx");
    EXPECT_TRUE(outcome.reply) << r.what;
    if (!outcome.reply) continue;
    EXPECT_FALSE(outcome.reply->ok) << r.what;
    // The reply is parsed so that the rows can hold plain text without JSON escapes; it also
    // proves that the error is a bare string.
    auto text = nlohmann::json::parse(outcome.reply->json);
    EXPECT_TRUE(text.is_string()) << r.what;
    if (!text.is_string()) continue;
    if (r.prefix) {
      EXPECT_TRUE(text.get<std::string>().starts_with(r.expected)) << r.what << ": " << text;
    } else {
      EXPECT_EQ(text.get<std::string>(), r.expected) << r.what;
    }
  }
  EXPECT_TRUE(spy_.calls().empty()); // nothing ran, stop_all included
  EXPECT_EQ(log_lines(), 1u);
}

TEST_F(DispatcherTest, CommandsWithoutJsonArgumentsIgnoreThePayload) {
  // The same kind of payload is an error for commands that read arguments. Here neither raw bytes
  // nor invalid JSON is looked at.
  Outcome bytes = invoke("auth_status", std::vector<std::uint8_t>{1}, "main");
  ASSERT_TRUE(bytes.reply);
  EXPECT_EQ(bytes.reply->json, R"("auth.snapshot")");
  Outcome junk = invoke("realtime_stop_all", std::string("not json"), "main");
  ASSERT_TRUE(junk.reply);
  EXPECT_EQ(junk.reply->json, R"("realtime.stop_all")");
}

TEST_F(DispatcherTest, TopLevelRepeatedKeyKeepsTheLast) {
  // "speaker" is not a valid channel, so success shows that the first value was dropped before
  // decoding; "system" then arrives as 1. A key repeated inside the nested event is an error
  // instead.
  Outcome outcome = invoke("realtime_stop", std::string(R"({"channel":"speaker","channel":"system"})"), "main");
  ASSERT_TRUE(outcome.reply);
  EXPECT_EQ(outcome.reply->json, R"("realtime.stop 1")");
}

// A shared object missing from the state is the command's argument error, named by its key.
TEST_F(DispatcherTest, AMissingStateMemberIsAnArgumentError) {
  // invoke passes this same state object, so the next call sees the empty pointer. The label is
  // "main", which rules out the window refusal as the cause.
  state_->secrets.reset();
  Outcome outcome = invoke("openai_key_status");
  ASSERT_TRUE(outcome.reply);
  EXPECT_FALSE(outcome.reply->ok);
  EXPECT_EQ(outcome.reply->json,
            R"("state not managed for field `secrets` on command `openai_key_status`. You must call `.manage()` before using this command")");
  EXPECT_TRUE(spy_.calls().empty());
}

} // namespace
