#include "realtime/key_mask.hpp"

#include "common/text.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

// Every frame the provider sends passes through here, audio included: each string is searched
// in one pass with tables made once per session, and copied only when it holds an escape or a
// form of the key.
//
// A key split across transcript deltas is found with the raw end of the deltas before (see
// JoinedTextMask): holding a delta's end back until the next one came would delay every
// transcript.

namespace realtime {
namespace {

constexpr std::size_t kShownAtLeast = 4;     // fewer characters of the key around a mask reveal nothing
constexpr std::size_t kFragmentAtLeast = 10; // a shorter run of the key's characters is just text
constexpr int kDecodeRounds = 3;             // "%255C" → "%5C" → "\" → ...: encodings nested this deep
constexpr std::string_view kEllipsis = "\xE2\x80\xA6";

char fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string folded(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = fold(c);
  return out;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = fold(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The value of four hex digits at `at`, or none.
std::optional<std::uint32_t> hex4(std::string_view text, std::size_t at) {
  if (at + 4 > text.size()) return std::nullopt;
  std::uint32_t value = 0;
  for (std::size_t i = at; i < at + 4; ++i) {
    int digit = hex_digit(text[i]);
    if (digit < 0) return std::nullopt;
    value = value * 16 + static_cast<std::uint32_t>(digit);
  }
  return value;
}

// The length of the mask run at `at`, 0 when there is none.
std::size_t mask_run(std::string_view text, std::size_t at) {
  std::size_t end = at;
  if (text[at] == '*') {
    while (end < text.size() && text[end] == '*') ++end;
    return end - at;
  }
  if (text[at] == '.') {
    while (end < text.size() && text[end] == '.') ++end;
    return end - at >= 3 ? end - at : 0;
  }
  while (text.substr(end).starts_with(kEllipsis)) end += kEllipsis.size();
  return end - at;
}

// A part of a text, [begin, end).
struct Span {
  std::size_t begin;
  std::size_t end;
};

// The text once more decoded, each of its bytes with the bytes of the original text it stands for.
struct View {
  std::string text;
  std::vector<std::uint32_t> from;
  std::vector<std::uint32_t> to;
};

// The length of the "%XX" or "\uXXXX" at `at`, 0 when there is none.
std::size_t escape_length(std::string_view text, std::size_t at) {
  if (text[at] == '%')
    return at + 2 < text.size() && hex_digit(text[at + 1]) >= 0 && hex_digit(text[at + 2]) >= 0 ? 3 : 0;
  if (text[at] == '\\')
    return at + 1 < text.size() && text[at + 1] == 'u' && hex4(text, at + 2) ? 6 : 0;
  return 0;
}

// One round of decoding "%XX" and "\uXXXX" in `text`, whose bytes stand for `source`'s (none:
// for themselves). None when there is nothing to decode.
std::optional<View> decode_round(std::string_view text, const View* source) {
  // Most texts have no escape: two searches, and nothing is copied.
  std::size_t first = text.size();
  for (char mark : {'%', '\\'})
    for (auto at = text.find(mark); at < first; at = text.find(mark, at + 1))
      if (escape_length(text, at) > 0) {
        first = at;
        break;
      }
  if (first == text.size()) return std::nullopt;
  auto from = [&](std::size_t i) { return source ? source->from[i] : static_cast<std::uint32_t>(i); };
  auto to = [&](std::size_t i) { return source ? source->to[i] : static_cast<std::uint32_t>(i + 1); };
  View out;
  out.text.reserve(text.size());
  out.from.reserve(text.size());
  out.to.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    std::size_t length = i < first ? 1 : std::max<std::size_t>(escape_length(text, i), 1);
    std::size_t before = out.text.size();
    if (length == 3)
      out.text += static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2]));
    else if (length == 6)
      common::text::append_utf8(out.text, static_cast<char32_t>(*hex4(text, i + 2)));
    else
      out.text += text[i];
    for (std::size_t b = before; b < out.text.size(); ++b) {
      out.from.push_back(from(i));
      out.to.push_back(to(i + length - 1));
    }
    i += length;
  }
  return out;
}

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

