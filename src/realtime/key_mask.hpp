#pragma once
// Keeps the API key in use out of everything the provider sends: providers quote it in their
// errors ("Incorrect API key provided: sk-…"), whole, with its middle starred out, cut short,
// in another letter case or encoded once more inside a string.
#include "realtime/provider_stream.hpp"

#include <memory>
#include <string>
#include <string_view>

namespace realtime {

inline constexpr std::string_view kKeyMaskText = "[API key hidden]";

class KeyMask {
public:
  KeyMask() = default; // masks nothing
  explicit KeyMask(std::string_view key);

  // Masks every string of a Text or Binary frame's JSON, names and values, as it decodes, and
  // rewrites only the strings that change. Past the point where a frame stops being JSON
  // nothing is looked at: the reader refuses such a frame without quoting it.
  //
  // In each string, every form of the key becomes kKeyMaskText, in any letter case, as it is or
  // with some of its characters percent-encoded ("%2D") or written as "\u002d":
  // - the key, and any run of ten or more of its characters in a row;
  // - a masked form: a run of '*', of three or more '.' or of '…', between a start of the key
  //   and an end of it that show at least four of its characters beyond the prefix that every
  //   key of its kind has ("sk-proj-abc1****", "sk-…wxyz", "****wxyz").
  // The rest passes as it came: the prefix alone ("sk-proj-…"), and the last characters alone
  // ("ending in wxyz"), as providers show them.
  void apply(ProviderFrame& frame) const;

  // `text` as it continues `before`, the raw text just ahead of it: every form of the key found
  // in both together is hidden where it lies in `text`.
  struct Continued {
    std::string text;
    bool continues_hidden = false; // a hidden part begins in `before` and goes on into `text`
    bool ends_hidden = false;      // `text` ends inside a hidden part
  };
  Continued apply_after(std::string_view before, std::string_view text) const;

  // The longest raw text that apply_after needs ahead of a text: as long as the key.
  std::size_t context_size() const;

private:
  struct Tables; // the key's search tables, shared by copies
  std::shared_ptr<const Tables> tables_;
};

// One transcript text as the window joins it, delta after delta. Each delta is masked together
// with the raw end of the text so far, so a run of the key that deltas split is hidden from where
// it reaches ten characters: at most nine of its characters show, and no delta waits for the next.
class JoinedTextMask {
public:
  explicit JoinedTextMask(KeyMask mask) : mask_(std::move(mask)) {}

  // The delta as the window may append it to what it shows.
  std::string append(std::string_view delta);
  // A completion's text, which takes the place of the deltas; "" leaves them as they are.
  std::string replace(std::string_view text);

private:
  void remember(std::string_view raw);

  KeyMask mask_;
  std::string tail_;         // the raw text's end, as long as the mask needs
  bool ends_hidden_ = false; // what the window shows ends with the mask's text
};

} // namespace realtime
