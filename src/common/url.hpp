#pragma once
// URLs as the WHATWG URL Standard parses, normalises, resolves and writes them, for the schemes
// this application meets: the special schemes http, https, ws, wss and ftp, and non-special
// ones such as its own deep-link scheme. Also the application/x-www-form-urlencoded
// serializer and parser of query pairs.
//
// Input is UTF-8; text that is not UTF-8 does not parse. "file:" URLs are not supported.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace common {

struct Url {
  std::string scheme;                // lower case, without ":"
  std::string username;              // percent-encoded
  std::string password;              // percent-encoded
  std::optional<std::string> host;   // serialised: domain, IPv4, "[IPv6]", opaque or empty
  std::optional<std::uint16_t> port; // absent when not written or equal to the default
  // A hierarchical path is a list of segments; an opaque path (as in "mailto:x") is one text.
  std::vector<std::string> path;
  std::optional<std::string> opaque_path;
  std::optional<std::string> query;    // without "?"; present-but-empty for a final "?"
  std::optional<std::string> fragment; // without "#"; present-but-empty for a final "#"

  bool is_special() const;
  bool has_opaque_path() const { return opaque_path.has_value(); }
  bool has_credentials() const { return !username.empty() || !password.empty(); }

  // The serialisation ("href"), optionally without the fragment.
  std::string href(bool exclude_fragment = false) const;
  // "/a/b" for a hierarchical path, the text itself for an opaque one.
  std::string pathname() const;
  // The ASCII serialisation of the origin: "https://host[:port]", or "null" for the
  // schemes whose origin is opaque.
  std::string origin() const;

  friend bool operator==(const Url&, const Url&) = default;
};

// Parses `input`, against `base` when given. Leading and trailing C0 controls and spaces are
// stripped and tabs and newlines removed first, as the standard asks.
std::optional<Url> parse_url(std::string_view input, const Url* base = nullptr);

using FormPairs = std::vector<std::pair<std::string, std::string>>;

// "a=b&c=d", with the form percent-encode set and spaces written as "+".
std::string form_urlencode(const FormPairs& pairs);
// Splits on "&", then at the first "=", turns "+" into a space and percent-decodes; bytes that
// are not UTF-8 become U+FFFD. Empty pieces are skipped.
FormPairs form_urldecode(std::string_view query);

// Percent-decodes every valid "%XX"; the rest is copied.
std::string percent_decode(std::string_view text);

} // namespace common
