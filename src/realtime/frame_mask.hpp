#pragma once
// The key mask of a provider link. Every string of each frame is masked on its own (KeyMask), and
// each transcript text also as the window joins it into its row (JoinedTextMask), so that a key
// the provider echoes in pieces never shows whole in a row.
#include "realtime/key_mask.hpp"
#include "realtime/provider_events.hpp"
#include "realtime/provider_stream.hpp"

#include <string>
#include <vector>

namespace realtime {

class FrameMask {
public:
  FrameMask() = default; // masks nothing
  // `rows` is the session's tracker as it starts: the link follows the transcript's rows with a
  // tracker of its own, which every event moves on as it will move the session's. (The frames
  // the setup reads never reach the session, but they hold no transcript: no audio has gone out
  // before the session runs.)
  FrameMask(KeyMask mask, SegmentTracker rows) : mask_(std::move(mask)), tracker_(std::move(rows)) {}

  void apply(ProviderFrame& frame);

private:
  struct Row {
    std::string segment_id;
    bool output;
    JoinedTextMask text;
  };
  void join_transcript(ProviderFrame& frame);
  JoinedTextMask& row(const TranscriptPlace& place);

  KeyMask mask_;
  SegmentTracker tracker_;
  std::vector<Row> rows_; // the newest last
};

} // namespace realtime
