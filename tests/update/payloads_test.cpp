/*
 * Checks the numbers and the JSON that update progress and update snapshots carry. A table of byte
 * counts goes through chunk_progress, whose percentage has to cope with missing, zero, exceeded
 * and very large totals. The JSON tests compare whole strings, so key order and escaping count as
 * well.
 */
#include "update/payloads.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace update {
namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

struct ProgressRow {
  std::uint64_t downloaded;
  std::optional<std::uint64_t> total;
  UpdateProgress expected;
  const char* covers;
};

// The percentage is downloaded * 100 / total in whole numbers: 999 of 1000 gives 99. For kMax of
// kMax the product sticks at kMax, and dividing that by kMax gives 1.
TEST(Progress, ChunkArithmetic) {
  const ProgressRow rows[] = {
      {4096, std::nullopt, {4096, std::nullopt, std::nullopt}, "no total: no percentage"},
      {4096, 0, {4096, 0, std::nullopt}, "a total of 0 stays 0, with no percentage"},
      {1, 1'000'000, {1, 1'000'000, 0}, "the first chunk of a large package rounds down to 0"},
      {999, 1000, {999, 1000, 99}, "the remainder is dropped"},
      {1000, 1000, {1000, 1000, 100}, "the whole announced length"},
      {5000, 1000, {5000, 1000, 100}, "bytes past the total hold at 100"},
      {kMax, kMax, {kMax, kMax, 1}, "the product saturates before the division"},
      {kMax / 100 + 1, kMax / 100, {kMax / 100 + 1, kMax / 100, 100}, "saturated product, capped at 100"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.covers);
    EXPECT_EQ(chunk_progress(row.downloaded, row.total), row.expected);
  }
}

TEST(Progress, SaturatingAdd) {
  EXPECT_EQ(saturating_add(1, 2), 3u);
  EXPECT_EQ(saturating_add(kMax - 1, 1), kMax);
  // Plain unsigned addition would wrap to 3 here.
  EXPECT_EQ(saturating_add(kMax - 1, 5), kMax);
  EXPECT_EQ(saturating_add(kMax, kMax), kMax);
}

TEST(Progress, FinalEventHasNoTotalAndFullPercent) {
  // The percentage is 100 although the total is absent, a pair that chunk_progress does not give:
  // without a total it reports no percentage.
  EXPECT_EQ(final_progress(77), (UpdateProgress{77, std::nullopt, 100}));
  EXPECT_EQ(to_json(final_progress(77)), R"({"downloadedBytes":77,"totalBytes":null,"percent":100})");
}

// Absent values are written as null, not left out.
TEST(Payloads, WriteEveryKeyInOrder) {
  EXPECT_EQ(to_json(UpdateProgress{5, 0, std::nullopt}), R"({"downloadedBytes":5,"totalBytes":0,"percent":null})");
  EXPECT_EQ(to_json(UpdateSnapshot{false, "0.1.5", std::nullopt, std::nullopt}),
            R"({"available":false,"currentVersion":"0.1.5","version":null,"notes":null})");
  EXPECT_EQ(to_json(UpdateSnapshot{true, "0.1.5", "0.2.0", std::nullopt}),
            R"({"available":true,"currentVersion":"0.1.5","version":"0.2.0","notes":null})");
  EXPECT_EQ(to_json(UpdateSnapshot{true, "0.1.5", "0.2.0", "Faster \"start\""}),
            R"({"available":true,"currentVersion":"0.1.5","version":"0.2.0","notes":"Faster \"start\""})");
}

} // namespace
} // namespace update
