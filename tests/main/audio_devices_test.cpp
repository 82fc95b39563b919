/*
 * Checks how the device listing turns what a fake audio host reports, or its failure to report,
 * into an answer holding JSON text. The host is set up before the listing object is made from it
 * and asked.
 */
#include "main/audio_devices.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "test_support/fake_audio_host.hpp"

namespace {

using audio::test_support::FakeAudioHost;

class AudioDevicesTest : public ::testing::Test {
protected:
  std::shared_ptr<FakeAudioHost> host_ = std::make_shared<FakeAudioHost>();
};

TEST_F(AudioDevicesTest, AnswersTheInventoryAsCompactJson) {
  host_->add({.name = "default", .description = "Default", .default_config = audio::test_support::config(2, 48000)});
  host_->set_default_input(0);
  const app::Answer answer = app::make_audio_devices(host_)->list();
  ASSERT_TRUE(answer.ok);
  const auto json = nlohmann::ordered_json::parse(answer.json);
  EXPECT_EQ(json["inputs"][0]["id"], "alsa:default");
  EXPECT_EQ(json["systemSources"][0]["id"], "linux-default-monitor:");
  // Parsing into ordered_json keeps the key order, so a second dump matches byte for byte only
  // when the answer carried no extra white space.
  EXPECT_EQ(answer.json, json.dump()) << "compact, keys in their order";
}

TEST_F(AudioDevicesTest, EnumerationFailureIsAPlainString) {
  host_->fail_enumeration("no cards");
  const app::Answer answer = app::make_audio_devices(host_)->list();
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.json, R"("Could not enumerate audio inputs: no cards")");
}

} // namespace
