// The live-session commands on the real manager: argument and window checks, start failures,
// stops, and one whole session against the local fake provider with the key read from the
// (in-memory) credential store.
#include "main/realtime_service.hpp"
#include "main/secrets_service.hpp"

#include "command_rig.hpp"
#include "fake_provider/fake_provider.hpp"
#include "fake_provider/loopback_network.hpp"
#include "test_support/recording_sink.hpp"
#include "realtime/stored_key_source.hpp"
#include "test_support/memory_credentials.hpp"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using realtime::test_support::FakeProvider;
using realtime::test_support::status_json;
using realtime::test_support::TestCertificate;

// Tests seed and inspect the in-memory store under this name; it must be the account the services
// look up, or a seeded key would not be found.
const std::string kAccount(secret_store::openai_api_key_account);
// The inner quotes belong to the value, because answers are compared as JSON text and a string
// answer carries its own quotes.
const std::string kRefusal = R"("This command is not available to the current window.")";

// Builds the exact text the sink is expected to hold, so key order and spacing matter. The message
// goes in unescaped, so it must hold no quote or backslash.
std::string error_json(std::string_view channel, std::string_view message) {
  return R"({"channel":")" + std::string(channel) + R"(","kind":"error","status":"error","message":")" +
         std::string(message) + R"("})";
}

std::string start_args(std::string_view request) { return R"({"request":)" + std::string(request) + "}"; }

// A complete, valid request: the tests that need a session start it with this, and the Table uses
// it where something other than the request must cause the failure.
const std::string kTranslate =
    start_args(R"({"channel":"microphone","mode":"translate","playbackEnabled":true,"playbackVolumeDb":-6,)"
               R"("outputDeviceId":"speakers","targetLanguage":"DE"})");

// Drives the commands as a window would. A test calls wire() once, then call(), and reads the
// results from the sink, the credentials and the fake audio that the services share with it.
class RealtimeCommands : public ::testing::Test {
protected:
  // One certificate serves the whole suite. It is freed only after the last test, so each provider
  // and network built from it is gone by then.
  static void SetUpTestSuite() { certificate_ = new TestCertificate(TestCertificate::make()); }
  static void TearDownTestSuite() { delete certificate_; }

  // Runs before any member is destroyed, so the runtime stops while the sink, audio and provider
  // that its tasks use still exist.
  ~RealtimeCommands() override { runtime_.stop(); }

  // The services over the fake provider (when one is open) and the fake audio devices.
  void wire(std::optional<std::uint16_t> provider_port = std::nullopt) {
    // The key source and the secrets service share this one store, so a key saved by command is
    // the one the next start reads.
    auto store = std::make_shared<const secret_store::SecretStore>(memory_);
    realtime::ProviderEndpoint endpoint;
    realtime::ProviderNetwork network;
    // Without a port the endpoint and network stay at their defaults. That is enough for the
    // Table, where no start gets past the missing key.
    if (provider_port) {
      endpoint = realtime::test_support::local_endpoint(*provider_port);
      network = realtime::test_support::loopback_network(*certificate_);
    }
    realtime::Timings timings;
    timings.graceful_close = 1s;
    service_ = std::make_shared<app::ManagedRealtime>(
        app::RealtimeParts{.events = sink_,
                           .keys = std::make_shared<realtime::StoredKeySource>(store),
                           .audio = audio_,
                           .provider = std::move(endpoint),
                           .network = std::move(network),
                           .timings = timings});
    // The state is filled here and not in a constructor, because a test with a provider must first
    // open it to learn its port. Calls made before this would find no services.
    state_->app.runtime = runtime_.executor();
    state_->app.events = sink_;
    state_->realtime = service_;
    state_->secrets = std::make_shared<app::StoredSecrets>(store);
  }

