/*
 * Checks a channel that carries at most one value from a sender to a receiver. A table of sender
 * behaviours is run through both the coroutine wait and the blocking wait, with the sender acting
 * on a thread of its own. Separate tests cover a receiver that goes first, a value sent after a
 * timeout, and the form without a payload.
 */
#include "common/oneshot.hpp"

#include "test_support/runtime.hpp"

#include <memory>
#include <semaphore>
#include <thread>

namespace {

using namespace std::chrono_literals;
using common::OneshotStatus;

enum class Sender { sends, drops, stays_silent };

struct Case {
  const char* covers;
  Sender sender;
  OneshotStatus expected;
};

const Case kCases[] = {
    {"a sent value arrives", Sender::sends, OneshotStatus::value},
    {"a dropped sender means closed", Sender::drops, OneshotStatus::closed},
    {"a silent sender means timed out", Sender::stays_silent, OneshotStatus::timed_out},
};

class OneshotTest : public ::testing::TestWithParam<Case> {
protected:
  // Acts on the sender from another thread, as worker threads do. A silent sender stays until
  // the test has checked the outcome.
  std::thread act(common::OneshotSender<int>& sender) {
    // The sender moves into the thread's closure, so returning without a send destroys it: that is
    // the whole `drops` case.
    return std::thread([this, s = std::move(sender), how = GetParam().sender]() mutable {
      std::this_thread::sleep_for(5ms);
      if (how == Sender::sends)
        s.send(7);
      if (how == Sender::stays_silent)
        checked_.acquire();
    });
  }

  void check(const common::OneshotResult<int>& result) {
    auto expected = GetParam().expected;
    EXPECT_EQ(result.status, expected) << GetParam().covers;
    EXPECT_EQ(result.has_value(), expected == OneshotStatus::value);
    if (result.has_value()) {
      EXPECT_EQ(*result.value, 7);
    }
    // Lets a silent sender's thread finish. It has to happen before the `join` in the tests, which
    // would otherwise wait forever.
    checked_.release();
  }

  std::binary_semaphore checked_{0};
  common::Runtime runtime{2};
};

// The bound only matters for the silent sender; the others answer long before it.
constexpr auto kBound = 100ms;

TEST_P(OneshotTest, AsyncWait) {
  auto [tx, rx] = common::make_oneshot<int>();
  auto worker = act(tx);
  check(test_support::run(runtime.executor(), rx.async_wait(GetParam().sender == Sender::stays_silent ? kBound : 10s)));
  worker.join();
}

TEST_P(OneshotTest, BlockingWaitFor) {
  auto [tx, rx] = common::make_oneshot<int>();
  auto worker = act(tx);
  check(rx.wait_for(GetParam().sender == Sender::stays_silent ? kBound : 10s));
  worker.join();
}

INSTANTIATE_TEST_SUITE_P(Outcomes, OneshotTest, ::testing::ValuesIn(kCases));

TEST(Oneshot, SenderSeesTheReceiverGo) {
  auto [tx, rx] = common::make_oneshot<int>();
  EXPECT_FALSE(tx.is_closed());
  rx.reset();
  EXPECT_TRUE(tx.is_closed());
  EXPECT_FALSE(tx.send(1));
}

// A timeout ends only that wait. The receiver stays usable, and the first value sent afterwards is
// kept for the next wait.
TEST(Oneshot, ValueSentAfterATimeOutCanStillBeTaken) {
  common::Runtime runtime{2};
  auto [tx, rx] = common::make_oneshot<std::unique_ptr<int>>();
  EXPECT_TRUE(test_support::run(runtime.executor(), rx.async_wait(10ms)).timed_out());
  EXPECT_TRUE(tx.send(std::make_unique<int>(4)));
  EXPECT_FALSE(tx.send(std::make_unique<int>(5))) << "only one value";
  auto result = test_support::run(runtime.executor(), rx.async_wait(1s));
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(**result.value, 4);
}

// `try_receive` has two layers: the outer one is empty while nothing has happened, the inner one
// tells whether a value came.
TEST(Oneshot, UnitOneshotIsAGate) {
  auto [tx, rx] = common::make_oneshot();
  EXPECT_FALSE(rx.try_receive().has_value()) << "nothing yet";
  EXPECT_TRUE(tx.send());
  auto result = rx.try_receive();
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(result->has_value());
}

} // namespace
