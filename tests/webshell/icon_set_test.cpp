// The icon set's ICNS file, made at build time, holds the set's PNG images as its entries.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace {

std::vector<unsigned char> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::uint32_t u32_at(const std::vector<unsigned char>& bytes, std::size_t at) {
  return std::uint32_t(bytes[at]) << 24 | std::uint32_t(bytes[at + 1]) << 16 | std::uint32_t(bytes[at + 2]) << 8 |
         std::uint32_t(bytes[at + 3]);
}

TEST(IconSet, TheIcnsFileHoldsTheSetsImages) {
  const auto icns = read_file(std::string(KT_BINARY_DIR) + "/manifest/icons/icon.icns");
  ASSERT_GE(icns.size(), 8u);
  EXPECT_EQ(std::string(icns.begin(), icns.begin() + 4), "icns");
  EXPECT_EQ(u32_at(icns, 4), icns.size());

  std::map<std::string, std::vector<unsigned char>> entries;
  for (std::size_t at = 8; at < icns.size();) {
    ASSERT_LE(at + 8, icns.size());
    const std::uint32_t length = u32_at(icns, at + 4);
    ASSERT_GE(length, 8u);
    ASSERT_LE(at + length, icns.size());
    entries[std::string(icns.begin() + at, icns.begin() + at + 4)] =
        std::vector<unsigned char>(icns.begin() + at + 8, icns.begin() + at + length);
    at += length;
  }
  const std::string icons = std::string(KT_SOURCE_DIR) + "/manifest/icons/";
  const std::map<std::string, std::string> expected = {
      {"ic11", "32x32.png"}, {"ic07", "128x128.png"}, {"ic08", "128x128@2x.png"}};
  ASSERT_EQ(entries.size(), expected.size());
  for (const auto& [type, file] : expected)
    EXPECT_EQ(entries[type], read_file(icons + file)) << type;
}

} // namespace