  // Folds success and failure into one comparable string: a success gives its bare JSON, such as
  // null, and a failure the same JSON after "error ", such as error "Realtime channel is not
  // active".
  std::string call(std::string command, std::string args = "{}", std::string window = "main") {
    using namespace app::commands;
    // A name absent from this map makes at() throw, so a newly tested command needs an entry here.
    const std::map<std::string, test_support::CommandFunction> functions = {
        {"realtime_start", realtime_start},
        {"realtime_stop", realtime_stop},
        {"realtime_stop_all", realtime_stop_all},
        {"realtime_set_playback_enabled", realtime_set_playback_enabled},
        {"realtime_set_playback_volume", realtime_set_playback_volume},
        {"openai_key_save", openai_key_save},
    };
    auto answer = test_support::call_command(runtime_, state_, command, functions.at(command),
                                             std::move(args), std::move(window));
    return (answer.ok ? "" : "error ") + answer.json;
  }

  static TestCertificate* certificate_;
  std::shared_ptr<realtime::test_support::RecordingSink> sink_ = std::make_shared<realtime::test_support::RecordingSink>();
  std::shared_ptr<test_support::MemoryCredentials> memory_ = std::make_shared<test_support::MemoryCredentials>();
  std::shared_ptr<test_support::FakeAudioBackend> audio_ = std::make_shared<test_support::FakeAudioBackend>();
  std::shared_ptr<app::AppState> state_ = std::make_shared<app::AppState>();
  std::shared_ptr<app::ManagedRealtime> service_;
  // Empty in tests that need no network. Being declared before the runtime, it is destroyed after
  // it.
  std::optional<FakeProvider> provider_;
  // Last, so it goes first: no session task outlives what it uses.
  common::Runtime runtime_{2};
};

TestCertificate* RealtimeCommands::certificate_ = nullptr;

// One command call and all it should cause. The events are the complete list of payloads in order,
// so an empty list asserts that nothing was emitted.
struct Row {
  const char* what;
  std::string command;
  std::string args;
  std::string window;
  std::string answer;
  std::vector<std::string> events;
};