// The prefix function of `pattern`: for each length, the longest proper border.
std::vector<std::uint32_t> borders(std::string_view pattern) {
  std::vector<std::uint32_t> border(pattern.size(), 0);
  for (std::size_t i = 1, k = 0; i < pattern.size(); ++i) {
    while (k > 0 && pattern[i] != pattern[k]) k = border[k - 1];
    if (pattern[i] == pattern[k]) ++k;
    border[i] = static_cast<std::uint32_t>(k);
  }
  return border;
}

// After `matched` characters of `pattern` ended the text read so far, the number that end it
// once `c` follows.
std::size_t step(std::string_view pattern, const std::vector<std::uint32_t>& border, std::size_t matched, char c) {
  if (matched == pattern.size()) matched = border[matched - 1];
  while (matched > 0 && pattern[matched] != c) matched = border[matched - 1];
  return pattern[matched] == c ? matched + 1 : matched;
}

} // namespace

struct KeyMask::Tables {
  explicit Tables(std::string_view key);

  // Where `text` holds a form of the key, in no particular order.
  void find(std::string_view text, std::vector<Span>& spans) const;
  void find_runs(std::string_view text, std::vector<Span>& spans) const;
  void find_runs_in(std::string_view text, std::size_t begin, std::size_t end, std::vector<Span>& spans) const;
  bool is_key_pair(char a, char b) const {
    auto pair = static_cast<std::size_t>(static_cast<unsigned char>(a)) << 8 | static_cast<unsigned char>(b);
    return (pairs[pair / 64] >> (pair % 64) & 1) != 0;
  }
  void find_masked_forms(std::string_view text, std::vector<Span>& spans) const;
  // Where `text`, or `text` decoded, holds a form of the key: sorted, overlaps joined.
  std::vector<Span> spans(std::string_view text) const;

  std::string key;      // lower case
  std::string reversed; // `key` back to front
  std::vector<std::uint32_t> key_borders;
  std::vector<std::uint32_t> reversed_borders;
  std::size_t fragment_at_least;

  // A suffix automaton of `key` over the classes of its characters (0: not in the key): from
  // any state, a character either extends the substring of the key read so far or there is
  // none, so the longest run of the key ending at each byte of a text comes in one pass.
  std::array<std::uint16_t, 256> char_class{};
  std::size_t classes = 0;
  std::vector<std::int32_t> next; // state * classes + class - 1; -1: none
  std::vector<std::int32_t> link;
  std::vector<std::uint32_t> length;
  // Every two characters that follow each other in the key, in any case: a run of the key lies
  // within a stretch of text made only of such pairs, and most text has none long enough.
  std::array<std::uint64_t, 65536 / 64> pairs{};
};

KeyMask::Tables::Tables(std::string_view raw_key)
    : key(folded(raw_key)), reversed(key.rbegin(), key.rend()), key_borders(borders(key)),
      reversed_borders(borders(reversed)), fragment_at_least(std::min(kFragmentAtLeast, key.size())) {
  for (char c : key) {
    auto& klass = char_class[static_cast<unsigned char>(c)];
    if (klass != 0) continue;
    klass = static_cast<std::uint16_t>(++classes);
    if (c >= 'a' && c <= 'z') char_class[static_cast<unsigned char>(c - 'a' + 'A')] = klass;
  }
  auto add_state = [&](std::uint32_t len, std::int32_t suffix) {
    next.resize(next.size() + classes, -1);
    link.push_back(suffix);
    length.push_back(len);
    return static_cast<std::int32_t>(length.size() - 1);
  };
  auto edge = [&](std::int32_t state, std::size_t klass) -> std::int32_t& {
    return next[static_cast<std::size_t>(state) * classes + klass];
  };
  auto variants = [](char c) {
    return c >= 'a' && c <= 'z' ? std::string{c, static_cast<char>(c - 'a' + 'A')} : std::string{c};
  };
  for (std::size_t i = 1; i < key.size(); ++i)
    for (char a : variants(key[i - 1]))
      for (char b : variants(key[i])) {
        auto pair = static_cast<std::size_t>(static_cast<unsigned char>(a)) << 8 | static_cast<unsigned char>(b);
        pairs[pair / 64] |= std::uint64_t{1} << (pair % 64);
      }
  std::int32_t last = add_state(0, -1);
  for (char ch : key) {
    std::size_t c = char_class[static_cast<unsigned char>(ch)] - 1u;
    std::int32_t current = add_state(length[static_cast<std::size_t>(last)] + 1, 0);
    std::int32_t p = last;
    while (p != -1 && edge(p, c) == -1) {
      edge(p, c) = current;
      p = link[static_cast<std::size_t>(p)];
    }
    if (p != -1) {
      std::int32_t q = edge(p, c);
      if (length[static_cast<std::size_t>(p)] + 1 == length[static_cast<std::size_t>(q)]) {
        link[static_cast<std::size_t>(current)] = q;
      } else {
        std::int32_t clone = add_state(length[static_cast<std::size_t>(p)] + 1, link[static_cast<std::size_t>(q)]);
        std::copy_n(next.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(q) * classes), classes,
                    next.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(clone) * classes));
        while (p != -1 && edge(p, c) == q) {
          edge(p, c) = clone;
          p = link[static_cast<std::size_t>(p)];
        }
        link[static_cast<std::size_t>(q)] = clone;
        link[static_cast<std::size_t>(current)] = clone;
      }
    }
    last = current;
  }
}

