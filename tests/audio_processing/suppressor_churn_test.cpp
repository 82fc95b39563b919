// Start/stop churn of captures: each capture thread makes a suppressor, runs it and drops it.
// Resident memory must come back to near where it started; the figures are printed.
#include "audio_processing/rnnoise_suppressor.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

namespace {

using audio_processing::RnnoiseSuppressor;

constexpr std::size_t N = RnnoiseSuppressor::frame_length;

long resident_kib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmRSS:"))
      return std::stol(line.substr(6));
  return -1;
}

// One capture's suppressor on a thread of its own, as each capture worker has.
void one_lifetime() {
  std::thread([] {
    auto suppressor = RnnoiseSuppressor::create();
    ASSERT_TRUE(suppressor) << suppressor.error();
    std::array<float, N> input{}, output{};
    for (std::size_t i = 0; i < N; ++i)
      input[i] = static_cast<float>((i * 7919) % 2000) - 1000.0f;
    for (int frame = 0; frame < 50; ++frame)
      (*suppressor)->process(output, input);
  }).join();
}

TEST(SuppressorChurn, ResidentMemoryReturnsAfterManyCaptureLifetimes) {
  one_lifetime(); // the first instance loads what stays for the process
  const long before = resident_kib();
  constexpr int lifetimes = 64;
  for (int i = 0; i < lifetimes; ++i)
    one_lifetime();
  const long after = resident_kib();
  std::printf("resident memory: %ld KiB before, %ld KiB after %d capture lifetimes (%+ld KiB)\n", before,
              after, lifetimes, after - before);
  ASSERT_GT(before, 0);
  // Each lifetime used to leave its 16 MiB module memory behind.
  EXPECT_LT(after - before, 8 * 1024);
}

} // namespace
