#pragma once
// Keeps the API key in use out of everything the provider sends: providers quote it in their
// errors ("Incorrect API key provided: sk-…"), whole or with its middle starred out.
#include "realtime/provider_stream.hpp"

#include <string>
#include <string_view>

namespace realtime {

inline constexpr std::string_view kKeyMaskText = "[API key hidden]";

class KeyMask {
public:
  KeyMask() = default; // masks nothing
  explicit KeyMask(std::string_view key);

  // `text` with every occurrence of the key replaced by kKeyMaskText, and every masked form of
  // it too: a run of '*', of three or more '.' or of '…', between a start of the key and an end
  // of it that show at least four of its characters together ("sk-abc1****wxyz", "sk-…wxyz").
  std::string apply(std::string_view text) const;

  // Masks every string of a Text or Binary frame's JSON event, and leaves the frame as it came
  // when it can hold no form of the key (or is not JSON: the reader refuses it anyway).
  void apply(ProviderFrame& frame) const;

private:
  bool may_hold_key(std::string_view data) const;
  std::string mask_forms(std::string_view text) const;

  std::string key_;
  std::string escaped_key_; // as a JSON string writes it, when that differs
  std::string alphabet_;    // the characters the key is made of
};

} // namespace realtime
