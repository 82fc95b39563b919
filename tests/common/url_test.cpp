#include "common/url.hpp"

#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace common {
namespace {

// The golden table is written by fixtures/url_golden.mjs from Node's WHATWG implementation.
nlohmann::json golden() {
  std::ifstream file(std::string(KT_SOURCE_DIR) + "/tests/common/fixtures/url_golden.json");
  return nlohmann::json::parse(file);
}

std::string host_with_port(const Url& url) {
  std::string out = url.host.value_or("");
  if (url.port) out += ":" + std::to_string(*url.port);
  return out;
}

// Hosts where libidn2's IDNA2008 rules are stricter than UTS 46: refused here, accepted by the
// standard. None of them can be an account host.
bool known_stricter(std::string_view input) {
  if (!input.starts_with("https:")) return false;
  static constexpr std::string_view hosts[] = {"\u0660.com", "\U0001F4A9.com", "-\u00fc-.de"};
  for (auto host : hosts)
    if (input.find(host) != std::string_view::npos) return true;
  return false;
}

TEST(Url, MatchesTheGoldenTable) {
  const auto table = golden();
  ASSERT_GT(table["parse"].size(), 300u);
  for (const auto& row : table["parse"]) {
    const std::string input = row["input"];
    std::optional<Url> base;
    if (row.contains("base")) {
      base = parse_url(row["base"].get<std::string>());
      EXPECT_TRUE(base) << row["base"];
      if (!base) continue;
    }
    const auto url = parse_url(input, base ? &*base : nullptr);
    const std::string label = row.dump();
    if (row["href"].is_null()) {
      EXPECT_FALSE(url) << label << " parsed as " << url->href();
      continue;
    }
    if (known_stricter(input)) {
      EXPECT_FALSE(url) << label;
      continue;
    }
    EXPECT_TRUE(url) << label;
    if (!url) continue;
    EXPECT_EQ(url->href(), row["href"]) << label;
    EXPECT_EQ(host_with_port(*url), row["host"]) << label;
    EXPECT_EQ(url->pathname(), row["pathname"]) << label;
    EXPECT_EQ(url->origin(), row["origin"]) << label;
    // A serialised URL reads back as itself.
    const auto again = parse_url(url->href());
    EXPECT_TRUE(again) << label;
    if (!again) continue;
    EXPECT_EQ(again->href(), url->href()) << label;
  }
}

TEST(Url, FormEncodingMatchesTheGoldenTable) {
  const auto table = golden();
  for (const auto& row : table["form_encode"]) {
    FormPairs pairs;
    for (const auto& pair : row["pairs"]) pairs.emplace_back(pair[0], pair[1]);
    EXPECT_EQ(form_urlencode(pairs), row["text"]) << row.dump();
  }
  for (const auto& row : table["form_decode"]) {
    FormPairs expected;
    for (const auto& pair : row["pairs"]) expected.emplace_back(pair[0], pair[1]);
    EXPECT_EQ(form_urldecode(row["text"].get<std::string>()), expected) << row.dump();
  }
}

TEST(Url, DoubleDotAtTheRootOfANonSpecialUrlKeepsAnEmptySegment) {
  // As the standard's path state says; Node 20's parser drops the segment here ("x://h").
  EXPECT_EQ(parse_url("x://h/..").value_or(Url{}).href(), "x://h/");
  EXPECT_EQ(parse_url("x://h/a/%2e%2E").value_or(Url{}).href(), "x://h/");
}

TEST(Url, NonAsciiLabelsFollowIdna2008) {
  // libidn2 refuses a non-ASCII label that starts or ends with "-" or holds ASCII symbols,
  // where UTS 46 alone would allow it. ASCII labels are never sent through it.
  EXPECT_FALSE(parse_url("https://\u00fc-.test/"));
  EXPECT_FALSE(parse_url("https://a{\u00fc.test/"));
  EXPECT_EQ(parse_url("https://-a_{.test/").value_or(Url{}).href(), "https://-a_{.test/");
}

TEST(Url, ANulInAHostIsRefusedWhereverItStands) {
  using namespace std::string_literals;
  const std::string inputs[] = {
      "https://evil.example%00%C3%BC/",           // before a non-ASCII letter
      "https://evil.%C3%BC%00example/",           // after it
      "https://%C3%BC%00%C3%BC.example/",         // inside a non-ASCII label
      "https://%00%C3%BC.example/",               // at the start of the label
      "https://xn--tda%00.example/",              // inside a Punycode label
      "https://xn--%00tda.example/",
      "https://a.xn--tda%00/",
      "https://evil.example\0\xC3\xBC/"s,          // raw
      "https://xn--tda\0.example/"s,
      "https://\xC3\xBC\0.example/"s,
      "https://evil.example%00%E3%80%82%C3%BC/",  // before an ideographic full stop
      "wss://evil.example%00%C3%BC:443/",
      "https://user@evil.example%00%C3%BC/",
  };
  for (const auto& input : inputs) {
    const auto url = parse_url(input);
    EXPECT_FALSE(url) << testing::PrintToString(input) << " parsed as " << url->href();
  }
  // The same labels without the NUL are hosts.
  EXPECT_EQ(parse_url("https://evil.example%C3%BC/").value_or(Url{}).host, "evil.xn--example-t2a");
  EXPECT_EQ(parse_url("https://xn--tda.example/").value_or(Url{}).host, "xn--tda.example");
}

TEST(Url, RefusesTextThatIsNotUtf8) {
  EXPECT_FALSE(parse_url("https://h/\xff"));
  EXPECT_FALSE(parse_url("x:\xc3"));
}

TEST(Url, FileUrlsAreNotParsed) { EXPECT_FALSE(parse_url("file:///etc/passwd")); }

} // namespace
} // namespace common
