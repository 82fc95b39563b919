// The channel table on its own: which record each take removes, when an announcement runs,
// and the playback switch of a route.
#include "realtime/session_registry.hpp"

#include "test_support/recording_sink.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace realtime {
namespace {

const auto mic = RealtimeChannel::microphone;
const auto sys = RealtimeChannel::system;

// Needed only to construct controls; no test looks at what it records. At namespace scope it
// outlives them all.
test_support::RecordingSink unused_sink;

// Only the sender is kept and the receiver goes at the return, so nothing can answer commands sent
// to this record. That is enough for tests that only ask whether a record is present.
ActiveSession session_of(std::uint64_t generation) {
  auto ends = common::make_queue<SessionCommand>(kSessionCommandCapacity);
  return {std::move(ends.sender), generation, std::make_shared<SessionControl>(unused_sink)};
}

// Each row starts from a fresh registry, applies one take to it, and checks both the answer and
// what is left in the slot.
TEST(SessionRegistry, Takes) {
  using Take = std::function<std::optional<ActiveSession>(SessionRegistry&)>;
  struct Case {
    const char* what;
    std::optional<std::uint64_t> recorded; // the slot's record, if any
    Take take;
    bool taken;
  };
  // take_older_than is strict: record 3 goes for limit 4 but stays for 3 and 2, so a start cannot
  // remove its own session. take_own needs the exact generation, so a session that ends late
  // cannot remove its successor.
  const Case cases[] = {
      {"take, empty slot", std::nullopt, [](auto& r) { return r.take(mic); }, false},
      {"take", 3, [](auto& r) { return r.take(mic); }, true},
      {"older than a newer generation", 3, [](auto& r) { return r.take_older_than(mic, 4); }, true},
      {"older than its own generation", 3, [](auto& r) { return r.take_older_than(mic, 3); }, false},
      {"older than an older generation", 3, [](auto& r) { return r.take_older_than(mic, 2); }, false},
      {"own", 3, [](auto& r) { return r.take_own(mic, 3); }, true},
      {"own, of another generation", 3, [](auto& r) { return r.take_own(mic, 2); }, false},
      {"the other channel", 3, [](auto& r) { return r.take(sys); }, false},
  };
  for (const auto& row : cases) {
    SessionRegistry registry;
    // The generation must first be brought up to the record's, because record refuses any that is
    // not current.
    if (row.recorded) {
      while (registry.generation(mic) < *row.recorded) registry.advance(mic);
      EXPECT_TRUE(registry.record(mic, session_of(*row.recorded), [] {})) << row.what;
    }
    auto taken = row.take(registry);
    EXPECT_EQ(taken.has_value(), row.taken) << row.what;
    // A take that returns nothing must also leave the record where it was.
    EXPECT_EQ(registry.has_session(mic), row.recorded && !row.taken) << row.what;
  }
}

// Both calls compare the generation and run the callback as one decision, so a start that has been
// overtaken neither announces nor records anything.
TEST(SessionRegistry, RecordAndAnnounceOnlyForTheCurrentGeneration) {
  struct Case {
    const char* what;
    int advances;
    std::uint64_t generation;
    bool runs;
  };
  // Each advance adds one: after three, generation 2 is stale. A channel that was never advanced
  // stands at 0, so 0 is current there.
  const Case cases[] = {
      {"current", 2, 2, true},
      {"stale: a stop or a newer start moved on", 3, 2, false},
      {"before any start", 0, 0, true},
  };
  for (const auto& row : cases) {
    SessionRegistry registry;
    for (int i = 0; i < row.advances; ++i) registry.advance(mic);
    int announced = 0;
    EXPECT_EQ(registry.announce_if_current(mic, row.generation, [&] { ++announced; }), row.runs) << row.what;
    EXPECT_EQ(registry.record(mic, session_of(row.generation), [&] { ++announced; }), row.runs) << row.what;
    // One callback from each call, or none: a refused call must not run its announcement.
    EXPECT_EQ(announced, row.runs ? 2 : 0) << row.what;
    EXPECT_EQ(registry.has_session(mic), row.runs) << row.what;
  }
}

TEST(SessionRegistry, PlaybackSwitchOfARoute) {
  ReservedRoute translate{.input_device_id = std::nullopt, .output_device_id = "speakers",
                          .generation = 1, .translate_mode = true, .playback_enabled = false};
  auto transcribe = translate;
  transcribe.translate_mode = false;
  struct Case {
    const char* what;
    std::optional<ReservedRoute> route;
    std::uint64_t generation;
    bool enabled;
    // True means the flag changed, false that it already had the wanted value, and an error that
    // the switch was refused.
    std::expected<bool, std::string> outcome;
  };
  const Case cases[] = {
      {"switch on", translate, 1, true, true},
      {"already off", translate, 1, false, false},
      {"no route", std::nullopt, 1, true, std::unexpected(std::string("Realtime channel route is not active"))},
      {"route of another generation", translate, 2, true,
       std::unexpected(std::string("Realtime channel route is not active"))},
      {"transcribe", transcribe, 1, true,
       std::unexpected(std::string("Speech playback is only available for translation"))},
  };
  for (const auto& row : cases) {
    SessionRegistry registry;
    // Without a reservation the switch finds no route, and gives the same error as for a route of
    // another generation.
    if (row.route) {
      EXPECT_TRUE(registry.reserve_route(mic, *row.route)) << row.what;
    }
    EXPECT_EQ(registry.switch_playback(mic, row.generation, row.enabled), row.outcome) << row.what;
    // The first test rules out errors, the second the row where nothing changed; only a real
    // change has something to restore.
    if (row.outcome && *row.outcome) {
      EXPECT_TRUE(registry.route(mic)->playback_enabled) << row.what;
      // Puts the flag back for the same generation, undoing the switch.
      registry.restore_playback(mic, row.generation, false);
      EXPECT_FALSE(registry.route(mic)->playback_enabled) << row.what;
    }
  }
}

// Switching playback on repeats the feedback check, because a route reserved while silent may
// since have become a loop.
TEST(SessionRegistry, APlaybackSwitchIntoTheCapturedOutputIsRefused) {
  SessionRegistry registry;
  ASSERT_TRUE(registry.reserve_route(sys, {.input_device_id = std::string(kMonitorPrefix) + "speakers",
                                           .output_device_id = std::nullopt, .generation = 1,
                                           .translate_mode = false, .playback_enabled = false}));
  // Accepted although system capture listens to the same speakers: with playback off, nothing is
  // played into them.
  ASSERT_TRUE(registry.reserve_route(mic, {.input_device_id = std::nullopt, .output_device_id = "speakers",
                                           .generation = 1, .translate_mode = true,
                                           .playback_enabled = false}));
  EXPECT_EQ(registry.switch_playback(mic, 1, true).error(),
            "The selected translation output is routed into active system-audio capture");
  // The refused switch leaves the stored route as it was.
  EXPECT_FALSE(registry.route(mic)->playback_enabled);
}

} // namespace
} // namespace realtime
