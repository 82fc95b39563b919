// The JSON the native side sends the page, written by the real serialisers and compared with the
// golden files in tests/fixtures/contract/. The front end's tests read the same files, so neither
// side can change the shape alone. KT_UPDATE_FIXTURES=1 rewrites the files after a deliberate change.
#include "audio/device_listing.hpp"
#include "auth/api_error.hpp"
#include "auth/requests.hpp"
#include "auth/state.hpp"
#include "main/command_args.hpp"
#include "main/dispatcher.hpp"
#include "realtime/events.hpp"
#include "update/payloads.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// Built from the source directory, so the tests find the files whatever directory they are started
// in.
const fs::path kFixtures = fs::path(KT_SOURCE_DIR) / "tests" / "fixtures" / "contract";

// Binary mode keeps line feeds as they are for an exact comparison. A file that cannot be opened
// gives an empty string, which never equals an expected text, since that ends with a line feed.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// One golden file per value: the compact JSON text and a final line feed.
void expect_fixture(const std::string& name, const std::string& json) {
  const fs::path path = kFixtures / (name + ".json");
  const std::string expected = json + "\n";
  const char* update = std::getenv("KT_UPDATE_FIXTURES");
  // Only the exact value "1" rewrites; "0", "true" or an empty value just compare.
  if (update != nullptr && std::string(update) == "1") {
    fs::create_directories(kFixtures);
    // The stream is a temporary, destroyed at the end of this statement, so the text is flushed
    // and the file closed before it is read back below.
    std::ofstream(path, std::ios::binary) << expected;
  }
  // ASSERT_TRUE returns from this helper alone, which is why it must return void; the calling test
  // goes on to its next fixture.
  ASSERT_TRUE(fs::exists(path)) << path << " is missing; run with KT_UPDATE_FIXTURES=1";
  // Compares bytes, not parsed JSON: a change in key order, spacing or escaping fails as much as a
  // changed value.
  EXPECT_EQ(read_file(path), expected) << "the native JSON of " << name << " changed";
}

// A plain-text rejection, as the bridge hands it to the page: a JSON string.
std::string text_json(const std::string& text) { return nlohmann::json(text).dump(); }

TEST(ContractFixtures, ApiErrors) {
  expect_fixture("api_error_plain",
                 auth::ApiError::make(409, "oauth_authorization_in_progress",
                                      "Cancel or retry the current authorization attempt first.")
                     .to_json()
                     .dump());

  auth::ApiError full = auth::ApiError::make(422, "validation_error", "The request is invalid.\nCheck the fields.");
  // One parameter for each kind of value: integer, fraction, boolean, null and string. The integer
  // and the string name their types, so that neither is left to an implicit conversion.
  full.params = auth::ApiParams{{"limit", std::int64_t{64}}, {"ratio", 0.5}, {"strict", true}, {"hint", nullptr},
                                {"field", std::string("username")}};
  full.request_id = "req-7f3a";
  // The first entry leaves its last two members empty and the second fills both, so the golden
  // file fixes how absent and present ones are written. The paths differ too: one holds names
  // only, the other a name followed by the index 0.
  full.fields = {
      auth::ApiFieldError{{std::string("request"), std::string("username")}, "required", std::nullopt, std::nullopt},
      auth::ApiFieldError{{std::string("acceptedLegalDocuments"), std::int64_t{0}},
                          "invalid", std::string("The version is blank."),
                          auth::ApiParams{{"max", std::int64_t{64}}}},
  };
  expect_fixture("api_error_full", full.to_json().dump());

  // The error comes from validate_login itself, here refusing an empty first member, so a change
  // in what the validation reports shows up in the fixture as well.
  const auth::LoginRequest blank{"", "secret", {}};
  const auto refused = auth::validate_login(blank);
  ASSERT_FALSE(refused.has_value());
  expect_fixture("api_error_login_refused", refused.error().to_json().dump());
}

TEST(ContractFixtures, AuthSnapshots) {
  // nlohmann::json turns a list of pairs that each begin with a string into an object, not an
  // array.
  const nlohmann::json profile = {{"email", "ann@example.com"}, {"name", "Ann Lee"}, {"username", "ann"}};
  // Of the five states, only "authenticated" carries a profile and only "error" a message; the
  // other three leave both empty, which fixes how the empty members are written.
  expect_fixture("auth_snapshot_authenticated", auth::AuthSnapshot{"authenticated", profile, std::nullopt}.to_json());
  expect_fixture("auth_snapshot_bootstrapping", auth::AuthSnapshot{"bootstrapping", std::nullopt, std::nullopt}.to_json());
  expect_fixture("auth_snapshot_authorizing", auth::AuthSnapshot{"authorizing", std::nullopt, std::nullopt}.to_json());
  expect_fixture("auth_snapshot_error",
                 auth::AuthSnapshot{"error", std::nullopt, std::string("Authorization session expired. Try again.")}
                     .to_json());
  expect_fixture("auth_snapshot_signed_out", auth::AuthSnapshot{"signedOut", std::nullopt, std::nullopt}.to_json());
}

