#include "realtime/key_search.hpp"

#include <algorithm>

namespace realtime {
namespace {

constexpr std::string_view kEllipsis = "\xE2\x80\xA6";

char fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string folded(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = fold(c);
  return out;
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

std::size_t pair_index(char a, char b) {
  return static_cast<std::size_t>(static_cast<unsigned char>(a)) << 8 | static_cast<unsigned char>(b);
}

// The key's leading words of small letters, each ended by '-', two at most: the kind of key
// ("sk-", "sk-proj-"), the same for every key of that kind.
std::size_t public_prefix(std::string_view key) {
  constexpr int kWordsAtMost = 2;
  std::size_t prefix = 0;
  for (int word = 0; word < kWordsAtMost; ++word) {
    std::size_t at = prefix;
    while (at < key.size() && key[at] >= 'a' && key[at] <= 'z') ++at;
    if (at == prefix || at == key.size() || key[at] != '-') break;
    prefix = at + 1;
  }
  return prefix;
}

std::string case_variants(char c) {
  return c >= 'a' && c <= 'z' ? std::string{c, static_cast<char>(c - 'a' + 'A')} : std::string{c};
}

} // namespace

KeySearch KeySearch::build(std::string_view raw_key) {
  KeySearch search;
  search.key_ = folded(raw_key);
  search.reversed_.assign(search.key_.rbegin(), search.key_.rend());
  search.key_borders_ = borders(search.key_);
  search.reversed_borders_ = borders(search.reversed_);
  search.fragment_at_least_ = std::min(kFragmentAtLeast, search.key_.size());
  search.public_prefix_ = public_prefix(raw_key);
  for (char c : search.key_) search.add_class(c);
  search.add_pairs();
  std::int32_t last = search.add_state(0, -1);
  for (char c : search.key_) last = search.extend(last, search.char_class_[static_cast<unsigned char>(c)] - 1u);
  return search;
}

// Each character of the key is a class of its own, its upper case included.
void KeySearch::add_class(char c) {
  auto& klass = char_class_[static_cast<unsigned char>(c)];
  if (klass != 0) return;
  klass = static_cast<std::uint16_t>(++classes_);
  if (c >= 'a' && c <= 'z') char_class_[static_cast<unsigned char>(c - 'a' + 'A')] = klass;
}

void KeySearch::add_pairs() {
  for (std::size_t i = 1; i < key_.size(); ++i)
    for (char a : case_variants(key_[i - 1]))
      for (char b : case_variants(key_[i])) {
        auto pair = pair_index(a, b);
        pairs_[pair / 64] |= std::uint64_t{1} << (pair % 64);
      }
}

std::int32_t KeySearch::add_state(std::uint32_t length, std::int32_t suffix) {
  next_.resize(next_.size() + classes_, -1);
  link_.push_back(suffix);
  length_.push_back(length);
  return static_cast<std::int32_t>(length_.size() - 1);
}

std::int32_t& KeySearch::edge(std::int32_t state, std::size_t klass) {
  return next_[static_cast<std::size_t>(state) * classes_ + klass];
}

// The automaton's step for one more character of the key (of class `klass`) after the state
// `last` that stands for the whole key read so far; returns the state for the longer key.
std::int32_t KeySearch::extend(std::int32_t last, std::size_t klass) {
  auto at = [](std::int32_t state) { return static_cast<std::size_t>(state); };
  std::int32_t current = add_state(length_[at(last)] + 1, 0);
  std::int32_t p = last;
  while (p != -1 && edge(p, klass) == -1) {
    edge(p, klass) = current;
    p = link_[at(p)];
  }
  if (p == -1) return current;
  std::int32_t q = edge(p, klass);
  if (length_[at(p)] + 1 == length_[at(q)]) {
    link_[at(current)] = q;
    return current;
  }
  std::int32_t clone = add_state(length_[at(p)] + 1, link_[at(q)]);
  std::copy_n(next_.begin() + static_cast<std::ptrdiff_t>(at(q) * classes_), classes_,
              next_.begin() + static_cast<std::ptrdiff_t>(at(clone) * classes_));
  while (p != -1 && edge(p, klass) == q) {
    edge(p, klass) = clone;
    p = link_[at(p)];
  }
  link_[at(q)] = clone;
  link_[at(current)] = clone;
  return current;
}

void KeySearch::find(std::string_view text, std::vector<Span>& spans) const {
  find_runs(text, spans);
  find_masked_forms(text, spans);
}

void KeySearch::find_runs(std::string_view text, std::vector<Span>& spans) const {
  if (fragment_at_least_ < 2) return find_runs_in(text, 0, text.size(), spans);
  std::size_t stretch = 0;
  for (std::size_t i = 1; i <= text.size(); ++i) {
    if (i < text.size() && is_key_pair(text[i - 1], text[i])) continue;
    if (i - stretch >= fragment_at_least_) find_runs_in(text, stretch, i, spans);
    stretch = i;
  }
}

void KeySearch::find_runs_in(std::string_view text, std::size_t begin, std::size_t end,
                             std::vector<Span>& spans) const {
  std::int32_t state = 0;
  std::size_t matched = 0;
  std::size_t first = spans.size();
  for (std::size_t i = begin; i < end; ++i) {
    std::size_t klass = char_class_[static_cast<unsigned char>(text[i])];
    if (klass == 0) {
      state = 0;
      matched = 0;
      continue;
    }
    --klass;
    while (state != 0 && next_[static_cast<std::size_t>(state) * classes_ + klass] < 0) {
      state = link_[static_cast<std::size_t>(state)];
      matched = length_[static_cast<std::size_t>(state)];
    }
    // Every character of the key leads on from the start state.
    state = next_[static_cast<std::size_t>(state) * classes_ + klass];
    ++matched;
    if (matched < fragment_at_least_) continue;
    // The longest run ending here never begins before the one ending just before it.
    Span span{i + 1 - matched, i + 1};
    if (spans.size() > first && span.begin < spans.back().end)
      spans.back().end = span.end;
    else
      spans.push_back(span);
  }
}

// How many characters beyond the public prefix a shown start and end of the key show.
std::size_t KeySearch::secret_shown(std::size_t start, std::size_t end) const {
  const std::size_t secret = key_.size() - public_prefix_;
  return (start > public_prefix_ ? start - public_prefix_ : 0) + std::min(end, secret);
}

// At each mask run: the longest start of the key just before it and the longest end of the key
// just after it.
void KeySearch::find_masked_forms(std::string_view text, std::vector<Span>& spans) const {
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
    if (at > stepped + key_.size()) {
      stepped = at - key_.size();
      matched = 0;
    }
    for (; stepped < at; ++stepped) matched = step(key_, key_borders_, matched, fold(text[stepped]));
    runs.push_back({at, at + run, matched});
    at = next_mark(at + run);
  }
  // Back to front: the longest end of the key that begins at each run's end.
  matched = 0;
  std::size_t at = text.size();
  for (auto run = runs.rbegin(); run != runs.rend(); ++run) {
    // Only the key's length of text after a run can show its end.
    if (std::size_t window = std::min(text.size(), run->end + key_.size()); window < at) {
      at = window;
      matched = 0;
    }
    for (; at > run->end; --at) matched = step(reversed_, reversed_borders_, matched, fold(text[at - 1]));
    if (secret_shown(run->start_shown, matched) >= kShownAtLeast)
      spans.push_back({run->begin - run->start_shown, run->end + matched});
  }
}

} // namespace realtime
