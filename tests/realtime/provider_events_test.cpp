/*
 * Feeds JSON events, written as the provider would send them, to process_provider_event and checks
 * what comes out: payloads in a recording sink, PCM chunks in a fake playback, and an outcome or
 * an error text. A Session keeps the sink and the segment tracker from one event to the next, so
 * the id an event gets depends on the events fed before it; tests that need a clean start make a
 * new Session. The tests at the end call decode_json_frame, which turns a frame into JSON, and
 * provider_error directly. No network or audio device is involved.
 */
#include "realtime/provider_events.hpp"

#include "common/base64.hpp"
#include "test_support/fake_playback.hpp"
#include "test_support/recording_sink.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace realtime {
namespace {

using common::json::Value;

// For valid JSON only; text that can't be parsed is the business of decode_json_frame, tested
// further down.
Value event(std::string_view text) {
  auto value = common::json::parse(text);
  EXPECT_TRUE(value) << text;
  return *value;
}

// The generation becomes the first part of the ids the tracker makes up: with the default 7 they
// read 7-1, 7-2 and so on.
struct Session {
  explicit Session(bool translate, std::uint64_t generation = 7) {
    tracker.generation = generation;
    tracker.translate_mode = translate;
  }
  // A null playback stands for playback switched off. The sink and tracker are the session's own,
  // so repeated calls act as one conversation.
  std::expected<ProviderOutcome, std::string> feed(std::string_view text, Playback* playback = nullptr) {
    return process_provider_event(sink, RealtimeChannel::microphone, event(text), playback, tracker);
  }
  // Segment ids of the emitted events, in order.
  std::vector<std::string> segment_ids() const {
    std::vector<std::string> ids;
    for (const auto& payload : sink.payloads())
      ids.push_back(nlohmann::json::parse(payload).value("segmentId", "<none>"));
    return ids;
  }
  test_support::RecordingSink sink;
  SegmentTracker tracker;
};

TEST(SegmentIds, Sequences) {
  struct Case {
    const char* what;
    bool translate;
    std::vector<const char*> events;
    std::vector<std::string> ids;
  };
  // In translate mode input and output share an id: A holds although B and C arrive, the output's
  // completion releases it, and D starts anew. In transcribe mode they are apart: the input keeps
  // X while the output gets 7-1 and then takes R from response_id. The number grows only when an
  // id is made up, so after X is completed the next one is 7-1, not 7-2. In the last row \t is a
  // JSON escape, so the item_id really contains a tab and is refused.
  const Case cases[] = {
      {"translate: one id from first event to output completion", true,
       {R"({"type":"session.input_transcript.delta","item_id":"A","delta":"x"})",
        R"({"type":"session.output_transcript.delta","item_id":"B","delta":"y"})",
        R"({"type":"session.output_transcript.completed","item_id":"C","transcript":"z"})",
        R"({"type":"session.input_transcript.delta","item_id":"D","delta":"x"})"},
       {"A", "A", "A", "D"}},
      {"translate: generated ids", true,
       {R"({"type":"session.input_transcript.delta","delta":"x"})",
        R"({"type":"session.output_transcript.completed","transcript":"z"})",
        R"({"type":"session.output_transcript.delta"})"},
       {"7-1", "7-1", "7-2"}},
      {"transcribe: candidate sticks until completed", false,
       {R"({"type":"conversation.item.input_audio_transcription.delta","item_id":"X","delta":"a"})",
        R"({"type":"conversation.item.input_audio_transcription.delta","delta":"b"})",
        R"({"type":"conversation.item.input_audio_transcription.completed","transcript":"ab"})",
        R"({"type":"conversation.item.input_audio_transcription.delta","delta":"c"})"},
       {"X", "X", "X", "7-1"}},
      {"transcribe: output never takes the input id", false,
       {R"({"type":"session.input_transcript.delta","item_id":"X","delta":"a"})",
        R"({"type":"session.output_transcript.delta","delta":"b"})",
        R"({"type":"session.output_transcript.delta","response_id":"R","delta":"c"})",
        R"({"type":"session.input_transcript.delta","delta":"d"})"},
       {"X", "7-1", "R", "X"}},
      {"invalid item_id does not fall back to response_id", false,
       {R"({"type":"session.input_transcript.delta","item_id":"a\tb","response_id":"R"})"},
       {"7-1"}},
  };
  for (const auto& row : cases) {
    Session session(row.translate);
    for (const char* text : row.events) EXPECT_TRUE(session.feed(text)) << row.what << ": " << text;
    EXPECT_EQ(session.segment_ids(), row.ids) << row.what;
  }
}

// 256 bytes are taken as they are, 300 are not. The long item_id leads to a made-up id although a
// valid response_id stands beside it, the same rule as for an id with a control character.
TEST(SegmentIds, LongItemIdGivesAGeneratedId) {
  Session session(false);
  nlohmann::json e = {{"type", "session.input_transcript.delta"},
                      {"item_id", std::string(300, 'i')},
                      {"response_id", "R"}};
  ASSERT_TRUE(session.feed(e.dump()));
  nlohmann::json ok = {{"type", "session.output_transcript.delta"}, {"item_id", std::string(256, 'i')}};
  ASSERT_TRUE(session.feed(ok.dump()));
  EXPECT_EQ(session.segment_ids(), (std::vector<std::string>{"7-1", std::string(256, 'i')}));
}

// A missing delta is sent on as an empty string, the spaces around " hi " are kept, and the
// completion, which names no item, takes A from the event before it. Payloads are compared as
// text, so the order of the members counts too.
TEST(ProviderEvents, TranscriptPayloads) {
  Session session(true);
  ASSERT_TRUE(session.feed(R"({"type":"session.input_transcript.delta","item_id":"A"})"));
  ASSERT_TRUE(session.feed(R"({"type":"session.input_transcript.completed","transcript":" hi "})"));
  EXPECT_EQ(session.sink.payloads(),
            (std::vector<std::string>{
                R"({"channel":"microphone","kind":"input_transcript_delta","segmentId":"A","delta":""})",
                R"({"channel":"microphone","kind":"input_transcript_completed","segmentId":"A","text":" hi "})"}));
}

TEST(ProviderEvents, TranscriptLimits) {
  struct Case {
    const char* what;
    const char* type;
    const char* member;
    std::string text;
    bool ok;
  };
  // Both limits are tried at the last size allowed and one byte above: 65536 for a delta, 262144
  // for a completed transcript. The NUL row gives the length 3 explicitly, since a std::string
  // made from the literal alone would end at "a". It is refused with the same message as an
  // oversized text.
  const Case cases[] = {
      {"delta of 65536 bytes", "session.input_transcript.delta", "delta", std::string(65536, 'a'), true},
      {"delta of 65537 bytes", "session.output_transcript.delta", "delta", std::string(65537, 'a'), false},
      {"completed of 262144 bytes", "session.output_transcript.completed", "transcript", std::string(262144, 'a'), true},
      {"completed of 262145 bytes", "session.input_transcript.completed", "transcript", std::string(262145, 'a'), false},
      {"NUL inside", "session.input_transcript.delta", "delta", std::string("a\0b", 3), false},
  };
  for (const auto& row : cases) {
    Session session(true);
    nlohmann::json e = {{"type", row.type}, {row.member, row.text}, {"item_id", "A"}};
    auto result = session.feed(e.dump());
    if (row.ok) {
      EXPECT_TRUE(result) << row.what;
      continue;
    }
    EXPECT_FALSE(result) << row.what;
    if (result) continue;
    EXPECT_EQ(result.error(), "OpenAI returned an oversized transcript") << row.what;
    // The refusal must come before any effect: nothing is emitted, and the "A" in the event isn't
    // adopted as the current id.
    EXPECT_TRUE(session.sink.payloads().empty()) << row.what;
    EXPECT_FALSE(session.tracker.current_id) << "a refused event leaves the tracker alone";
  }
}

TEST(ProviderEvents, OutcomesAndErrors) {
  struct Case {
    const char* what;
    const char* event;
    // Empty when the event must fail, and then `error` holds the complete message.
    std::optional<ProviderOutcome> outcome;
    const char* error;
  };
  // Events that aren't understood, even JSON that isn't an object, let the session go on. In an
  // error message the outer blanks go and inner runs shrink to one space, so "  bad\n key "
  // becomes "bad key". With playback off, "!!" passes because it is never decoded, yet a delta
  // that is missing or no string is still refused.
  const Case cases[] = {
      {"session.closed", R"({"type":"session.closed"})", ProviderOutcome::closed, nullptr},
      {"unknown type", R"({"type":"response.done"})", ProviderOutcome::proceed, nullptr},
      {"no type", R"({"delta":"x"})", ProviderOutcome::proceed, nullptr},
      {"type not a string", R"({"type":5})", ProviderOutcome::proceed, nullptr},
      {"not an object", R"([1,2])", ProviderOutcome::proceed, nullptr},
      {"error with message", R"({"type":"error","error":{"message":"  bad\n key "}})", {},
       "OpenAI Realtime error: bad key"},
      {"error without error member", R"({"type":"error"})", {},
       "OpenAI Realtime error: OpenAI rejected the Realtime session"},
      {"error message not a string", R"({"type":"error","error":{"message":3}})", {},
       "OpenAI Realtime error: OpenAI rejected the Realtime session"},
      {"audio without delta", R"({"type":"session.output_audio.delta"})", {},
       "OpenAI returned invalid translated audio"},
      {"audio delta not a string", R"({"type":"session.output_audio.delta","delta":1})", {},
       "OpenAI returned invalid translated audio"},
      {"audio with playback off is dropped undecoded", R"({"type":"session.output_audio.delta","delta":"!!"})",
       ProviderOutcome::proceed, nullptr},
  };
  for (const auto& row : cases) {
    Session session(true);
    auto result = session.feed(row.event);
    if (row.outcome) {
      EXPECT_TRUE(result) << row.what << ": " << result.error();
      if (!result) continue;
      EXPECT_EQ(*result, *row.outcome) << row.what;
    } else {
      EXPECT_FALSE(result) << row.what;
      if (result) continue;
      EXPECT_EQ(result.error(), row.error) << row.what;
    }
  }
  Session session(true);
  // One character over 4194304. The session has no playback here, so the size is checked before
  // audio is dropped for want of one.
  nlohmann::json huge = {{"type", "session.output_audio.delta"}, {"delta", std::string(4194305, 'A')}};
  EXPECT_EQ(session.feed(huge.dump()).error(), "OpenAI returned oversized translated audio");
}

TEST(ProviderEvents, AudioToPlayback) {
  struct Case {
    const char* what;
    const char* delta;
    const char* error; // nullptr: played
  };
  // "AQD//w==" decodes to 01 00 FF FF, two 16-bit samples. "AQID" gives three bytes, which leaves
  // half a sample. "AR==" has bits set that the padding discards; the canonical form of that byte
  // is "AQ==". The C2 BF row has eight bytes, so its length isn't what fails, and its literal is
  // split because \xBF would otherwise swallow the A's as hex digits. The empty delta decodes well
  // and is refused by the playback, whose message is passed on.
  const Case cases[] = {
      {"two samples", "AQD//w==", nullptr},
      {"3 decoded bytes", "AQID", "OpenAI returned invalid translated audio"},
      {"not canonical Base64", "AR==", "OpenAI returned invalid translated audio"},
      {"a byte from 0x80 up inside the Base64", "AA\xC2\xBF" "AAAA", "OpenAI returned invalid translated audio"},
      {"empty is refused by playback", "", "Invalid playback PCM16 chunk"},
  };
  for (const auto& row : cases) {
    Session session(true);
    test_support::FakePlayback playback;
    nlohmann::json e = {{"type", "session.output_audio.delta"}, {"delta", row.delta}};
    auto result = session.feed(e.dump(), &playback);
    if (row.error == nullptr) {
      EXPECT_TRUE(result) << row.what;
      if (!result) continue;
      EXPECT_EQ(playback.chunks, (std::vector<std::vector<std::uint8_t>>{{0x01, 0x00, 0xFF, 0xFF}})) << row.what;
    } else {
      EXPECT_FALSE(result) << row.what;
      if (result) continue;
      EXPECT_EQ(result.error(), row.error) << row.what;
    }
  }
}

TEST(ProviderEvents, LargeAudioIsPlayedInPiecesAndAFullQueueDropsAPiece) {
  // Two full pieces and a rest of 100 bytes, so three chunks are expected, in that order.
  std::vector<std::uint8_t> pcm(kMaxPlaybackChunkBytes * 2 + 100, 0x11);
  nlohmann::json e = {{"type", "session.output_audio.delta"}, {"delta", common::base64::encode(pcm)}};
  Session session(true);
  test_support::FakePlayback playback;
  ASSERT_TRUE(session.feed(e.dump(), &playback));
  ASSERT_EQ(playback.chunks.size(), 3u);
  EXPECT_EQ(playback.chunks[0].size(), kMaxPlaybackChunkBytes);
  EXPECT_EQ(playback.chunks[2].size(), 100u);

  test_support::FakePlayback full;
  // With room for one chunk the first piece is played and the other two are lost, but the event
  // still succeeds. A failed output, tested next, is different: its message becomes the event's
  // error.
  full.capacity = 1;
  EXPECT_TRUE(session.feed(e.dump(), &full)) << "a full queue is not the end of the session";
  EXPECT_EQ(full.chunks.size(), 1u);

  test_support::FakePlayback failed;
  failed.failure = "Audio output failed: gone";
  EXPECT_EQ(session.feed(e.dump(), &failed).error(), "Audio output failed: gone");
}

TEST(DecodeJsonFrame, Kinds) {
  using Kind = ProviderFrame::Kind;
  EXPECT_EQ(decode_json_frame({Kind::close, ""}).error(), "OpenAI closed the Realtime connection");
  // A ping or pong is a success without a value: the outer * opens the result, and the optional
  // inside it is empty. An error and "nothing to process" therefore stay distinct.
  EXPECT_FALSE(*decode_json_frame({Kind::ping, "p"}));
  EXPECT_FALSE(*decode_json_frame({Kind::pong, "p"}));
  EXPECT_EQ(decode_json_frame({Kind::text, "{nope"}).error(),
            "OpenAI returned an unreadable Realtime event");
  EXPECT_TRUE(decode_json_frame({Kind::binary, "[1]"}).value()->is_array());
  EXPECT_TRUE(decode_json_frame({Kind::text, "\"just a string\""}).value()->is_string());
  // Two quotes and kMaxProviderMessageBytes - 2 letters make exactly the largest size allowed. The
  // blank added below leaves the JSON valid, so only the size can be the reason for the refusal.
  std::string exact = "\"" + std::string(kMaxProviderMessageBytes - 2, 'a') + "\"";
  EXPECT_TRUE(decode_json_frame({Kind::text, exact}));
  EXPECT_EQ(decode_json_frame({Kind::text, exact + " "}).error(),
            "OpenAI returned an oversized Realtime event");
}

TEST(ProviderError, OnlyForErrorEvents) {
  EXPECT_FALSE(provider_error(event(R"({"type":"session.created"})")));
  // A JSON string that reads "error" is not an error event: the type must be a member of an
  // object.
  EXPECT_FALSE(provider_error(event(R"("error")")));
  EXPECT_EQ(provider_error(event(R"({"type":"error","error":{"message":"quota"}})")),
            "OpenAI Realtime error: quota");
}

} // namespace
} // namespace realtime
