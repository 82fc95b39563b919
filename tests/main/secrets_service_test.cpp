// The provider-key commands over the in-memory credential store: what is answered, what is
// stored, and that sessions stop first (and only after the window check).
#include "main/secrets_service.hpp"

#include "command_rig.hpp"
#include "fake_services.hpp"
#include "test_support/memory_credentials.hpp"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using secret_store::CredentialError;
using test_support::MemoryCredentials;

const std::string kAccount(secret_store::openai_api_key_account);
const std::string kRefusal = R"("This command is not available to the current window.")";
// Compared as text, so these answers must match to the character, without spaces.
const std::string kConfigured = R"({"configured":true})";
const std::string kNotConfigured = R"({"configured":false})";
const std::string kInvalidFormat = R"("OpenAI API key has an invalid format")";

// Records each stop_all with the number of store writes and removals made before it.
class StopSpy final : public test_support::StopAllOnly {
public:
  // Keeps a reference, so the credentials must outlive the spy; the fixture declares them first.
  explicit StopSpy(const MemoryCredentials& memory) : memory_(memory) {}
  app::Task<app::Answer> stop_all() override {
    // Taken at the moment of the call, this total shows whether the store had been changed yet. It
    // counts from the start of the fixture, so readers subtract their own baseline.
    stops.push_back(memory_.calls(MemoryCredentials::Call::write) +
                    memory_.calls(MemoryCredentials::Call::remove));
    co_return app::Answer::null();
  }
  std::vector<int> stops;

private:
  const MemoryCredentials& memory_;
};

class SecretsCommands : public ::testing::Test {
protected:
  SecretsCommands() {
    state_->app.runtime = runtime_.executor();
    // The short read timeout lets the test with a silent store finish quickly.
    auto store = std::make_shared<const secret_store::SecretStore>(
        memory_, secret_store::Timings{.read_timeout = 150ms});
    state_->secrets = std::make_shared<app::StoredSecrets>(store);
    // The spy takes the place of the session service, so no sessions or audio are needed.
    state_->realtime = realtime_;
  }
  ~SecretsCommands() override {
    // Reads blocked by hold() are let go before the runtime stops.
    memory_->release();
    runtime_.stop();
  }

  std::string call(std::string command, std::string args, std::string window = "main") {
    // The last branch takes every name but the first two, so another command would need a branch
    // of its own.
    auto function = command == "openai_key_status" ? app::commands::openai_key_status
                    : command == "openai_key_save" ? app::commands::openai_key_save
                                                   : app::commands::openai_key_delete;
    auto answer = test_support::call_command(runtime_, state_, command, function, std::move(args),
                                             std::move(window));
    return (answer.ok ? "" : "error ") + answer.json;
  }

  std::shared_ptr<MemoryCredentials> memory_ = std::make_shared<MemoryCredentials>();
  std::shared_ptr<StopSpy> realtime_ = std::make_shared<StopSpy>(*memory_);
  std::shared_ptr<app::AppState> state_ = std::make_shared<app::AppState>();
  // Declared last and so destroyed first, before the services and credentials its tasks use.
  common::Runtime runtime_{2};
};

// Makes one kind of store call fail with the given error for the length of a row.
struct Fault {
  MemoryCredentials::Call call;
  CredentialError error;
};

// The stored values are the raw text in the store, padding included. In stops, {0} means one stop
// with no write or removal before it, and {} means that sessions were left running.
struct Row {
  const char* what;
  std::string command;
  std::string args;
  std::optional<std::string> stored_before;
  std::optional<Fault> fault;
  std::string window;
  std::string answer;
  std::optional<std::string> stored_after;
  std::vector<int> stops; // writes and removals seen by each stop_all
};

// The two kinds are worded differently: "unavailable" gives one general text about the store,
// while "failed" gives a text naming the operation, such as reading or clearing. Both end with the
// detail given here.
const CredentialError kGone{CredentialError::Kind::unavailable, "no bus"};
const CredentialError kRefused{CredentialError::Kind::failed, "locked"};

