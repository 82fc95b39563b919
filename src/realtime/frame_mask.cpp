#include "realtime/frame_mask.hpp"

#include <nlohmann/json.hpp>

#include "common/json_reader.hpp"

#include <string_view>

namespace realtime {
namespace {

// Rows a delta may still join: the window's newest, where the provider's deltas go.
constexpr std::size_t kRowsKept = 16;

using common::json::Value;

// Every transcript type says so, each letter as itself or as a "\u" escape, and the type read
// decoded decides; other frames, audio above all, are not parsed here.
bool may_be_transcript(std::string_view data) {
  return data.find("transcript") != std::string_view::npos || data.find("\\u") != std::string_view::npos;
}

// The member that find_member reads (the last of that name), as a string to rewrite; or none.
std::string* text_member(Value& event, std::string_view name) {
  std::string* found = nullptr;
  for (auto member = event.begin(); member != event.end(); ++member)
    if (member.key() == name && member->is_string()) found = member->get_ptr<std::string*>();
  return found;
}

} // namespace

void FrameMask::apply(ProviderFrame& frame) {
  if (frame.kind != ProviderFrame::Kind::text && frame.kind != ProviderFrame::Kind::binary) return;
  if (mask_.context_size() > 0 && may_be_transcript(frame.data)) join_transcript(frame);
  mask_.apply(frame);
}

void FrameMask::join_transcript(ProviderFrame& frame) {
  auto event = common::json::parse(frame.data);
  if (!event || !event->is_object()) return;
  auto place = place_transcript(*event, tracker_);
  if (!place) return;
  std::string* text = text_member(*event, is_delta(place->kind) ? "delta" : "transcript");
  if (text == nullptr) return;
  auto& joined = row(*place);
  if (!is_delta(place->kind)) {
    joined.replace(*text); // the frame's own mask hides what the completion holds
    return;
  }
  auto shown = joined.append(*text);
  if (shown == *text) return;
  *text = std::move(shown);
  frame.data = event->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

JoinedTextMask& FrameMask::row(const TranscriptPlace& place) {
  const bool output = is_output(place.kind);
  for (auto it = rows_.rbegin(); it != rows_.rend(); ++it)
    if (it->output == output && it->segment_id == place.segment_id) return it->text;
  if (rows_.size() == kRowsKept) rows_.erase(rows_.begin());
  rows_.push_back({place.segment_id, output, JoinedTextMask(mask_)});
  return rows_.back().text;
}

} // namespace realtime
