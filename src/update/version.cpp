/*
 * Parses semantic versions and orders them. The parser rejects empty identifiers and leading
 * zeros, and the comparison relies on that when it ranks numeric identifiers by length.
 */
#include "update/version.hpp"

#include <algorithm>
#include <charconv>

namespace update {
namespace {

bool is_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

std::vector<std::string_view> split(std::string_view s, char separator) {
  std::vector<std::string_view> parts;
  // Empty parts are kept, so "1..2" gives "1", "" and "2", and empty input gives one empty part.
  // The callers then reject them through is_identifier or read_number.
  for (;;) {
    const auto at = s.find(separator);
    parts.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return parts;
    s.remove_prefix(at + 1);
  }
}

bool read_number(std::string_view s, std::uint64_t& out) {
  if (!is_digits(s) || (s.size() > 1 && s[0] == '0')) return false;
  const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), out);
  // A value past 64 bits makes from_chars report an error, so it is refused rather than wrapped.
  return error == std::errc() && end == s.data() + s.size();
}

// Numeric identifiers sort below alphanumeric ones, and by value among themselves.
std::strong_ordering compare_identifier(std::string_view a, std::string_view b) {
  // Comparing digits as text avoids a conversion, so numeric identifiers of any length can be
  // ordered: "9" is below "10" by length, "10" below "12" by its characters.
  const bool a_numeric = is_digits(a);
  const bool b_numeric = is_digits(b);
  if (a_numeric && b_numeric) {
    if (a.size() != b.size()) return a.size() <=> b.size(); // no leading zeros, so longer is larger
    return a.compare(b) <=> 0;
  }
  if (a_numeric != b_numeric) return a_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

} // namespace

std::strong_ordering operator<=>(const Version& a, const Version& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // A release is above every pre-release of the same core.
  if (a.prerelease.empty() != b.prerelease.empty())
    return a.prerelease.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  const std::size_t common = std::min(a.prerelease.size(), b.prerelease.size());
  for (std::size_t i = 0; i < common; ++i)
    if (auto c = compare_identifier(a.prerelease[i], b.prerelease[i]); c != 0) return c;
  // All shared identifiers are equal here, so the longer list is higher: 1.0.0-rc is below
  // 1.0.0-rc.1.
  return a.prerelease.size() <=> b.prerelease.size();
}

std::expected<Version, std::string> parse_version(std::string_view text) {
  const std::string invalid = "not a semantic version: \"" + std::string(text) + "\"";
  std::string_view rest = text;
  // Build metadata is cut off first because it may contain '-': in "1.2.3+a-b" the hyphen must not
  // start a pre-release. It is checked, then dropped, so versions differing only in metadata
  // compare equal.
  if (const auto plus = rest.find('+'); plus != std::string_view::npos) {
    for (std::string_view part : split(rest.substr(plus + 1), '.'))
      if (!is_identifier(part)) return std::unexpected(invalid);
    rest = rest.substr(0, plus);
  }
  Version version;
  // Only the first hyphen separates: "1.2.3-rc-1.4" has the identifiers "rc-1" and "4". A bare
  // "1.2.3-" leaves one empty identifier and is refused.
  if (const auto dash = rest.find('-'); dash != std::string_view::npos) {
    for (std::string_view part : split(rest.substr(dash + 1), '.')) {
      if (!is_identifier(part) || (is_digits(part) && part.size() > 1 && part[0] == '0'))
        return std::unexpected(invalid);
      version.prerelease.emplace_back(part);
    }
    rest = rest.substr(0, dash);
  }
  const auto core = split(rest, '.');
  if (core.size() != 3 || !read_number(core[0], version.major) || !read_number(core[1], version.minor) ||
      !read_number(core[2], version.patch))
    return std::unexpected(invalid);
  return version;
}

} // namespace update
