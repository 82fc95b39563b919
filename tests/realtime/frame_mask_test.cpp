// The link's mask follows the window's transcript rows: a key in pieces is hidden across the
// deltas of one row, whatever ids the provider gives them, and rows never mix.
#include "realtime/frame_mask.hpp"

#include "common/json_reader.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace realtime {
namespace {

// 46 characters: the prefix "sk-proj-" (8), then the part that belongs to this key. The pieces
// below are cut from it by position: substr(0, 9) is "sk-proj-a" and substr(9, 9) is "bc123DEF4".
constexpr std::string_view kKey = "sk-proj-abc123DEF456ghi789JKL0mnoPQRstuVWXwxyz";
const std::string key(kKey);
const std::string kHidden(kKeyMaskText);

// Builds a provider frame with its text under the given member name. An empty item leaves item_id
// out altogether, which is how the tests make a delta without an id. dump() escapes the text, so
// quotes or backslashes in it stay valid JSON.
std::string event(std::string_view type, std::string_view item, std::string_view member, std::string_view text) {
  nlohmann::json value{{"type", type}, {member, text}};
  if (!item.empty()) value["item_id"] = item;
  return value.dump();
}

std::string input_delta(std::string_view item, std::string_view text) {
  return event("conversation.item.input_audio_transcription.delta", item, "delta", text);
}

std::string translate_input(std::string_view item, std::string_view text) {
  return event("session.input_transcript.delta", item, "delta", text);
}

// A completion carries its text under "transcript", where the deltas use "delta"; shown() looks
// for both.
std::string input_completed(std::string_view item, std::string_view text) {
  return event("conversation.item.input_audio_transcription.completed", item, "transcript", text);
}

std::string translate_output(std::string_view item, std::string_view text) {
  return event("session.output_transcript.delta", item, "delta", text);
}

// The frame with its type's first 't' of "transcription" written as a JSON escape.
std::string escaped_type(std::string frame) {
  // The escape is put into the finished frame, because dump() would escape the backslash of one
  // put in earlier. The frame must contain the word, or replace() throws.
  auto at = frame.find("transcription");
  return frame.replace(at, 1, "\\u0074");
}

// What a frame's text reads once masked, as the session reads it: the last member of its name.
std::string shown(FrameMask& mask, std::string frame) {
  // The mask is taken by reference since it remembers the row's earlier text: calling this again
  // with the same mask continues the stream. A frame that no longer parses, or has no text, gives
  // a marker in angle brackets that shows up as a plain mismatch.
  ProviderFrame read{ProviderFrame::Kind::text, std::move(frame)};
  mask.apply(read);
  auto event = common::json::parse(read.data);
  if (!event) return "<not JSON>";
  const auto* text = common::json::find_member(*event, "delta");
  if (text == nullptr) text = common::json::find_member(*event, "transcript");
  return text != nullptr && text->is_string() ? text->get<std::string>() : "<none>";
}

TEST(FrameMask, JoinsTheDeltasOfEachRowOfTheWindow) {
  struct Case {
    const char* what;
    bool translate;
    std::vector<std::pair<std::string, std::string>> frames; // frame, its delta as shown
  };
  // Nine characters of the key are too few to hide, so the first piece passes. Joined with the
  // next nine they make a run of 18, and that second piece is replaced by the mask text; where the
  // two fall in different rows, both pass. Frames run in order and each one's result depends on
  // those before it.
  const Case cases[] = {
      {"one item, in pieces", false,
       {{input_delta("A", key.substr(0, 9)), key.substr(0, 9)}, {input_delta("A", key.substr(9, 9)), kHidden}}},
      {"two items are two rows", false,
       {{input_delta("A", key.substr(0, 9)), key.substr(0, 9)}, {input_delta("B", key.substr(9, 9)), key.substr(9, 9)}}},
      {"a delta without an id joins the row before it", false,
       {{input_delta("A", key.substr(0, 9)), key.substr(0, 9)}, {input_delta("", key.substr(9, 9)), kHidden}}},
      {"a completion takes the place of the row's deltas", false,
       {{input_delta("A", "so"), "so"},
        {input_completed("A", key.substr(0, 9)), key.substr(0, 9)},
        {input_delta("A", key.substr(9, 9)), kHidden}}},
      {"a name given twice: the last is the one read", false,
       {{input_delta("A", key.substr(0, 9)), key.substr(0, 9)},
        {R"({"type":"conversation.item.input_audio_transcription.delta","item_id":"A","delta":"so","delta":")" +
             key.substr(9, 9) + R"("})",
         kHidden}}},
      {"a type written with an escape is the type it decodes to", false,
       {{escaped_type(input_delta("A", key.substr(0, 9))), key.substr(0, 9)},
        {escaped_type(input_delta("A", key.substr(9, 9))), kHidden}}},
      {"translate mode: one row up to the output's completion, whatever the ids", true,
       {{translate_input("A", key.substr(0, 9)), key.substr(0, 9)}, {translate_input("C", key.substr(9, 9)), kHidden}}},
      {"translate mode: the input and the output of a row are joined apart", true,
       {{translate_input("A", key.substr(0, 9)), key.substr(0, 9)}, {translate_output("B", key.substr(9, 9)), key.substr(9, 9)}}},
  };
  for (const auto& row : cases) {
    // A new tracker and mask for each case, so no text carries over from the case before.
    // translate_mode decides what makes a row: without it the ids A and B keep the pieces apart,
    // with it the pieces under A and C join.
    SegmentTracker tracker;
    tracker.generation = 1;
    tracker.translate_mode = row.translate;
    FrameMask mask(KeyMask(kKey), tracker);
    for (const auto& [frame, expected] : row.frames) EXPECT_EQ(shown(mask, frame), expected) << row.what;
  }
}

TEST(FrameMask, LeavesOtherFramesAsTheKeyMaskDoes) {
  FrameMask mask(KeyMask(kKey), SegmentTracker{});
  // Compared byte for byte: the slashes in the audio text and the frame's layout must come through
  // as they were, without being parsed and written again.
  const std::string audio = R"({"type":"session.output_audio.delta","delta":"AQD//w=="})";
  ProviderFrame untouched{ProviderFrame::Kind::text, audio};
  mask.apply(untouched);
  EXPECT_EQ(untouched.data, audio);
  // An error frame belongs to no transcript row, yet a whole key in its nested message is still
  // hidden.
  ProviderFrame error{ProviderFrame::Kind::text, R"({"type":"error","error":{"message":")" + key + R"("}})"};
  mask.apply(error);
  EXPECT_EQ(error.data, R"({"type":"error","error":{"message":")" + kHidden + R"("}})");
  // Made without a key, the mask lets even the whole key through unchanged.
  FrameMask nothing;
  ProviderFrame plain{ProviderFrame::Kind::text, input_delta("A", key)};
  nothing.apply(plain);
  EXPECT_EQ(plain.data, input_delta("A", key)) << "no key: nothing to hide";
}

} // namespace
} // namespace realtime
