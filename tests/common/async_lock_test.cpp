/*
 * Checks a lock for coroutines whose single permit travels in a guard object and is given back by
 * unlock or by the guard's destruction. Waiters are served in the order they came. The harder
 * cases are holders and waiters that vanish while suspended, through a time-out or the end of
 * their io_context: the permit must neither be lost nor go to someone who has left.
 */
#include "common/async_lock.hpp"

#include "common/queue.hpp"
#include "common/timeout.hpp"
#include "test_support/runtime.hpp"

#include <boost/asio/io_context.hpp>

#include <mutex>
#include <vector>

namespace {

using namespace std::chrono_literals;
using common::Awaitable;

TEST(AsyncLock, WaitersGetThePermitInArrivalOrder) {
  common::Runtime runtime{4};
  common::AsyncLock lock;
  // Holding the permit from outside makes all five waiters queue before the first of them can run.
  auto first = lock.try_acquire();
  ASSERT_TRUE(first);

  std::mutex order_mutex;
  std::vector<int> order;
  std::vector<std::future<void>> waiters;
  auto take_turn = [&](int id) -> Awaitable<void> {
    // The guard lives to the end of the coroutine, so the next waiter cannot get the permit before
    // this id has been recorded.
    auto guard = co_await lock.acquire();
    std::lock_guard g(order_mutex);
    order.push_back(id);
  };
  for (int id = 0; id < 5; ++id) {
    waiters.push_back(test_support::start(runtime.executor(), take_turn(id)));
    // Each waiter is queued before the next one starts.
    ASSERT_TRUE(test_support::eventually([&] { return lock.waiting() == std::size_t(id + 1); }));
  }
  first.reset();
  for (auto& w : waiters)
    test_support::finish(std::move(w));

  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_FALSE(lock.is_locked());
}

TEST(AsyncLock, TryAcquireFailsWhileHeld) {
  common::AsyncLock lock;
  auto guard = lock.try_acquire();
  ASSERT_TRUE(guard);
  EXPECT_FALSE(lock.try_acquire());
  // The guard object still exists after this; unlock alone must free the permit.
  guard->unlock();
  EXPECT_TRUE(lock.try_acquire());
}

TEST(AsyncLock, HolderDestroyedWithItsIoContextReleasesThePermit) {
  // The lock is declared outside the inner block because the guard is released while doomed is
  // being destroyed, and the lock must still exist then.
  common::AsyncLock lock;
  auto [never_tx, never_rx] = common::make_queue<int>(1);
  std::atomic<bool> holding{false};
  {
    boost::asio::io_context doomed;
    auto hold_forever = [&]() -> Awaitable<void> {
      auto guard = co_await lock.acquire();
      holding = true;
      co_await never_rx.async_receive(); // never completes
    };
    common::spawn(doomed.get_executor(), hold_forever());
    // Runs the coroutine on this thread; it takes the lock and suspends in the receive well before
    // the 50 ms are over.
    doomed.run_for(50ms);
    ASSERT_TRUE(holding);
    ASSERT_TRUE(lock.is_locked());
  } // the suspended holder is destroyed here

  EXPECT_FALSE(lock.is_locked());
  EXPECT_TRUE(lock.try_acquire());
}

TEST(AsyncLock, QueuedWaiterThatGoesAwayNeitherKeepsNorBlocksThePermit) {
  common::Runtime runtime{2};
  common::AsyncLock lock;
  auto holder = lock.try_acquire();

  // One waiter gives up by time-out, one is destroyed with its io_context, both while queued.
  EXPECT_FALSE(test_support::run(runtime.executor(), common::with_timeout(lock.acquire(), 20ms)));
  {
    boost::asio::io_context doomed;
    auto wait_for_lock = [&]() -> Awaitable<void> { auto guard = co_await lock.acquire(); };
    common::spawn(doomed.get_executor(), wait_for_lock());
    doomed.run_for(20ms);
  }

  auto later = test_support::start(runtime.executor(), lock.acquire());
  // A count of exactly 1 shows that the two waiters that went away have also left the queue.
  // Releasing the holder before this point could let the last waiter skip queueing altogether.
  ASSERT_TRUE(test_support::eventually([&] { return lock.waiting() == 1; }));
  holder.reset();
  auto guard = test_support::finish(std::move(later));
  EXPECT_TRUE(guard.owns_lock());
  guard.unlock();
  EXPECT_FALSE(lock.is_locked());
}

} // namespace
