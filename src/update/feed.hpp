#pragma once
// The update feed: one JSON document naming the newest release and, per platform, where its
// package is and its minisign signature (the standard Base64 of the whole .minisig file):
//   {"version":"0.2.0","notes":"…","pub_date":"…",
//    "platforms":{"linux-x86_64":{"url":"https://…","signature":"…"}}}
// Unknown keys are ignored.
#include "update/minisign.hpp"
#include "update/version.hpp"

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace update {

inline constexpr std::string_view kPlatform = "linux-x86_64";

struct FeedRelease {
  std::string version_text;
  Version version;
  std::optional<std::string> notes;
  std::string url; // https, normalised
  Signature signature;
};

std::expected<FeedRelease, std::string> read_feed(std::string_view json_text);

} // namespace update