TEST_F(SecretsCommands, Table) {
  using Call = MemoryCredentials::Call;
  // Together the rows fix the order of a save: arguments, window, stopping sessions, key format,
  // store. A missing apiKey is therefore reported even to another window, and a key with an inner
  // space ends the sessions although it is then rejected and the old key stays.
  const std::vector<Row> rows = {
      {"status, nothing stored", "openai_key_status", "{}", {}, {}, "main", kNotConfigured, {}, {}},
      {"status, a valid key", "openai_key_status", "{}", "sk-1", {}, "main", kConfigured, "sk-1", {}},
      {"status, a padded key still counts", "openai_key_status", "{}", " sk-1 ", {}, "main", kConfigured,
       " sk-1 ", {}},
      {"status, a stored but unusable key is an error", "openai_key_status", "{}", "sk 1", {}, "main",
       "error " + kInvalidFormat, "sk 1", {}},
      {"status, store unavailable", "openai_key_status", "{}", {}, Fault{Call::read, kGone}, "main",
       R"(error "OS credential store is unavailable: no bus")", {}, {}},
      {"status, read fails", "openai_key_status", "{}", "sk-1", Fault{Call::read, kRefused}, "main",
       R"(error "Could not read the stored credential: locked")", "sk-1", {}},
      {"status from another window", "openai_key_status", "{}", "sk-1", {}, "other", "error " + kRefusal,
       "sk-1", {}},

      {"save trims and stores", "openai_key_save", R"({"apiKey":"  sk-new\t"})", "sk-old", {}, "main",
       kConfigured, "sk-new", {0}},
      {"save with an inner space keeps the old key", "openai_key_save", R"({"apiKey":"sk new"})", "sk-old",
       {}, "main", "error " + kInvalidFormat, "sk-old", {0}},
      {"save of an empty text", "openai_key_save", R"({"apiKey":""})", {}, {}, "main",
       "error " + kInvalidFormat, {}, {0}},
      {"save, write fails", "openai_key_save", R"({"apiKey":"sk-new"})", "sk-old", Fault{Call::write, kRefused},
       "main", R"(error "Could not store the credential: locked")", "sk-old", {0}},
      {"save from another window stops nothing", "openai_key_save", R"({"apiKey":"sk-new"})", "sk-old", {},
       "other", "error " + kRefusal, "sk-old", {}},
      {"save without apiKey", "openai_key_save", "{}", "sk-old", {}, "other",
       R"(error "command openai_key_save missing required key apiKey")", "sk-old", {}},
      {"save with a number", "openai_key_save", R"({"apiKey":5})", {}, {}, "main",
       R"(error "invalid args `apiKey` for command `openai_key_save`: invalid type: integer `5`, expected a string")",
       {}, {}},

      {"delete removes the key", "openai_key_delete", "{}", "sk-old", {}, "main", kNotConfigured, {}, {0}},
      {"delete with nothing stored still stops", "openai_key_delete", "{}", {}, {}, "main", kNotConfigured, {},
       {0}},
      {"delete fails", "openai_key_delete", "{}", "sk-old", Fault{Call::remove, kRefused}, "main",
       R"(error "Could not clear the stored credential: locked")", "sk-old", {0}},
      {"delete from another window", "openai_key_delete", "{}", "sk-old", {}, "other", "error " + kRefusal,
       "sk-old", {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Each row starts from an empty store, as the fixture and its counters are shared by all rows.
    memory_->remove(kAccount);
    memory_->clear_failures();
    realtime_->stops.clear();
    if (row.stored_before) memory_->put(kAccount, *row.stored_before);
    if (row.fault) memory_->fail(row.fault->call, row.fault->error);
    // Taken after the preparation above, which changes the store itself. If the total is 3 here, a
    // stop before the write records 3 and gives 0, while one after it would record 4 and give 1.
    const int writes = memory_->calls(MemoryCredentials::Call::write) + memory_->calls(MemoryCredentials::Call::remove);

    EXPECT_EQ(call(row.command, row.args, row.window), row.answer);
    // No fault may outlast its row, because the next row begins with a removal that a leftover
    // fault would hit.
    memory_->clear_failures();
    // Compares the raw text, which shows that a failed or refused command left the old key as it
    // was.
    EXPECT_EQ(memory_->peek(kAccount), row.stored_after);
    std::vector<int> stops;
    for (int seen : realtime_->stops) stops.push_back(seen - writes);
    EXPECT_EQ(stops, row.stops) << "sessions stop before the store is touched, and only for main";
  }
}

// With the store held, the answer can only come from the 150 ms read timeout set in the fixture.
// The fixture's destructor releases the store again.
TEST_F(SecretsCommands, StatusGivesUpOnAStoreThatDoesNotAnswer) {
  memory_->hold();
  EXPECT_EQ(call("openai_key_status", "{}"),
            R"(error "Timed out while reading the OS credential store.")");
  EXPECT_TRUE(realtime_->stops.empty());
}

// Only the realtime service is left out, so the error can name no other field. The call comes from
// another window and still gets this text, so the state is looked up before the window is checked.
TEST_F(SecretsCommands, UnmanagedStateIsAnArgumentError) {
  auto bare = std::make_shared<app::AppState>();
  bare->app.runtime = runtime_.executor();
  bare->secrets = std::make_shared<app::StoredSecrets>(
      std::make_shared<const secret_store::SecretStore>(memory_));
  // Called directly, since the fixture's helper passes its own complete state.
  auto answer = test_support::call_command(runtime_, bare, "openai_key_delete", app::commands::openai_key_delete,
                                           "{}", "other");
  EXPECT_EQ(answer.json, R"("state not managed for field `realtime` on command `openai_key_delete`. You must call `.manage()` before using this command")");
}

} // namespace
