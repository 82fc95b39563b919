#pragma once
// The monotonic clock of sign-in attempts, behind an interface so tests can move time.
#include <chrono>

namespace auth {

class Clock {
public:
  virtual ~Clock() = default;
  virtual std::chrono::steady_clock::time_point now() const = 0;
};

class SteadyClock final : public Clock {
public:
  std::chrono::steady_clock::time_point now() const override { return std::chrono::steady_clock::now(); }
};

} // namespace auth
