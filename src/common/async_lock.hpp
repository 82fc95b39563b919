#pragma once
// A one-permit lock for coroutines, granted in FIFO order. The guard gives the permit back on
// every path: when it goes out of scope, when its task is destroyed mid-hold, and a waiter that
// is cancelled or destroyed while queued neither keeps the permit nor blocks those behind it.
// Never hold a std::mutex across the co_await of acquire().
#include "common/runtime.hpp"

#include <cstddef>
#include <memory>
#include <optional>

namespace common {

class AsyncLock {
  struct State;

public:
  class Guard {
  public:
    Guard() = default; // holds nothing
    Guard(Guard&& other) noexcept : state_(std::move(other.state_)) {}
    Guard& operator=(Guard&& other) noexcept;
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() { unlock(); }

    // Gives the permit back early; the guard is empty afterwards.
    void unlock();
    bool owns_lock() const { return state_ != nullptr; }

  private:
    friend class AsyncLock;
    explicit Guard(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
  };

  AsyncLock();
  AsyncLock(const AsyncLock&) = delete;
  AsyncLock& operator=(const AsyncLock&) = delete;

  // Waits for the permit behind earlier callers. Cancellation-safe: a cancelled wait holds nothing.
  Awaitable<Guard> acquire();
  // The permit if it is free now and nobody waits for it.
  std::optional<Guard> try_acquire();
  bool is_locked() const;
  // Callers queued behind the holder (for tests and diagnostics).
  std::size_t waiting() const;

private:
  struct Ticket;
  std::shared_ptr<State> state_;
};

using AsyncLockGuard = AsyncLock::Guard;

} // namespace common
