#pragma once
// Fakes for the edges of the account side: a random source that can be scripted or made to
// fail, and a clock the test moves by hand.
#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <ostream>

#include "auth/api_error.hpp"
#include "auth/clock.hpp"
#include "auth/random_source.hpp"
#include "common/desktop.hpp"

namespace auth::test_support {

// Counts up from `next`, byte by byte; or fails every call.
class FakeRandom final : public RandomSource {
public:
  explicit FakeRandom(bool fails = false) : fails_(fails) {}
  bool fill(std::span<std::uint8_t> out) override {
    if (fails_) return false;
    for (auto& b : out) b = next_++;
    return true;
  }

private:
  bool fails_;
  std::uint8_t next_ = 0;
};

class ManualClock final : public Clock {
public:
  std::chrono::steady_clock::time_point now() const override { return now_; }
  void advance(std::chrono::steady_clock::duration by) { now_ += by; }

private:
  std::chrono::steady_clock::time_point now_ = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
};

// Records every URL it is asked to open; fails on request.
class RecordingOpener final : public common::LinkOpener {
public:
  explicit RecordingOpener(bool fails = false) : fails_(fails) {}
  std::expected<void, std::string> open_url(std::string_view url) override {
    opened.emplace_back(url);
    if (fails_) return std::unexpected(std::string("no browser"));
    return {};
  }
  std::vector<std::string> opened;

private:
  bool fails_;
};

} // namespace auth::test_support

namespace auth {
// Failure messages show the error as the page would receive it.
inline void PrintTo(const ApiError& error, std::ostream* out) { *out << error.into(); }
} // namespace auth
