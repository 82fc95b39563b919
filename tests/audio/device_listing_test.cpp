/*
 * Checks how a host's devices become the listed inventory, how a device's configuration is picked,
 * and which endpoint ids are accepted and found again. The listing tests fill a fake host, mark
 * the defaults by position, list it and compare ids, which are the device names behind an alsa:
 * prefix. A single unusable device is left out of the lists, while a failed enumeration fails the
 * whole call.
 */
#include "audio/device_listing.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "test_support/fake_audio_host.hpp"

namespace audio {
namespace {

using test_support::config;
using test_support::FakeAudioHost;
using test_support::FakeDeviceSpec;

std::vector<std::string> ids(const std::vector<AudioEndpoint>& list) {
  std::vector<std::string> out;
  for (const auto& e : list) out.push_back(e.id);
  return out;
}

// The default's name, Zeta default, would come last by name, yet it leads. A and a are equal once
// lower-cased, so the ids decide: alsa:y-lower goes before alsa:z-upper although it was added
// later.
TEST(DeviceListing, OrdersDefaultsFirstThenLowerCasedNamesThenIds) {
  FakeAudioHost host;
  host.add({.name = "z-b", .description = "b", .default_config = config(1, 48000)});
  host.add({.name = "z-upper", .description = "A", .default_config = config(1, 48000)});
  host.add({.name = "y-lower", .description = "a", .default_config = config(1, 48000)});
  host.add({.name = "default", .description = "Zeta default", .default_config = config(2, 44100)});
  // Same name as the first device, hence the same id alsa:z-b, so five devices give four entries.
  host.add({.name = "z-b", .description = "duplicate id, dropped", .default_config = config(1, 8000)});
  host.set_default_input(3);
  host.set_default_output(3);

  auto inventory = list_audio_devices(host);
  ASSERT_TRUE(inventory) << inventory.error();
  EXPECT_EQ(ids(inventory->inputs), (std::vector<std::string>{"alsa:default", "alsa:y-lower", "alsa:z-upper", "alsa:z-b"}));
  EXPECT_TRUE(inventory->inputs[0].is_default);
  EXPECT_EQ(inventory->inputs[0].sample_rate, 44100u);
  EXPECT_EQ(inventory->inputs[3].name, "b") << "the first of two equal ids wins";
}

// Through a sound server, each read of the device list is a connection to it.
TEST(DeviceListing, ReadsTheDeviceListOnceForBothDirectionsAndTheDefaults) {
  FakeAudioHost host;
  host.add({.name = "default", .description = "Default", .default_config = config(2, 48000)});
  host.add({.name = "mic", .description = "Mic", .output = false, .default_config = config(1, 16000)});
  host.set_default_input(0);
  host.set_default_output(0);
  auto inventory = list_audio_devices(host);
  ASSERT_TRUE(inventory) << inventory.error();
  EXPECT_EQ(ids(inventory->inputs), (std::vector<std::string>{"alsa:default", "alsa:mic"}));
  EXPECT_EQ(ids(inventory->outputs), (std::vector<std::string>{"alsa:default"}));
  // Both lists and both default lookups must come from this one enumeration; a second read
  // anywhere in the listing fails the test.
  EXPECT_EQ(host.enumerations(), 1);
}

TEST(DeviceListing, DirectionsConfigFallbackAndSkippedDevices) {
  FakeAudioHost host;
  host.add({.name = "mic", .description = "Mic", .output = false, .default_config = config(1, 16000)});
  host.add({.name = "speaker", .description = "Speaker", .input = false, .default_config = config(2, 48000)});
  // There is no default configuration here, so the ranges are used in their given order: the first
  // gives 4 channels at 96000 Hz, where the second would give 2 at 44100 Hz.
  host.add({.name = "ranged", .description = std::nullopt,
            .ranges = {{4, 8000, 96000, {}, SampleFormat::I16}, {2, 8000, 44100, {}, SampleFormat::F32}}});
  // A failed configuration query drops only this device; the listing still succeeds.
  host.add({.name = "broken", .config_error = "device busy"});
  host.add({.name = "noid", .default_config = config(1, 48000), .id_error = "unreadable"});

  auto inventory = list_audio_devices(host);
  ASSERT_TRUE(inventory);
  EXPECT_EQ(ids(inventory->inputs), (std::vector<std::string>{"alsa:mic", "alsa:ranged"}));
  EXPECT_EQ(ids(inventory->outputs), (std::vector<std::string>{"alsa:speaker", "alsa:ranged"}));
  const auto& ranged = inventory->inputs[1];
  EXPECT_EQ(ranged.sample_rate, 96000u) << "the first range at its maximum rate";
  EXPECT_EQ(ranged.channels, 4);
  EXPECT_EQ(ranged.name, "Unknown audio endpoint");
}

TEST(DeviceListing, SystemSourceNamesTheDefaultOutputOrNothing) {
  FakeAudioHost host;
  host.add({.name = "out", .description = "Out", .default_config = config(2, 48000)});
  host.set_default_output(0);
  auto with_default = list_audio_devices(host);
  ASSERT_TRUE(with_default);
  // The exact text fixes the key order and the null for endpoints that monitor nothing. The system
  // source takes channels and rate from the default output, and its id is linux-default-monitor:
  // followed by that output's id. No default input was set, so the same device is default only
  // among the outputs.
  EXPECT_EQ(inventory_to_json(*with_default),
            R"({"inputs":[{"id":"alsa:out","name":"Out","isDefault":false,"channels":2,"sampleRate":48000,)"
            R"("monitoredOutputId":null,"excludesCurrentProcessAudio":false}],)"
            R"("outputs":[{"id":"alsa:out","name":"Out","isDefault":true,"channels":2,"sampleRate":48000,)"
            R"("monitoredOutputId":null,"excludesCurrentProcessAudio":false}],)"
            R"("systemSources":[{"id":"linux-default-monitor:alsa:out","name":"Default system audio",)"
            R"("isDefault":true,"channels":2,"sampleRate":48000,"monitoredOutputId":"alsa:out",)"
            R"("excludesCurrentProcessAudio":false}]})");

  // Losing the default output does not remove the system source: one default entry stays, with the
  // bare prefix as its id.
  host.set_default_output(std::nullopt);
  auto without = list_audio_devices(host);
  ASSERT_TRUE(without);
  ASSERT_EQ(without->system_sources.size(), 1u);
  EXPECT_EQ(without->system_sources[0].id, "linux-default-monitor:");
  EXPECT_FALSE(without->system_sources[0].monitored_output_id);
  EXPECT_TRUE(without->system_sources[0].is_default);
}

TEST(DeviceListing, EnumerationFailureIsReported) {
  FakeAudioHost host;
  host.fail_enumeration("no sound cards");
  auto inventory = list_audio_devices(host);
  ASSERT_FALSE(inventory);
  EXPECT_EQ(inventory.error(), "Could not enumerate audio inputs: no sound cards");
}

// A device with nothing to offer and one that cannot be queried get different texts, and only the
// second carries the host's reason. The functions are called directly because the listing drops a
// device with a failed query without passing on its text.
TEST(DeviceListing, ConfigurationErrors) {
  FakeAudioHost host;
  host.add({.name = "empty"});
  host.add({.name = "broken", .config_error = "Device or resource busy"});
  auto devices = host.devices();
  EXPECT_EQ(choose_input_config(*(*devices)[0]).error(), "Audio input has no supported configuration");
  EXPECT_EQ(choose_output_config(*(*devices)[0]).error(), "Audio output has no supported configuration");
  EXPECT_EQ(choose_input_config(*(*devices)[1]).error(), "Could not query audio input formats: Device or resource busy");
  EXPECT_EQ(choose_output_config(*(*devices)[1]).error(), "Could not query audio output formats: Device or resource busy");
}

struct IdCase {
  const char* what;
  std::optional<std::string> id;
  bool accepted;
};

TEST(DeviceListing, NormalizeRequestedIdTable) {
  // U+00A0 and U+0085 are blanks outside ASCII, which an ASCII-only check would miss. The DEL
  // literal is in two pieces because a hex escape takes in every hex digit that follows, here the
  // f and a of fault.
  const IdCase cases[] = {
      {"no id selects the default", std::nullopt, true},
      {"a device id", "alsa:hw:CARD=PCH,DEV=0", true},
      {"the system prefix alone", "linux-default-monitor:", true},
      {"the system prefix with anything", "linux-default-monitor:whatever", true},
      {"empty", "", false},
      {"leading blank", " alsa:default", false},
      {"trailing no-break space", "alsa:default\u00A0", false},
      {"next line at the end", "alsa:default\u0085", false},
      {"a tab inside", "alsa:de\tfault", false},
      {"DEL inside", "alsa:de\x7f" "fault", false},
      {"unknown host", "pulse:default", false},
      {"no device name", "alsa:", false},
      {"no colon", "default", false},
  };
  for (const auto& c : cases) {
    auto result = normalize_requested_id(c.id);
    EXPECT_EQ(result.has_value(), c.accepted) << c.what;
    if (result) {
      // An accepted id comes back unchanged, and no id stays no id instead of becoming a device
      // name.
      EXPECT_EQ(*result, c.id) << c.what;
    } else {
      EXPECT_EQ(result.error(), "Invalid audio endpoint ID") << c.what;
    }
  }
}

TEST(DeviceListing, FindDeviceMatchesOnlyEnumeratedIds) {
  FakeAudioHost host;
  // Added first, so the search must pass over a device whose id cannot be read instead of giving
  // up there.
  host.add({.name = "unreadable", .id_error = "gone"});
  host.add({.name = "speaker", .default_config = config(2, 48000)});
  auto found = find_device_by_stable_id(host, "alsa:speaker", DeviceKind::output);
  ASSERT_TRUE(found);
  EXPECT_EQ((*found)->id()->name, "speaker");

  EXPECT_EQ(find_device_by_stable_id(host, "alsa:unplugged", DeviceKind::output).error(),
            "Selected output device is no longer available: alsa:unplugged");
  // An ALSA configuration string is never opened as given: it matches no enumerated device.
  EXPECT_EQ(find_device_by_stable_id(host, "alsa:file:FILE=/tmp/x,FORMAT=raw", DeviceKind::input).error(),
            "Selected input device is no longer available: alsa:file:FILE=/tmp/x,FORMAT=raw");
  // This prefix passes normalize_requested_id but names a system source, not a device, so the
  // answer is an invalid id and not a missing device.
  EXPECT_EQ(find_device_by_stable_id(host, "linux-default-monitor:", DeviceKind::input).error(), "Invalid input device ID");
}

} // namespace
} // namespace audio

namespace audio {
namespace {

// By default nlohmann's dump throws on invalid UTF-8, so without a replacement step one odd name
// could fail the whole inventory.
TEST(DeviceListing, ANameThatIsNotUtf8DoesNotCostTheList) {
  test_support::FakeAudioHost host;
  host.add({.name = "latin1", .description = std::string("Mikrofon f\xFCr Tests"), .default_config = test_support::config(1, 48000)});
  auto inventory = list_audio_devices(host);
  ASSERT_TRUE(inventory);
  const auto json = nlohmann::json::parse(inventory_to_json(*inventory));
  EXPECT_EQ(json["inputs"][0]["name"], "Mikrofon f\xEF\xBF\xBDr Tests") << "the bad byte becomes U+FFFD";
}

} // namespace
} // namespace audio
