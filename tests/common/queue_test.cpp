/*
 * Exercises a queue with many senders and one receiver, bounded or unbounded, from coroutines and
 * from plain threads. An end closes when its last owner goes: receivers drain what is buffered and
 * then see closed, while senders fail once the receiver is gone. For that reason many tests reset
 * or scope their senders deliberately before they wait for a consumer to finish. Doorbells, which
 * let one task wait on several queues, and cancelled or destroyed waiters are covered as well.
 */
#include "common/queue.hpp"

#include "common/oneshot.hpp"
#include "common/timeout.hpp"
#include "test_support/runtime.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

#include <atomic>
#include <memory>
#include <numeric>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using common::Awaitable;
using common::ReceiveStatus;
using common::SendResult;
using test_support::run;

// How many items arrive before the last sender is gone.
Awaitable<long> count_until_closed(common::Receiver<int>& rx) {
  long count = 0;
  for (;;) {
    auto item = co_await rx.async_receive();
    if (!item)
      break;
    ++count;
  }
  co_return count;
}

class QueueTest : public ::testing::Test {
protected:
  common::Runtime runtime{2};
};

TEST_F(QueueTest, BufferedItemsAreDeliveredAfterTheLastSenderDrops) {
  auto [tx, rx] = common::make_queue<int>(8);
  {
    common::Sender<int> copy = tx;
    ASSERT_EQ(copy.try_send(1), SendResult::sent);
    ASSERT_EQ(tx.try_send(2), SendResult::sent);
    ASSERT_TRUE(run(runtime.executor(), copy.async_send(3)));
  }
  // The copy went with its block, so this drops the last sender. Without it the loop below would
  // wait for a fourth item forever.
  tx.reset();

  // The coroutine uses the captures of a temporary lambda. That works because `run` has the result
  // before the full expression ends and the lambda is destroyed.
  auto received = run(runtime.executor(), [&]() -> Awaitable<std::vector<int>> {
    std::vector<int> items;
    for (;;) {
      auto item = co_await rx.async_receive();
      if (!item)
        break;
      items.push_back(*item);
    }
    co_return items;
  }());

  EXPECT_EQ(received, (std::vector<int>{1, 2, 3}));
  EXPECT_TRUE(rx.try_receive().is_closed());
}

TEST_F(QueueTest, TryReceiveReportsValueEmptyAndClosed) {
  auto [tx, rx] = common::make_unbounded_queue<int>();
  EXPECT_EQ(rx.try_receive().status, ReceiveStatus::empty);
  tx.try_send(7);
  auto got = rx.try_receive();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got.value, 7);
  tx.reset();
  // The same empty queue now reports closed: empty means an item may still come, closed that none
  // will.
  EXPECT_EQ(rx.try_receive().status, ReceiveStatus::closed);
}

TEST_F(QueueTest, ReceiverDropFailsSendsAndClosesOneshotsInBufferedItems) {
  auto [tx, rx] = common::make_queue<common::OneshotSender<int>>(1);
  auto [reply_tx, reply_rx] = common::make_oneshot<int>();
  // This fills the only slot, so the next send has to wait.
  ASSERT_EQ(tx.try_send(std::move(reply_tx)), SendResult::sent);

  // A sender waiting for room when the receiver goes away must not hang.
  auto [blocked_reply_tx, blocked_reply_rx] = common::make_oneshot<int>();
  auto pending = test_support::start(runtime.executor(), tx.async_send(std::move(blocked_reply_tx)));
  // Still pending after 50 ms: the send is parked, which is the state `close` has to resolve.
  ASSERT_EQ(pending.wait_for(50ms), std::future_status::timeout);

  rx.close();

  EXPECT_FALSE(test_support::finish(std::move(pending)));
  EXPECT_TRUE(tx.is_closed());
  EXPECT_EQ(tx.try_send(common::OneshotSender<int>()), SendResult::closed);
  EXPECT_FALSE(run(runtime.executor(), tx.async_send(common::OneshotSender<int>())));
  // Closing destroys the buffered reply sender, and the parked send gives up its own. Whoever
  // waits for either reply hears closed instead of hanging.
  EXPECT_TRUE(reply_rx.wait_for(test_support::kPatience).is_closed());
  EXPECT_TRUE(blocked_reply_rx.wait_for(test_support::kPatience).is_closed());
}

