#pragma once
// The operating system's secure random source, behind an interface so tests can make it fail.
#include <cstdint>
#include <span>

namespace auth {

class RandomSource {
public:
  virtual ~RandomSource() = default;
  // Fills every byte of `out`, or returns false when the source cannot.
  virtual bool fill(std::span<std::uint8_t> out) = 0;
};

// getrandom(2): interrupted calls are repeated and short reads continued.
class SystemRandom final : public RandomSource {
public:
  bool fill(std::span<std::uint8_t> out) override;
};

} // namespace auth
