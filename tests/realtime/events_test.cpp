/*
 * Checks the events sent to the window: their exact JSON, the window and event name they are
 * emitted under, the state key that marks a level as replaceable, and the clean-up of error
 * messages. Payloads are built from one nearly empty base and emitted into a RecordingSink, whose
 * recorded emissions are then compared field by field. The JSON is compared as text, so member
 * order and number format are part of what is fixed here.
 */
#include "realtime/events.hpp"
#include "realtime/session_control.hpp"

#include "test_support/recording_sink.hpp"

#include <gtest/gtest.h>

namespace realtime {
namespace {

// The base for the tests' payloads: system channel, the given kind, and the other fields empty, so
// a test sets just what it wants to see in the JSON.
RealtimeEventPayload payload(EventKind kind) {
  return {.channel = RealtimeChannel::system, .kind = kind, .segment_id = {}, .delta = {},
          .text = {}, .status = {}, .level = {}, .message = {}};
}

// Empty fields are left out of the JSON, and the members keep one order whatever order they were
// set in.
TEST(EventPayload, ExactJson) {
  auto delta = payload(EventKind::input_transcript_delta);
  delta.segment_id = "7-1";
  delta.delta = "he said \"hi\"\n";
  auto completed = payload(EventKind::output_transcript_completed);
  completed.segment_id = "A";
  completed.text = "done";
  auto level = payload(EventKind::level);
  // 0.667f is not exactly 0.667; widened to double and printed in full it would show further
  // digits, so this expects the short float form.
  level.level = 0.667f;
  auto zero = payload(EventKind::level);
  // A level of zero is a value, not a missing one, and must still be written.
  zero.level = 0.0f;
  auto all = payload(EventKind::error);
  all.segment_id = "s";
  all.delta = "d";
  all.text = "t";
  all.status = "error";
  all.level = 1.0f;
  all.message = "m";

  struct Case {
    RealtimeEventPayload payload;
    const char* json;
  };
  const Case cases[] = {
      {delta, R"({"channel":"system","kind":"input_transcript_delta","segmentId":"7-1","delta":"he said \"hi\"\n"})"},
      {completed, R"({"channel":"system","kind":"output_transcript_completed","segmentId":"A","text":"done"})"},
      {level, R"({"channel":"system","kind":"level","level":0.667})"},
      {zero, R"({"channel":"system","kind":"level","level":0})"},
      {all, R"({"channel":"system","kind":"error","segmentId":"s","delta":"d","text":"t","status":"error","level":1,"message":"m"})"},
  };
  for (const auto& row : cases) EXPECT_EQ(to_json(row.payload), row.json);
}

TEST(EventPayload, StatusAndErrorEmission) {
  test_support::RecordingSink sink;
  emit_status(sink, RealtimeChannel::microphone, SessionStatus::idle);
  // The message is tidied on the way out: the outer spaces go, and the tab and the newline with
  // its spaces become single spaces. The error also carries the status "error" without being told
  // to.
  emit_error(sink, RealtimeChannel::system, "  Could not\treach\n  it ");
  auto emissions = sink.emissions();
  // ASSERT rather than EXPECT, since indexing a shorter list below would be undefined.
  ASSERT_EQ(emissions.size(), 2u);
  EXPECT_EQ(emissions[0].window, "main");
  EXPECT_EQ(emissions[0].event, "realtime:event");
  EXPECT_EQ(emissions[0].payload, R"({"channel":"microphone","kind":"status","status":"idle"})");
  EXPECT_EQ(emissions[1].payload,
            R"({"channel":"system","kind":"error","status":"error","message":"Could not reach it"})");
}

// A page that falls behind needs only each channel's newest level: a level is its channel's
// state, which the window may replace while it waits; nothing else is. The session's voice keeps
// that.
TEST(EventPayload, ALevelIsItsChannelsState) {
  struct Case {
    const char* what;
    RealtimeEventPayload payload;
    const char* state_key;
  };
  const auto with = [](EventKind kind, RealtimeChannel channel) {
    auto made = payload(kind);
    made.channel = channel;
    // The 0.5f is wrapped because the two branches of ?: need a common type, and float and nullopt
    // have none.
    made.level = kind == EventKind::level ? std::optional(0.5f) : std::nullopt;
    return made;
  };
  const Case cases[] = {
      {"the microphone's level", with(EventKind::level, RealtimeChannel::microphone), "level:microphone"},
      {"system audio's level", with(EventKind::level, RealtimeChannel::system), "level:system"},
      {"a transcript delta", with(EventKind::input_transcript_delta, RealtimeChannel::microphone), ""},
      {"a status", payload(EventKind::status), ""},
      {"an error", payload(EventKind::error), ""},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.what);
    // A fresh sink for each row, so emissions[0] is this row's event.
    test_support::RecordingSink sink;
    SessionControl control(sink);
    // Sent through the session control's events rather than straight to the sink, so the state key
    // must survive that step too.
    emit_event(control.events(), row.payload);
    const auto emissions = sink.emissions();
    ASSERT_EQ(emissions.size(), 1u);
    EXPECT_EQ(emissions[0].window, "main");
    EXPECT_EQ(emissions[0].event, "realtime:event");
    EXPECT_EQ(emissions[0].payload, to_json(row.payload));
    EXPECT_EQ(emissions[0].state_key, row.state_key);
  }
}

TEST(SanitizeMessage, Table) {
  std::string word400(400, 'w');
  // 319 letters and one space make exactly 320 characters, so the cut falls right after the space.
  // Outer white space is trimmed before the cut, not after it, which is why the expected text
  // still ends in a space.
  std::string cut_after_word = std::string(319, 'a') + " tail";
  std::string euro(400 * 3, ' ');
  euro.clear();
  // A euro sign takes three bytes in UTF-8. Cutting at 320 bytes would leave 106 signs and two
  // bytes of a broken one; cutting at 320 characters leaves 320 whole signs, 960 bytes.
  for (int i = 0; i < 400; ++i) euro += "\u20AC";
  std::string euro320;
  for (int i = 0; i < 320; ++i) euro320 += "\u20AC";
  struct Case {
    const char* what;
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"runs of white space", "  a \t\n b\r\n\nc  ", "a b c"},
      {"non-breaking space and line separator", "a\u00A0b\u2028c\u3000d", "a b c d"},
      {"all white space", " \t\u00A0\n", ""},
      {"long word cut to 320", word400, std::string(320, 'w')},
      {"cut by characters, not bytes", euro, euro320},
      {"cut just after a word keeps one space", cut_after_word, std::string(319, 'a') + " "},
      {"empty", "", ""},
  };
  for (const auto& row : cases) EXPECT_EQ(sanitize_message(row.in), row.out) << row.what;
}

} // namespace
} // namespace realtime