TEST_F(QueueTest, BoundedSendWaitsForRoomAndResumes) {
  auto [tx, rx] = common::make_queue<int>(1);
  ASSERT_EQ(tx.try_send(1), SendResult::sent);
  EXPECT_EQ(tx.try_send(99), SendResult::full);

  auto second = test_support::start(runtime.executor(), tx.async_send(2));
  ASSERT_EQ(second.wait_for(50ms), std::future_status::timeout);

  // Taking the 1 frees the only slot, which lets the parked send of 2 go through.
  EXPECT_EQ(*rx.try_receive().value, 1);
  // Wait for the send before receiving again; otherwise `try_receive` could run before the 2 is in
  // the queue.
  EXPECT_TRUE(test_support::finish(std::move(second)));
  EXPECT_EQ(*rx.try_receive().value, 2);
}

TEST_F(QueueTest, TrySendFromEightPlainThreadsLosesNothing) {
  constexpr int kThreads = 8;
  constexpr int kPerThread = 20000;
  auto [tx, rx] = common::make_unbounded_queue<int>();

  auto consumer = test_support::start(runtime.executor(), count_until_closed(rx));

  std::vector<std::thread> producers;
  std::atomic<int> refused{0};
  for (int t = 0; t < kThreads; ++t) {
    // Each thread owns a copy of the sender, so the queue stays open until the last producer is
    // done.
    producers.emplace_back([sender = tx, &refused]() mutable {
      for (int i = 0; i < kPerThread; ++i) {
        if (sender.try_send(i) != SendResult::sent)
          ++refused;
      }
    });
  }
  // The test's own sender has to go too, or the consumer would never see the queue close and
  // `finish` below would not get its count.
  tx.reset();
  for (auto& p : producers)
    p.join();

  EXPECT_EQ(refused.load(), 0);
  // 8 threads times 20000 items: 160000 have to arrive.
  EXPECT_EQ(test_support::finish(std::move(consumer)), long{kThreads} * kPerThread);
}

// With room for only 64 items, `try_send` may refuse some, and how many depends on timing. The
// test therefore compares the number reported as sent with the number received, not with a fixed
// figure.
TEST_F(QueueTest, BoundedTrySendFromPlainThreadsDeliversExactlyWhatItReportsSent) {
  constexpr int kThreads = 8;
  constexpr int kPerThread = 5000;
  auto [tx, rx] = common::make_queue<int>(64);
  auto consumer = test_support::start(runtime.executor(), count_until_closed(rx));

  std::atomic<long> sent{0};
  std::atomic<long> full{0};
  std::vector<std::thread> producers;
  for (int t = 0; t < kThreads; ++t) {
    producers.emplace_back([sender = tx, &sent, &full]() mutable {
      for (int i = 0; i < kPerThread; ++i) {
        auto result = sender.try_send(i);
        // Anything other than `sent` is counted as full.
        ++(result == SendResult::sent ? sent : full);
      }
    });
  }
  tx.reset();
  for (auto& p : producers)
    p.join();

  EXPECT_EQ(sent + full, long{kThreads} * kPerThread);
  EXPECT_EQ(test_support::finish(std::move(consumer)), sent.load());
}

TEST_F(QueueTest, DoorbellWakesATaskWaitingOnSeveralSources) {
  auto [chunks_tx, chunks_rx] = common::make_queue<int>(4);
  auto [levels_tx, levels_rx] = common::make_unbounded_queue<float>();
  auto bell = std::make_shared<common::Doorbell>();
  chunks_rx.set_doorbell(bell);
  levels_rx.set_doorbell(bell);

  // Looks at both queues before each wait, because a ring does not say which one has news. The
  // lambda has a name so that its captures outlive the coroutine, which is still running after
  // `start` returns.
  auto scan_sources = [&]() -> Awaitable<std::pair<int, float>> {
    std::optional<int> chunk;
    std::optional<float> level;
    while (!chunk || !level) {
      if (auto c = chunks_rx.try_receive(); c.has_value())
        chunk = c.value;
      if (auto l = levels_rx.try_receive(); l.has_value())
        level = l.value;
      if (!chunk || !level)
        co_await bell->wait();
    }
    co_return std::pair{*chunk, *level};
  };
  auto scan = test_support::start(runtime.executor(), scan_sources());

  // If the scan is already waiting, this ring gives it only the chunk, and it has to wait again
  // for the level.
  std::thread([tx = chunks_tx]() mutable { tx.try_send(5); }).join();
  std::thread([tx = levels_tx]() mutable { tx.try_send(0.5f); }).join();

  EXPECT_EQ(test_support::finish(std::move(scan)), (std::pair{5, 0.5f}));
}