// Runs of `fragment_at_least` or more of the key's characters in a row (the whole key among them).
void KeyMask::Tables::find_runs(std::string_view text, std::vector<Span>& spans) const {
  if (fragment_at_least < 2) return find_runs_in(text, 0, text.size(), spans);
  std::size_t stretch = 0;
  for (std::size_t i = 1; i <= text.size(); ++i) {
    if (i < text.size() && is_key_pair(text[i - 1], text[i])) continue;
    if (i - stretch >= fragment_at_least) find_runs_in(text, stretch, i, spans);
    stretch = i;
  }
}

void KeyMask::Tables::find_runs_in(std::string_view text, std::size_t begin, std::size_t end,
                                   std::vector<Span>& spans) const {
  std::int32_t state = 0;
  std::size_t matched = 0;
  std::size_t first = spans.size();
  for (std::size_t i = begin; i < end; ++i) {
    std::size_t klass = char_class[static_cast<unsigned char>(text[i])];
    if (klass == 0) {
      state = 0;
      matched = 0;
      continue;
    }
    --klass;
    while (state != 0 && next[static_cast<std::size_t>(state) * classes + klass] < 0) {
      state = link[static_cast<std::size_t>(state)];
      matched = length[static_cast<std::size_t>(state)];
    }
    // Every character of the key leads on from the start state.
    state = next[static_cast<std::size_t>(state) * classes + klass];
    ++matched;
    if (matched < fragment_at_least) continue;
    // The longest run ending here never begins before the one ending just before it.
    Span span{i + 1 - matched, i + 1};
    if (spans.size() > first && span.begin < spans.back().end)
      spans.back().end = span.end;
    else
      spans.push_back(span);
  }
}

// At each mask run: the longest start of the key just before it and the longest end of the key
// just after it.
void KeyMask::Tables::find_masked_forms(std::string_view text, std::vector<Span>& spans) const {
  // Where a mask run may begin: '*', '.' or the first byte of '…'.
  auto next_mark = [&](std::size_t at) {
    while (at < text.size() && text[at] != '*' && text[at] != '.' && text[at] != kEllipsis[0]) ++at;
    return at;
  };
  struct Run {
    std::size_t begin, end, start_shown;
  };
  std::vector<Run> runs;
  std::size_t matched = 0;
  std::size_t stepped = 0; // `matched` is of text[0, stepped)
  for (std::size_t at = next_mark(0); at < text.size();) {
    std::size_t run = mask_run(text, at);
    if (run == 0) {
      at = next_mark(at + 1);
      continue;
    }
    // Only the key's length of text before a run can show its start.
    if (at > stepped + key.size()) {
      stepped = at - key.size();
      matched = 0;
    }
    for (; stepped < at; ++stepped) matched = step(key, key_borders, matched, fold(text[stepped]));
    runs.push_back({at, at + run, matched});
    at = next_mark(at + run);
  }
  // Back to front: the longest end of the key that begins at each run's end.
  matched = 0;
  std::size_t at = text.size();
  for (auto run = runs.rbegin(); run != runs.rend(); ++run) {
    // Only the key's length of text after a run can show its end.
    if (std::size_t window = std::min(text.size(), run->end + key.size()); window < at) {
      at = window;
      matched = 0;
    }
    for (; at > run->end; --at) matched = step(reversed, reversed_borders, matched, fold(text[at - 1]));
    if (run->start_shown + matched >= kShownAtLeast) spans.push_back({run->begin - run->start_shown, run->end + matched});
  }
}

