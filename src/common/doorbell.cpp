/*
 * Keeps at most one pending ring under a mutex and parks the waiting coroutine until a ring
 * arrives, which it then consumes.
 */
#include "common/doorbell.hpp"

#include "common/runtime_waiter.hpp"

#include <utility>

namespace common {

void Doorbell::ring() {
  std::vector<std::shared_ptr<detail::Waiter>> waiters;
  {
    std::lock_guard lock(mutex_);
    rung_ = true;
    waiters.swap(waiters_);
  }
  // Every waiter looks again; one of them takes the ring.
  for (auto& waiter : waiters)
    waiter->notify();
}

bool Doorbell::try_consume() {
  std::lock_guard lock(mutex_);
  return std::exchange(rung_, false);
}

Awaitable<void> Doorbell::wait() {
  while (!try_consume()) {
    co_await detail::park([this](std::shared_ptr<detail::Waiter> waiter) {
      std::unique_lock lock(mutex_);
      // A ring that came after the failed try_consume found no waiter listed, so rung_ is checked
      // again under the lock.
      if (rung_) {
        lock.unlock();
        waiter->notify();
        return;
      }
      std::erase_if(waiters_, [](const auto& w) { return !w->parked(); });
      waiters_.push_back(std::move(waiter));
    });
  }
}

} // namespace common