TEST_F(QueueTest, DoorbellRingsWhenTheLastSenderGoes) {
  auto [tx, rx] = common::make_queue<int>(1);
  auto bell = std::make_shared<common::Doorbell>();
  rx.set_doorbell(bell);
  // Attaching a bell to an open, empty queue does not ring it.
  EXPECT_FALSE(bell->try_consume());
  tx.reset();
  // Closing rings like an item does; a task waiting on the bell would otherwise never learn that
  // the queue has ended.
  EXPECT_TRUE(bell->try_consume());
  EXPECT_TRUE(rx.try_receive().is_closed());
}

TEST_F(QueueTest, CancelledReceiveLeavesTheItemInTheQueue) {
  auto [tx, rx] = common::make_queue<int>(4);
  // The timeout cancels the pending receive. If that receive stayed registered, it could swallow
  // the 42 sent below.
  auto timed_out = run(runtime.executor(), common::with_timeout(rx.async_receive(), 20ms));
  EXPECT_FALSE(timed_out.has_value());

  tx.try_send(42);
  auto got = run(runtime.executor(), common::with_timeout(rx.async_receive(), test_support::kPatience));
  ASSERT_TRUE(got.has_value());
  // The outer layer is the timeout, the inner one is empty for a closed queue.
  EXPECT_EQ(**got, 42);
}

TEST_F(QueueTest, ReceiveResumesOnTheAwaitingCoroutinesExecutor) {
  auto strand = boost::asio::make_strand(runtime.context());
  auto [tx, rx] = common::make_queue<int>(1);
  // The item comes from a plain thread, so the check after the `co_await` shows that the coroutine
  // went back to its strand and was not resumed on the sender's thread.
  auto receive_and_check = [&]() -> Awaitable<bool> {
    co_await rx.async_receive();
    co_return strand.running_in_this_thread();
  };
  auto on_strand = test_support::start(common::Executor(strand), receive_and_check());
  std::thread([tx = tx]() mutable { tx.try_send(1); }).join();
  EXPECT_TRUE(test_support::finish(std::move(on_strand)));
}

// Takes the receiver by value, so it lives in the coroutine frame and is destroyed with it.
Awaitable<void> receive_forever(common::Receiver<int> rx) {
  co_await rx.async_receive();
  ADD_FAILURE() << "resumed after its io_context was destroyed";
}

Awaitable<void> send_forever(common::Sender<int> tx) {
  co_await tx.async_send(1);
  ADD_FAILURE() << "resumed after its io_context was destroyed";
}

TEST_F(QueueTest, WaitersDestroyedWithTheirIoContextAreHarmlessToLateProducers) {
  auto [items_tx, items_rx] = common::make_queue<int>(1);
  auto [full_tx, full_rx] = common::make_queue<int>(1);
  ASSERT_EQ(full_tx.try_send(0), SendResult::sent);
  {
    boost::asio::io_context doomed;
    // One task parks on an empty queue (and owns its receiver), one on a full one.
    common::spawn(doomed.get_executor(), receive_forever(std::move(items_rx)));
    common::spawn(doomed.get_executor(), send_forever(full_tx));
    // Long enough for both tasks to start and park. Leaving the block then destroys the context
    // together with their frames.
    doomed.run_for(20ms);
  }
  // Producers on plain threads carry on: the receiver went with its task, so sends now fail,
  // and draining the full queue wakes nobody.
  std::thread([tx = items_tx, &full_rx]() mutable {
    EXPECT_EQ(tx.try_send(1), SendResult::closed);
    EXPECT_EQ(*full_rx.try_receive().value, 0);
  }).join();
  EXPECT_TRUE(items_tx.is_closed());
  // Empty and not closed: the task only had a copy, and `full_tx` is still alive here.
  EXPECT_TRUE(full_rx.try_receive().is_empty());
}

TEST_F(QueueTest, CancelledDoorbellWaitKeepsALaterRing) {
  auto bell = std::make_shared<common::Doorbell>();
  // The wait that timed out must not use up a ring that comes after it.
  EXPECT_FALSE(test_support::run(runtime.executor(), common::with_timeout(bell->wait(), 10ms)));
  bell->ring();
  bell->ring(); // rings while nobody waits count once
  EXPECT_TRUE(test_support::run(runtime.executor(), common::with_timeout(bell->wait(), test_support::kPatience)));
  // The wait above consumed both rings as one.
  EXPECT_FALSE(bell->try_consume());
}

TEST_F(QueueTest, MoveOnlyItems) {
  auto [tx, rx] = common::make_queue<std::unique_ptr<int>>(2);
  ASSERT_TRUE(run(runtime.executor(), tx.async_send(std::make_unique<int>(3))));
  auto item = run(runtime.executor(), rx.async_receive());
  // Checks both layers: the queue delivered an item, and the pointer in it survived the moves.
  ASSERT_TRUE(item && *item);
  EXPECT_EQ(**item, 3);
}

} // namespace
