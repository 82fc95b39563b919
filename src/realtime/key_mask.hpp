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

  // `text` with every form of the key replaced by kKeyMaskText, in any letter case, as it is
  // or with some of its characters percent-encoded ("%2D") or written as "\u002d":
  // - the key, and any run of ten or more of its characters in a row;
  // - a masked form: a run of '*', of three or more '.' or of '…', between a start of the key
  //   and an end of it that show at least four of its characters together ("sk-abc1****wxyz",
  //   "sk-…wxyz", "****wxyz").
  // Its last characters alone ("ending in wxyz") stay, as providers show them.
  std::string apply(std::string_view text) const;

  // Masks every string of a Text or Binary frame's JSON, names and values, as it decodes, and
  // rewrites only the strings that change. Past the point where a frame stops being JSON
  // nothing is looked at: the reader refuses such a frame without quoting it.
  void apply(ProviderFrame& frame) const;

private:
  struct Tables; // the key in lower case and its search tables, shared by copies
  std::shared_ptr<const Tables> tables_;
};

} // namespace realtime
