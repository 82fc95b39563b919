/*
 * Pins down the queue executor's contract: work posted from other threads waits until the test's
 * thread drains it, then runs there in posting order. The cases cover a plain drain, work that
 * posts more work, and waiting on a condition with a time limit.
 */
#include "test_support/queue_main_executor.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

TEST(QueueMainExecutor, RunsPostedWorkInOrderOnTheDrainingThread) {
  test_support::QueueMainExecutor main;
  std::vector<int> order;
  std::vector<std::thread::id> threads;
  // Joining first guarantees that all three posts are done before the checks below, and lets them
  // read the vectors without a lock.
  std::thread([&] {
    for (int i = 0; i < 3; ++i)
      main.post([&, i] {
        order.push_back(i);
        threads.push_back(std::this_thread::get_id());
      });
  }).join();
  EXPECT_TRUE(order.empty()) << "nothing runs until the test drains the queue";
  EXPECT_EQ(main.pending(), 3u);

  EXPECT_EQ(main.run_pending(), 3u);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
  for (auto id : threads)
    EXPECT_EQ(id, std::this_thread::get_id());
}

TEST(QueueMainExecutor, WorkPostedWhileRunningRunsInTheSameDrain) {
  test_support::QueueMainExecutor main;
  int ran = 0;
  main.post([&] {
    ++ran;
    main.post([&] { ++ran; });
  });
  // The count includes the nested post: one outer item plus the one it adds makes 2.
  EXPECT_EQ(main.run_pending(), 2u);
  EXPECT_EQ(ran, 2);
}

TEST(QueueMainExecutor, RunUntilWaitsForWorkFromOtherThreads) {
  test_support::QueueMainExecutor main;
  bool done = false;
  std::thread poster([&] {
    std::this_thread::sleep_for(10ms);
    main.post([&] { done = true; });
  });
  EXPECT_TRUE(main.run_until([&] { return done; }, 10s));
  poster.join();
  EXPECT_FALSE(main.run_until([] { return false; }, 10ms));
}

} // namespace
