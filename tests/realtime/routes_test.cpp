/*
 * Checks the rule that keeps translated speech from being captured again and translated in a loop.
 * same_device compares a capture id with an output id, and validate_feedback_route applies that
 * comparison to a candidate route, both against itself and against the other channel's entry in
 * the route table. Whether speech is really played, which takes translate mode and playback
 * together, decides if a matching device matters.
 */
#include "realtime/routes.hpp"

#include <gtest/gtest.h>

namespace realtime {
namespace {

// Put before an output's id, it names the capture of what that output plays: P + "A" captures
// output A.
const std::string P = std::string(kMonitorPrefix);
// The system channel's own input and output collide.
const std::string kOwnLoop =
    "System audio input and translated output must use different devices to prevent an audio loop";
// The candidate is the system channel, and the microphone channel already plays into what it would
// capture.
const std::string kMicIntoCapture =
    "The microphone translation output is routed into active system-audio capture";
// The same clash met from the other side: the candidate is the microphone channel, and system
// capture is already running.
const std::string kOutputIntoCapture =
    "The selected translation output is routed into active system-audio capture";

using Id = std::optional<std::string>;

ReservedRoute route(Id in, Id out, bool translate, bool playback) {
  return {.input_device_id = std::move(in),
          .output_device_id = std::move(out),
          .generation = 1,
          .translate_mode = translate,
          .playback_enabled = playback};
}

// The combination that really produces sound. Switching off either flag makes the same devices
// acceptable.
ReservedRoute plays(Id in, Id out) { return route(std::move(in), std::move(out), true, true); }

TEST(SameDevice, Cases) {
  struct Case {
    Id in, out;
    bool same;
  };
  // The prefix is ignored on either side and case counts. A bare prefix names no output, so it
  // matches B as well. No id means the default: a prefixed A matches it, as the default may be A,
  // yet the default against a plain B counts as different.
  const Case cases[] = {
      {P + "A", "A", true},  {P + "A", "B", false}, {P + "A", std::nullopt, true},
      {P, "B", true},        {std::nullopt, std::nullopt, true}, {std::nullopt, "B", false},
      {"A", "A", true},      {"A", "B", false},     {"A", P + "A", true},
      {"A", P, true},        {std::nullopt, P + "A", true}, {"a", "A", false},
      {"linux-default-monito", "linux-default-monito", true},
  };
  for (const auto& row : cases)
    EXPECT_EQ(same_device(row.in, row.out), row.same)
        << row.in.value_or("<none>") << " / " << row.out.value_or("<none>");
}

TEST(FeedbackRoute, Table) {
  struct Case {
    const char* what;
    RealtimeChannel channel;
    ReservedRoute candidate;
    std::optional<ReservedRoute> other; // the other channel's route
    // Empty when the route must be accepted.
    std::optional<std::string> refusal;
  };
  auto sys = RealtimeChannel::system;
  auto mic = RealtimeChannel::microphone;
  const Case cases[] = {
      {"system P+A to A", sys, plays(P + "A", "A"), {}, kOwnLoop},
      {"system P+A to B", sys, plays(P + "A", "B"), {}, {}},
      {"system P+A to default", sys, plays(P + "A", std::nullopt), {}, kOwnLoop},
      {"system P to anything", sys, plays(P, "B"), {}, kOwnLoop},
      {"system default to default", sys, plays(std::nullopt, std::nullopt), {}, kOwnLoop},
      {"system default to B", sys, plays(std::nullopt, "B"), {}, {}},
      {"system transcribe never loops", sys, route(P + "A", "A", false, true), {}, {}},
      {"system playback off never loops", sys, route(P + "A", "A", true, false), {}, {}},
      {"mic to A while system captures P+A", mic, plays("mic", "A"),
       route(P + "A", "x", false, false), kOutputIntoCapture},
      {"mic to A while translating system captures P+A", mic, plays("mic", "A"),
       plays(P + "A", "B"), kOutputIntoCapture},
      {"mic playback off", mic, route("mic", "A", true, false), route(P + "A", "x", false, false), {}},
      {"mic to B while system captures P+A", mic, plays("mic", "B"),
       route(P + "A", "x", false, false), {}},
      {"system P+A while mic plays to A", sys, route(P + "A", "B", false, false),
       plays("mic", "A"), kMicIntoCapture},
      {"system P+A while mic playback off", sys, route(P + "A", "B", false, false),
       route("mic", "A", true, false), {}},
      {"system P+A while mic transcribes", sys, route(P + "A", "B", false, false),
       route("mic", "A", false, true), {}},
      {"system prefix while mic plays to default", sys, route(P + "Z", "B", false, false),
       plays("mic", std::nullopt), kMicIntoCapture},
      {"mic to default while system captures default", mic, plays("mic", std::nullopt),
       route(std::nullopt, "x", false, false), kOutputIntoCapture},
  };
  for (const auto& row : cases) {
    RouteTable table;
    if (row.other) {
      // The other route goes into the opposite channel's slot, since a route in the candidate's
      // own slot is not held against it.
      auto other = row.channel == sys ? mic : sys;
      table[channel_index(other)] = row.other;
    }
    auto result = validate_feedback_route(row.channel, row.candidate, table);
    if (row.refusal) {
      EXPECT_FALSE(result) << row.what;
      // Reading error() from a result that holds a value is undefined, so a wrongly accepted row
      // stops here.
      if (result) continue;
      EXPECT_EQ(result.error(), *row.refusal) << row.what;
    } else {
      // The streamed text is evaluated only on failure, so error() is not called on a success.
      EXPECT_TRUE(result) << row.what << ": " << result.error();
    }
  }
}

// A restart is checked while its channel's previous route is still in the table, so that entry
// must not count.
TEST(FeedbackRoute, OwnChannelsOldRouteNeverRefuses) {
  RouteTable table;
  // This old route loops by itself, A into A, yet the move to B is accepted.
  table[channel_index(RealtimeChannel::system)] = plays(P + "A", "A");
  EXPECT_TRUE(validate_feedback_route(RealtimeChannel::system, plays(P + "A", "B"), table));
  table[channel_index(RealtimeChannel::microphone)] = plays("mic", "A");
  // Without this reset, system capture of A would rightly refuse the microphone's output to A.
  table[channel_index(RealtimeChannel::system)].reset();
  EXPECT_TRUE(validate_feedback_route(RealtimeChannel::microphone, plays("mic", "A"), table));
}

} // namespace
} // namespace realtime
