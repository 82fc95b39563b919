#pragma once
// Semantic versions as the update feed and the package carry them: a numeric core, an optional
// pre-release and build metadata, which takes no part in the order.
#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace update {

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> prerelease; // dot-separated identifiers, empty for a release

  friend std::strong_ordering operator<=>(const Version& a, const Version& b);
  friend bool operator==(const Version& a, const Version& b) { return (a <=> b) == 0; }
};

// Strict: "1.2.3", "1.2.3-rc.1", "1.2.3+build.5"; no leading zeros, no "v" prefix.
std::expected<Version, std::string> parse_version(std::string_view text);

} // namespace update
