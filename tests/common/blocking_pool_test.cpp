/*
 * Checks that blocking work can be awaited from a coroutine: the job runs on a pool thread, and
 * its value or exception comes back on the executor of the awaiting coroutine. The pool must grow
 * when its threads are stuck and shrink when they are idle. A job cannot be interrupted, so the
 * tests also follow results that arrive after the waiter has timed out or been destroyed.
 * Semaphores and latches fix the order of events where a sleep would only make it likely.
 */
#include "common/blocking_pool.hpp"

#include "common/timeout.hpp"
#include "test_support/runtime.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

#include <atomic>
#include <latch>
#include <memory>
#include <semaphore>
#include <vector>

namespace {

using namespace std::chrono_literals;
using common::Awaitable;

class BlockingPoolTest : public ::testing::Test {
protected:
  // Members are destroyed in reverse order, so the runtime goes before the pool that its
  // coroutines use.
  common::BlockingPool pool;
  common::Runtime runtime{2};
};

TEST_F(BlockingPoolTest, ReturnsValuesVoidAndMoveOnlyResults) {
  EXPECT_EQ(test_support::run(runtime.executor(), common::run_blocking(pool, [] { return 6 * 7; })), 42);

  std::atomic<bool> ran{false};
  test_support::run(runtime.executor(), common::run_blocking(pool, [&ran] { ran = true; }));
  EXPECT_TRUE(ran);

  // A unique_ptr cannot be copied, so this compiles only if the result is moved all the way from
  // the job to the caller.
  auto boxed = test_support::run(runtime.executor(),
                                 common::run_blocking(pool, [] { return std::make_unique<int>(5); }));
  ASSERT_TRUE(boxed);
  EXPECT_EQ(*boxed, 5);
}

TEST_F(BlockingPoolTest, ExceptionReachesTheAwaitingCoroutine) {
  // The return type is spelled out because a body that only throws would be deduced as void.
  auto failing = common::run_blocking(pool, []() -> int { throw std::runtime_error("store down"); });
  EXPECT_THROW(test_support::run(runtime.executor(), std::move(failing)), std::runtime_error);
}

TEST_F(BlockingPoolTest, ResumesOnTheCallersExecutor) {
  auto strand = boost::asio::make_strand(runtime.context());
  auto check = [&]() -> Awaitable<bool> {
    auto pool_thread = co_await common::run_blocking(pool, [] { return std::this_thread::get_id(); });
    // This runs after the await, so it shows that the coroutine is back on its strand and that the
    // job ran on another thread.
    co_return strand.running_in_this_thread() && pool_thread != std::this_thread::get_id();
  };
  EXPECT_TRUE(test_support::run(common::Executor(strand), check()));
}

TEST_F(BlockingPoolTest, StalledJobDoesNotDelayOthers) {
  std::binary_semaphore release_stalled{0};
  auto stalled = test_support::start(runtime.executor(), common::run_blocking(pool, [&] {
                                       release_stalled.acquire();
                                       return -1;
                                     }));
  // Twenty more calls, each blocking until all twenty run at once: they can only finish if the
  // pool grew past the stalled thread and past each other.
  constexpr int kOthers = 20;
  // No job gets past the latch until all twenty have reached it, so a pool capped below twenty-one
  // threads, the stalled one included, would hang here.
  std::latch all_running{kOthers};
  std::vector<std::future<int>> others;
  for (int i = 0; i < kOthers; ++i) {
    others.push_back(test_support::start(runtime.executor(), common::run_blocking(pool, [&all_running, i] {
                                           all_running.arrive_and_wait();
                                           return i;
                                         })));
  }
  for (int i = 0; i < kOthers; ++i)
    EXPECT_EQ(test_support::finish(std::move(others[i])), i);
  // The stalled job is still blocked, so the twenty results above cannot have waited for it.
  EXPECT_EQ(stalled.wait_for(0s), std::future_status::timeout);

  release_stalled.release();
  EXPECT_EQ(test_support::finish(std::move(stalled)), -1);
}

// The result is owned by the call's shared state; this counts what is destroyed.
struct Tracked {
  explicit Tracked(std::atomic<int>& destroyed) : destroyed(&destroyed) {}
  // A move takes the counter away from the source, so a result passed through several hands adds
  // one to the count when its last holder is destroyed, and moved-from shells add nothing.
  Tracked(Tracked&& other) noexcept : destroyed(std::exchange(other.destroyed, nullptr)) {}
  ~Tracked() {
    if (destroyed)
      ++*destroyed;
  }
  std::atomic<int>* destroyed;
};

TEST_F(BlockingPoolTest, LateResultAfterATimeOutIsDropped) {
  std::binary_semaphore release{0};
  // The counters are shared and captured by value because the job outlives the wait for it, and
  // they must stay valid until the job and its result are gone.
  auto destroyed = std::make_shared<std::atomic<int>>(0);
  auto finished = std::make_shared<std::atomic<bool>>(false);
  auto slow = [&release, destroyed, finished] {
    release.acquire();
    Tracked result(*destroyed);
    finished->store(true);
    return result;
  };
  // The wait ends after 20 ms with no value while the job is still blocked in acquire, as nothing
  // has released it yet.
  auto outcome = test_support::run(runtime.executor(), common::with_timeout(common::run_blocking(pool, slow), 20ms));
  EXPECT_FALSE(outcome.has_value());

  release.release();
  // A count of 1 means that the late result was made and then destroyed, though no one was left to
  // take it.
  ASSERT_TRUE(test_support::eventually([&] { return destroyed->load() == 1; }));
  EXPECT_TRUE(*finished);
}

TEST_F(BlockingPoolTest, LateResultAfterTheIoContextIsGoneIsDropped) {
  std::binary_semaphore release{0};
  auto destroyed = std::make_shared<std::atomic<int>>(0);
  {
    boost::asio::io_context doomed;
    auto waiting = [&]() -> Awaitable<void> {
      auto slow = [&release, destroyed] {
        release.acquire();
        return Tracked(*destroyed);
      };
      co_await common::run_blocking(pool, std::move(slow));
      // Reached only if the coroutine is resumed; its frame should instead be destroyed, still
      // suspended, together with doomed.
      ADD_FAILURE() << "resumed after its io_context was destroyed";
    };
    common::spawn(doomed.get_executor(), waiting());
    // Long enough for the coroutine to start and hand its job to the pool; the job then waits
    // until the release after the block.
    doomed.run_for(20ms);
  }
  release.release();
  EXPECT_TRUE(test_support::eventually([&] { return destroyed->load() == 1; }));
}

TEST(BlockingPool, IdleThreadsRetire) {
  common::BlockingPool pool({.idle_timeout = 20ms});
  // Each job waits for the other, so the pool must have two threads at once, and the count below
  // has to fall from two to zero.
  std::latch both{2};
  std::atomic<int> ran{0};
  for (int i = 0; i < 2; ++i)
    pool.post([&] {
      both.arrive_and_wait();
      ++ran;
    });
  ASSERT_TRUE(test_support::eventually([&] { return ran == 2; }));
  EXPECT_TRUE(test_support::eventually([&] { return pool.thread_count() == 0; }));
  // And it grows again.
  std::atomic<bool> again{false};
  // With no threads left, this job can run only if post starts a new one.
  pool.post([&] { again = true; });
  EXPECT_TRUE(test_support::eventually([&] { return again.load(); }));
}

} // namespace
