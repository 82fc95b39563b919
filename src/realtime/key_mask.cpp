#include "realtime/key_mask.hpp"

#include "realtime/escaped_text.hpp"
#include "realtime/key_search.hpp"

#include <algorithm>
#include <optional>
#include <vector>

// Every frame the provider sends passes through here, audio included: each string is searched
// in one pass with tables made once per session (key_search), and copied only when it holds an
// escape or a form of the key (escaped_text).
//
// A key split across transcript deltas is found with the raw end of the deltas before (see
// JoinedTextMask): holding a delta's end back until the next one came would delay every
// transcript.

namespace realtime {
namespace {

constexpr int kDecodeRounds = 3; // "%255C" → "%5C" → "\" → ...: encodings nested this deep

// Spans sorted by where they begin, overlapping ones joined; touching ones stay apart, so two
// keys written one after the other are hidden as two.
void join(std::vector<Span>& spans) {
  std::sort(spans.begin(), spans.end(), [](Span a, Span b) { return a.begin < b.begin; });
  std::size_t kept = 0;
  for (const Span& span : spans) {
    if (kept > 0 && span.begin < spans[kept - 1].end)
      spans[kept - 1].end = std::max(spans[kept - 1].end, span.end);
    else
      spans[kept++] = span;
  }
  spans.resize(kept);
}

std::string replaced(std::string_view text, const std::vector<Span>& spans) {
  std::string out;
  std::size_t copied = 0;
  for (Span span : spans) {
    out.append(text.substr(copied, span.begin - copied));
    out.append(kKeyMaskText);
    copied = span.end;
  }
  out.append(text.substr(copied));
  return out;
}

} // namespace

struct KeyMask::Tables {
  explicit Tables(std::string_view key) : search(KeySearch::build(key)) {}

  // Where `text`, or `text` decoded, holds a form of the key: sorted, overlaps joined.
  std::vector<Span> spans(std::string_view text) const;

  KeySearch search;
};

std::vector<Span> KeyMask::Tables::spans(std::string_view text) const {
  std::vector<Span> spans;
  search.find(text, spans);
  std::optional<escaped_text::View> view;
  for (int round = 0; round < kDecodeRounds; ++round) {
    auto decoded = view ? escaped_text::decode_round(view->text, &*view) : escaped_text::decode_round(text, nullptr);
    if (!decoded) break;
    view = std::move(decoded);
    std::vector<Span> found;
    search.find(view->text, found);
    for (Span span : found) spans.push_back({view->from[span.begin], view->to[span.end - 1]});
  }
  join(spans);
  return spans;
}

KeyMask::KeyMask(std::string_view key) {
  if (!key.empty()) tables_ = std::make_shared<const Tables>(key);
}

void KeyMask::apply(ProviderFrame& frame) const {
  if (!tables_ || (frame.kind != ProviderFrame::Kind::text && frame.kind != ProviderFrame::Kind::binary)) return;
  std::string_view data = frame.data;
  std::string out;
  std::string decoded;
  std::size_t copied = 0;
  // Outside its strings, JSON has no quote; whatever is not JSON the reader refuses anyway.
  for (auto open = data.find('"'); open != std::string_view::npos;) {
    auto close = escaped_text::json_string_end(data, open + 1);
    if (!close) break;
    std::string_view text = data.substr(open + 1, *close - open - 1);
    if (text.find('\\') != std::string_view::npos) {
      if (!escaped_text::unescape_json(text, decoded)) break;
      text = decoded;
    }
    if (auto spans = tables_->spans(text); !spans.empty()) {
      out.append(data.substr(copied, open + 1 - copied));
      escaped_text::append_json_string(out, replaced(text, spans));
      copied = *close;
    }
    open = data.find('"', *close + 1);
  }
  if (copied == 0) return;
  out.append(data.substr(copied));
  frame.data = std::move(out);
}

KeyMask::Continued KeyMask::apply_after(std::string_view before, std::string_view text) const {
  if (!tables_) return {std::string(text)};
  std::string joined;
  joined.reserve(before.size() + text.size());
  joined.append(before).append(text);
  Continued out;
  std::vector<Span> spans;
  for (Span span : tables_->spans(joined)) {
    if (span.end <= before.size()) continue; // shown, or hidden, with the text before
    if (span.begin < before.size()) out.continues_hidden = true;
    spans.push_back({std::max(span.begin, before.size()) - before.size(), span.end - before.size()});
  }
  out.ends_hidden = !spans.empty() && spans.back().end == text.size();
  out.text = replaced(text, spans);
  return out;
}

std::size_t KeyMask::context_size() const { return tables_ ? tables_->search.key_size() : 0; }

std::string JoinedTextMask::append(std::string_view delta) {
  if (delta.empty()) return {};
  auto masked = mask_.apply_after(tail_, delta);
  remember(delta);
  // The hidden part goes on from the end of what is shown: the window shows one mask for it.
  if (ends_hidden_ && masked.continues_hidden) masked.text.erase(0, kKeyMaskText.size());
  ends_hidden_ = masked.ends_hidden;
  return std::move(masked.text);
}

std::string JoinedTextMask::replace(std::string_view text) {
  if (text.empty()) return {};
  tail_.clear();
  auto masked = mask_.apply_after({}, text);
  remember(text);
  ends_hidden_ = masked.ends_hidden;
  return std::move(masked.text);
}

void JoinedTextMask::remember(std::string_view raw) {
  const std::size_t keep = mask_.context_size();
  if (raw.size() >= keep) {
    tail_.assign(raw.substr(raw.size() - keep));
    return;
  }
  tail_.append(raw);
  if (tail_.size() > keep) tail_.erase(0, tail_.size() - keep);
}

} // namespace realtime
