#pragma once
// Where a text holds a form of one key, in any letter case: runs of its characters, and masked
// forms (a mask between a start and an end of it). One pass over the text with tables built once
// per key; the key mask runs it over each text and each decoding of it.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace realtime {

// A part of a text, [begin, end).
struct Span {
  std::size_t begin;
  std::size_t end;
};

class KeySearch {
public:
  // A run of fewer characters of the key in a row is just text (a shorter key: the whole key).
  static constexpr std::size_t kFragmentAtLeast = 10;
  // Fewer characters of the key beyond its public prefix around a mask reveal nothing.
  static constexpr std::size_t kShownAtLeast = 4;

  static KeySearch build(std::string_view key);

  // Appends where `text` holds a form of the key, in no particular order:
  // - runs of kFragmentAtLeast or more of its characters in a row (the whole key among them);
  // - a run of '*', of three or more '.' or of '…' with the longest start of the key just
  //   before it and the longest end just after it, when they show kShownAtLeast characters of
  //   the key beyond its public prefix ("sk-proj-…" is how one writes of any project key).
  void find(std::string_view text, std::vector<Span>& spans) const;

  std::size_t key_size() const { return key_.size(); }

private:
  KeySearch() = default;
  void add_class(char c);
  void add_pairs();
  std::int32_t add_state(std::uint32_t length, std::int32_t suffix);
  std::int32_t& edge(std::int32_t state, std::size_t klass);
  std::int32_t extend(std::int32_t last, std::size_t klass);
  bool is_key_pair(char a, char b) const {
    auto pair = static_cast<std::size_t>(static_cast<unsigned char>(a)) << 8 | static_cast<unsigned char>(b);
    return (pairs_[pair / 64] >> (pair % 64) & 1) != 0;
  }
  void find_runs(std::string_view text, std::vector<Span>& spans) const;
  void find_runs_in(std::string_view text, std::size_t begin, std::size_t end, std::vector<Span>& spans) const;
  void find_masked_forms(std::string_view text, std::vector<Span>& spans) const;
  std::size_t secret_shown(std::size_t start, std::size_t end) const;

  std::string key_;      // lower case
  std::string reversed_; // `key_` back to front
  std::vector<std::uint32_t> key_borders_;
  std::vector<std::uint32_t> reversed_borders_;
  std::size_t fragment_at_least_ = kFragmentAtLeast;
  std::size_t public_prefix_ = 0; // what every key of its kind begins with

  // A suffix automaton of the key over the classes of its characters (0: not in the key): from
  // any state, a character either extends the substring of the key read so far or there is
  // none, so the longest run of the key ending at each byte of a text comes in one pass.
  std::array<std::uint16_t, 256> char_class_{};
  std::size_t classes_ = 0;
  std::vector<std::int32_t> next_; // state * classes + class - 1; -1: none
  std::vector<std::int32_t> link_;
  std::vector<std::uint32_t> length_;
  // Every two characters that follow each other in the key, in any case: a run of the key lies
  // within a stretch of text made only of such pairs, and most text has none long enough.
  std::array<std::uint64_t, 65536 / 64> pairs_{};
};

} // namespace realtime