TEST(ContractFixtures, UpdatePayloads) {
  expect_fixture("update_snapshot_available",
                 update::to_json(update::UpdateSnapshot{true, "0.1.5", std::string("0.2.0"), std::string("Fixes.")}));
  expect_fixture("update_snapshot_none", update::to_json(update::UpdateSnapshot{false, "0.1.5", std::nullopt, std::nullopt}));
  // Progress in its three forms: a chunk with a total of 1000, a chunk whose total is not known,
  // and the final report.
  expect_fixture("update_progress_known", update::to_json(update::chunk_progress(370, 1000)));
  expect_fixture("update_progress_unknown", update::to_json(update::chunk_progress(4096, std::nullopt)));
  expect_fixture("update_progress_final", update::to_json(update::final_progress(1000)));
}

TEST(ContractFixtures, RealtimeEvents) {
  using realtime::EventKind;
  using realtime::RealtimeChannel;
  // Sets the channel and the kind and leaves the rest at its defaults. Each event below fills in
  // just the members it needs, so the golden files also show how untouched ones are treated.
  const auto event = [](RealtimeChannel channel, EventKind kind) {
    realtime::RealtimeEventPayload payload;
    payload.channel = channel;
    payload.kind = kind;
    return payload;
  };
  auto status = event(RealtimeChannel::microphone, EventKind::status);
  // The status text is taken from wire_name, so renaming the state on the wire changes this
  // fixture.
  status.status = std::string(realtime::wire_name(realtime::SessionStatus::listening));
  expect_fixture("realtime_status", realtime::to_json(status));

  auto delta = event(RealtimeChannel::system, EventKind::input_transcript_delta);
  delta.segment_id = "item_1";
  delta.delta = "Hel";
  expect_fixture("realtime_input_delta", realtime::to_json(delta));

  auto done = event(RealtimeChannel::system, EventKind::output_transcript_completed);
  done.segment_id = "item_1";
  done.text = "Привет";
  expect_fixture("realtime_output_completed", realtime::to_json(done));

  auto level = event(RealtimeChannel::microphone, EventKind::level);
  // 0.25 is exact in binary, so widening the float to double adds no digits. A value such as 0.1F
  // could be written as 0.10000000149011612.
  level.level = 0.25F;
  expect_fixture("realtime_level", realtime::to_json(level));

  auto error = event(RealtimeChannel::microphone, EventKind::error);
  error.status = "error";
  // Holds a double blank and a line feed on purpose: the golden file records what sanitize_message
  // makes of them.
  error.message = realtime::sanitize_message("The provider  closed\nthe connection.");
  expect_fixture("realtime_error", realtime::to_json(error));
}

TEST(ContractFixtures, DeviceInventory) {
  audio::AudioDeviceInventory inventory;
  // The entries are filled by position, so reordering the members of the device type would change
  // what these values mean.
  inventory.inputs.push_back({"alsa:hw:1,0", "USB Microphone", true, 1, 48000, std::nullopt, false});
  inventory.outputs.push_back({"pulse:sink-1", "Speakers", true, 2, 48000, std::nullopt, false});
  inventory.outputs.push_back({"pulse:sink-2", "Headphones", false, 2, 44100, std::nullopt, false});
  // Derived from the first output: its id is the prefix followed by "pulse:sink-1", and the sixth
  // value repeats that output's id. The ordinary inputs and outputs leave the sixth value empty.
  inventory.system_sources.push_back({std::string(audio::system_source_prefix) + "pulse:sink-1", "Default system audio",
                                      true, 2, 48000, std::string("pulse:sink-1"), false});
  expect_fixture("device_inventory", audio::inventory_to_json(inventory));
}

TEST(ContractFixtures, ShellRefusals) {
  expect_fixture("refusal_not_found", text_json(webshell::command_not_found_text("auth_unknown")));
  // Takes the command first and the key second, while invalid_args_text below takes the key first.
  // Both are plain strings, so swapping them would still compile and only the golden text would
  // show it.
  expect_fixture("refusal_missing_key", text_json(app::missing_key_text("auth_begin_oauth", "provider")));
  expect_fixture("refusal_invalid_args",
                 text_json(app::invalid_args_text("provider", "auth_begin_oauth", "expected a string")));
}

} // namespace
