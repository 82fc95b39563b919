/*
 * Covers the runtime that runs coroutine tasks on its threads: how many threads it has, what
 * happens to a task that throws, what becomes of suspended tasks at shutdown, and which executor a
 * task gets. Promises tell the tests when a task has reached a certain point, so they need no
 * sleeps.
 */
#include "common/runtime.hpp"

#include "test_support/runtime.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <set>
#include <stdexcept>

namespace {

using common::Awaitable;

TEST(Runtime, RunsOnAtLeastTwoThreads) {
  EXPECT_GE(common::Runtime::default_thread_count(), 2u);
  common::Runtime runtime;
  EXPECT_EQ(runtime.thread_count(), common::Runtime::default_thread_count());
}

// Runs a task and waits for it: on a one-thread runtime, everything posted before has run.
void drain(common::Runtime& runtime) {
  std::promise<void> ran;
  auto probe = [](std::promise<void>& ran) -> Awaitable<void> {
    ran.set_value();
    co_return;
  };
  common::spawn(runtime, probe(ran));
  ASSERT_EQ(ran.get_future().wait_for(test_support::kPatience), std::future_status::ready);
}

TEST(Runtime, SpawnedTaskExceptionIsContainedAndLaterTasksRun) {
  common::Runtime runtime{1};
  auto throwing = []() -> Awaitable<void> {
    throw std::runtime_error("task went wrong");
    // Never reached, but it makes the lambda a coroutine. Without it the exception would leave
    // `throwing()` on the test's thread before anything is spawned.
    co_return;
  };
  // Capture starts before the spawn, since the report may be written at once from the runtime's
  // thread.
  testing::internal::CaptureStderr();
  common::spawn(runtime, throwing());
  drain(runtime); // the task ran and failed; its report may have been posted after this probe
  drain(runtime); // so this one comes after the report
  runtime.stop();
  EXPECT_NE(testing::internal::GetCapturedStderr().find("task went wrong"), std::string::npos);
}

TEST(Runtime, StopDestroysSuspendedTasks) {
  auto runtime = std::make_unique<common::Runtime>(2);
  auto alive = std::make_shared<int>(0);
  std::weak_ptr<int> watch = alive;
  std::promise<void> started;
  auto forever = [](std::shared_ptr<int> keep, std::promise<void>& started) -> Awaitable<void> {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, std::chrono::hours(1));
    started.set_value();
    co_await timer.async_wait(boost::asio::use_awaitable);
    (void)keep;
  };
  // The pointer is moved in, so the suspended task holds the only reference and `watch` expires
  // only when its frame is destroyed.
  common::spawn(*runtime, forever(std::move(alive), started));
  // Makes sure the task has begun before the runtime goes away.
  started.get_future().wait();
  runtime.reset();
  EXPECT_TRUE(watch.expired());
}

TEST(Runtime, TasksSpawnedOnTheRuntimeRunOnAStrandOfTheirOwn) {
  common::Runtime runtime{4};
  std::promise<bool> serialised;
  auto check = [](std::promise<bool>& result) -> Awaitable<void> {
    auto executor = co_await boost::asio::this_coro::executor;
    // `target` gives a non-null pointer only if the executor holds exactly this type, a strand
    // over the io_context's executor.
    result.set_value(executor.target<boost::asio::strand<boost::asio::io_context::executor_type>>() !=
                     nullptr);
  };
  common::spawn(runtime, check(serialised));
  auto future = serialised.get_future();
  ASSERT_EQ(future.wait_for(test_support::kPatience), std::future_status::ready);
  EXPECT_TRUE(future.get());
}

} // namespace