TEST_F(RealtimeCommands, Table) {
  wire();
  // The first rows pin the order of the checks. A request without a mode from another window gets
  // the argument error, a complete one from there gets the refusal, and only the main window
  // reaches validation, where a volume of 40 lies above the limit of 12.
  const std::vector<Row> rows = {
      {"a malformed request from another window is an argument error", "realtime_start",
       start_args(R"({"channel":"microphone"})"), "other",
       R"(error "invalid args `request` for command `realtime_start`: missing field `mode`")", {}},
      {"a valid request from another window is refused", "realtime_start", kTranslate, "other",
       "error " + kRefusal, {}},
      {"a request failing validation answers its text and emits nothing", "realtime_start",
       start_args(R"(["system","translate",true,40,null,null,"de"])"), "main",
       R"(error "Playback volume must be between -24 and 12 dB")", {}},
      {"no stored key: the start fails after announcing it", "realtime_start", kTranslate, "main",
       R"(error "OpenAI API key is not configured")",
       {status_json("microphone", "starting"), error_json("microphone", "OpenAI API key is not configured")}},
      {"an unknown channel is an argument error", "realtime_stop", R"({"channel":"speaker"})", "main",
       R"(error "invalid args `channel` for command `realtime_stop`: unknown variant, expected `microphone` or `system`")",
       {}},
      {"stop from another window is refused", "realtime_stop", R"({"channel":"system"})", "other",
       "error " + kRefusal, {}},
      {"stop with nothing running", "realtime_stop", R"({"channel":"system"})", "main", "null",
       {status_json("system", "stopping"), status_json("system", "idle")}},
      {"stop all, the microphone first", "realtime_stop_all", "{}", "main", "null",
       {status_json("microphone", "stopping"), status_json("microphone", "idle"),
        status_json("system", "stopping"), status_json("system", "idle")}},
      {"playback switch without a session", "realtime_set_playback_enabled",
       R"({"channel":"microphone","enabled":true})", "main", R"(error "Realtime channel is not active")", {}},
      {"volume without a session", "realtime_set_playback_volume", R"({"channel":"system","volumeDb":3})", "main",
       R"(error "Realtime channel is not active")", {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // The rows share one fixture, so earlier events are dropped to leave only those of this row.
    sink_->clear();
    EXPECT_EQ(call(row.command, row.args, row.window), row.answer);
    EXPECT_EQ(sink_->payloads(), row.events);
    // The payload comparison does not cover the event name, so it is checked separately.
    for (const auto& emission : sink_->emissions()) EXPECT_EQ(emission.event, "realtime:event");
  }
}

TEST_F(RealtimeCommands, SessionFromStartToStop) {
  // The provider has to be listening before wire() runs, since its port goes into the endpoint.
  provider_.emplace(*certificate_);
  wire(provider_->port());
  // The padding is deliberate: the Authorization header below must carry the key without the
  // spaces.
  memory_->put(kAccount, "  sk-live-key  ");

  EXPECT_EQ(call("realtime_start", kTranslate), "null");
  // Read with no wait, so both statuses must have been emitted by the time the start command
  // answers.
  EXPECT_EQ(sink_->payloads(), (std::vector<std::string>{status_json("microphone", "starting"),
                                                         status_json("microphone", "listening")}));
  auto upgrade = provider_->wait_upgrade(2s);
  // Fatal, because the next line dereferences the optional.
  ASSERT_TRUE(upgrade);
  EXPECT_EQ(upgrade->header("Authorization"), "Bearer sk-live-key") << "the stored key, normalised";
  EXPECT_EQ(audio_->playback_starts, 1);

  // Audio goes out, translated speech comes back to the playback, volume reaches it.
  ASSERT_EQ(audio_->line->push({1, -1}), common::SendResult::sent);
  provider_->send_text(R"({"type":"session.output_audio.delta","delta":"AQD//w=="})");
  // The speech arrives on a runtime thread some time after the send, so the test polls, taking the
  // playback's mutex for each look at its chunks.
  ASSERT_TRUE(test_support::eventually([&] {
    std::lock_guard lock(audio_->playback->mutex);
    return audio_->playback->chunks.size() == 1;
  }));
  EXPECT_EQ(call("realtime_set_playback_volume", R"({"channel":"microphone","volumeDb":-3.5})"), "null");
  {
    std::lock_guard lock(audio_->playback->mutex);
    // Only the later change is recorded; the -6 given at the start is not in this list. The value
    // -3.5 is exact in a float, so plain equality holds.
    EXPECT_EQ(audio_->playback->volumes, std::vector<float>{-3.5f});
  }

  // Drops the start's two events, so that the list below belongs to the stop alone.
  sink_->clear();
  EXPECT_EQ(call("realtime_stop", R"({"channel":"microphone"})"), "null");
  // A running session reports "stopping" twice, while the Table's stop of an idle channel reports
  // it once. The comparison is exact, so losing or adding one fails.
  EXPECT_EQ(sink_->payloads(), (std::vector<std::string>{status_json("microphone", "stopping"),
                                                         status_json("microphone", "stopping"),
                                                         status_json("microphone", "idle")}));
  EXPECT_TRUE(provider_->wait_client_close(5s));
  EXPECT_FALSE(audio_->line->running);
  EXPECT_TRUE(audio_->playback->stopped);
}

// The key is replaced under a live session, which must be closed by the save itself, without a
// stop command from the page.
TEST_F(RealtimeCommands, SavingAKeyStopsTheRunningSessionFirst) {
  provider_.emplace(*certificate_);
  wire(provider_->port());
  memory_->put(kAccount, "sk-old");
  ASSERT_EQ(call("realtime_start", kTranslate), "null");
  sink_->clear();

  EXPECT_EQ(call("openai_key_save", R"({"apiKey":"sk-new"})"), R"({"configured":true})");
  // The idle system channel reaches "idle" between the microphone's two "stopping" events, so its
  // stop does not wait for the session that is still closing. With both channels idle, as in the
  // Table, the microphone finishes first.
  EXPECT_EQ(sink_->payloads(), (std::vector<std::string>{status_json("microphone", "stopping"),
                                                         status_json("system", "stopping"),
                                                         status_json("system", "idle"),
                                                         status_json("microphone", "stopping"),
                                                         status_json("microphone", "idle")}));
  EXPECT_FALSE(audio_->line->running);
  EXPECT_EQ(memory_->peek(kAccount), "sk-new");
}

} // namespace
