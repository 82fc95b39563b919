/*
 * Pins how version strings are read and ranked under semantic versioning. Ordered pairs, build
 * metadata, malformed texts and one full version all go through parse_version, whose result tests
 * false for a text it refuses.
 */
#include "update/version.hpp"

#include <gtest/gtest.h>

namespace update {
namespace {

struct OrderRow {
  const char* lower;
  const char* higher;
  const char* covers;
};

TEST(Version, OrdersAsSemanticVersions) {
  const OrderRow rows[] = {
      {"0.1.9", "0.1.10", "numeric, not textual, patch"},
      {"0.9.0", "0.10.0", "numeric minor"},
      {"1.9.9", "2.0.0", "major first"},
      {"1.0.0-alpha", "1.0.0", "a pre-release is below its release"},
      {"1.0.0-alpha", "1.0.0-alpha.1", "more identifiers rank higher"},
      {"1.0.0-alpha.1", "1.0.0-alpha.beta", "numeric identifiers below alphanumeric ones"},
      {"1.0.0-beta.2", "1.0.0-beta.11", "numeric identifiers by value"},
      {"1.0.0-rc.1", "1.0.1-alpha", "the core decides before the pre-release"},
      {"1.0.0-Z", "1.0.0-a", "alphanumeric identifiers in ASCII order"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.covers);
    auto lower = parse_version(row.lower);
    auto higher = parse_version(row.higher);
    EXPECT_TRUE(lower && higher);
    // Both results must hold a value before they are dereferenced; continue lets the remaining
    // rows run.
    if (!lower || !higher) continue;
    EXPECT_LT(*lower, *higher);
    EXPECT_GT(*higher, *lower);
    EXPECT_NE(*lower, *higher);
  }
}

TEST(Version, BuildMetadataTakesNoPartInTheOrder) {
  EXPECT_EQ(*parse_version("1.2.3+build.5"), *parse_version("1.2.3"));
  EXPECT_EQ(*parse_version("1.2.3-rc.1+a"), *parse_version("1.2.3-rc.1+b"));
}

// Leading zeros, empty identifiers, stray characters and surrounding spaces are refused, not
// repaired. The last row's major number, twenty nines, is above the 64-bit maximum of
// 18446744073709551615.
TEST(Version, RefusesWhatIsNotASemanticVersion) {
  const char* rows[] = {"", "1", "1.2", "1.2.3.4", "v1.2.3", "01.2.3", "1.02.3", "1.2.03", "1.2.3-",
                        "1.2.3-01", "1.2.3-a..b", "1.2.3+", "1.2.3+a_b", " 1.2.3", "1.2.3 ", "-1.2.3",
                        "1.2.x", "99999999999999999999.0.0"};
  for (const char* text : rows) EXPECT_FALSE(parse_version(text)) << '"' << text << '"';
}

TEST(Version, ReadsTheParts) {
  const auto version = parse_version("10.20.30-rc.1+linux");
  ASSERT_TRUE(version);
  EXPECT_EQ(version->major, 10u);
  EXPECT_EQ(version->minor, 20u);
  EXPECT_EQ(version->patch, 30u);
  // Identifiers stay text, so the numeric one is "1", and the build part after the plus sign is
  // not among them.
  EXPECT_EQ(version->prerelease, (std::vector<std::string>{"rc", "1"}));
}

} // namespace
} // namespace update