void KeyMask::Tables::find(std::string_view text, std::vector<Span>& spans) const {
  find_runs(text, spans);
  find_masked_forms(text, spans);
}

std::vector<Span> KeyMask::Tables::spans(std::string_view text) const {
  std::vector<Span> spans;
  find(text, spans);
  std::optional<View> view;
  for (int round = 0; round < kDecodeRounds; ++round) {
    auto decoded = view ? decode_round(view->text, &*view) : decode_round(text, nullptr);
    if (!decoded) break;
    view = std::move(decoded);
    std::vector<Span> found;
    find(view->text, found);
    for (Span span : found) spans.push_back({view->from[span.begin], view->to[span.end - 1]});
  }
  join(spans);
  return spans;
}

namespace {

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

// The closing quote of the JSON string whose contents begin at `begin`; none when it is not closed.
std::optional<std::size_t> string_end(std::string_view data, std::size_t begin) {
  for (std::size_t at = begin;;) {
    auto quote = data.find('"', at);
    if (quote == std::string_view::npos) return std::nullopt;
    std::size_t backslashes = 0;
    while (quote - backslashes > begin && data[quote - backslashes - 1] == '\\') ++backslashes;
    if (backslashes % 2 == 0) return quote;
    at = quote + 1;
  }
}

// The text a JSON string's contents stand for; none for an escape JSON does not have.
bool unescape(std::string_view raw, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '\\') {
      out += raw[i];
      continue;
    }
    if (++i == raw.size()) return false;
    switch (raw[i]) {
    case '"': out += '"'; break;
    case '\\': out += '\\'; break;
    case '/': out += '/'; break;
    case 'b': out += '\b'; break;
    case 'f': out += '\f'; break;
    case 'n': out += '\n'; break;
    case 'r': out += '\r'; break;
    case 't': out += '\t'; break;
    case 'u': {
      auto unit = hex4(raw, i + 1);
      if (!unit) return false;
      i += 4;
      std::uint32_t cp = *unit;
      if (cp >= 0xD800 && cp < 0xDC00 && raw.substr(i + 1).starts_with("\\u")) {
        auto low = hex4(raw, i + 3);
        if (low && *low >= 0xDC00 && *low < 0xE000) {
          cp = 0x10000 + ((cp - 0xD800) << 10) + (*low - 0xDC00);
          i += 6;
        }
      }
      common::text::append_utf8(out, static_cast<char32_t>(cp));
      break;
    }
    default: return false;
    }
  }
  return true;
}

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\r') {
      out += "\\r";
    } else if (byte < 0x20) {
      out += "\\u00";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    } else {
      out += c;
    }
  }
}

} // namespace

KeyMask::KeyMask(std::string_view key) {
  if (!key.empty()) tables_ = std::make_shared<const Tables>(key);
}

std::string KeyMask::apply(std::string_view text) const {
  if (!tables_) return std::string(text);
  return replaced(text, tables_->spans(text));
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

std::size_t KeyMask::context_size() const { return tables_ ? tables_->key.size() : 0; }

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

void KeyMask::apply(ProviderFrame& frame) const {
  if (!tables_ || (frame.kind != ProviderFrame::Kind::text && frame.kind != ProviderFrame::Kind::binary)) return;
  std::string_view data = frame.data;
  std::string out;
  std::string decoded;
  std::size_t copied = 0;
  // Outside its strings, JSON has no quote; whatever is not JSON the reader refuses anyway.
  for (auto open = data.find('"'); open != std::string_view::npos;) {
    auto close = string_end(data, open + 1);
    if (!close) break;
    std::string_view text = data.substr(open + 1, *close - open - 1);
    if (text.find('\\') != std::string_view::npos) {
      if (!unescape(text, decoded)) break;
      text = decoded;
    }
    if (auto spans = tables_->spans(text); !spans.empty()) {
      out.append(data.substr(copied, open + 1 - copied));
      append_json_string(out, replaced(text, spans));
      copied = *close;
    }
    open = data.find('"', *close + 1);
  }
  if (copied == 0) return;
  out.append(data.substr(copied));
  frame.data = std::move(out);
}

} // namespace realtime
