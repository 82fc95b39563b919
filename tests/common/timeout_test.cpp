#include "common/timeout.hpp"

#include "common/queue.hpp"
#include "test_support/runtime.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include <vector>

namespace {

using namespace std::chrono_literals;
using common::Awaitable;

Awaitable<int> answer_after(std::chrono::milliseconds delay) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, delay);
  co_await timer.async_wait(boost::asio::use_awaitable);
  co_return 42;
}

Awaitable<void> pause(std::chrono::milliseconds delay) {
  co_await answer_after(delay);
}

TEST(WithTimeout, OperationFinishingFirstGivesItsResult) {
  common::Runtime runtime{2};
  auto result = test_support::run(runtime.executor(), common::with_timeout(answer_after(1ms), 10s));
  EXPECT_EQ(result, 42);
  EXPECT_TRUE(test_support::run(runtime.executor(), common::with_timeout(pause(1ms), 10s)));
}

TEST(WithTimeout, TimeOutFirstGivesNothingAndCancelsTheOperation) {
  common::Runtime runtime{2};
  // Ten minutes: only a cancelled operation lets the race end now.
  auto result = test_support::run(runtime.executor(), common::with_timeout(answer_after(10min), 10ms));
  EXPECT_EQ(result, std::nullopt);
  EXPECT_FALSE(test_support::run(runtime.executor(), common::with_timeout(pause(10min), 10ms)));
}

TEST(WithTimeout, ExceptionOfTheOperationPropagates) {
  common::Runtime runtime{2};
  auto failing = []() -> Awaitable<int> {
    throw std::invalid_argument("boom");
    co_return 0;
  };
  // At once, not when the ten minutes are up.
  EXPECT_THROW(test_support::run(runtime.executor(), common::with_timeout(failing(), 10min)),
               std::invalid_argument);
}

// Races whose two sides finish at about the same moment, many at once on a plain
// multi-threaded executor: every race ends one way or the other, and nothing is touched after
// it is gone (run this under ASan to see the difference).
TEST(WithTimeout, CloseRacesOnAPlainMultiThreadedExecutor) {
  common::Runtime runtime{4};
  std::vector<std::future<std::optional<int>>> races;
  for (int i = 0; i < 300; ++i)
    races.push_back(test_support::start(runtime.executor(), common::with_timeout(answer_after(1ms), 1ms)));
  for (auto& race : races)
    EXPECT_NO_THROW(test_support::finish(std::move(race))); // each ends, either way
}

TEST(WithTimeout, OperationStaysOnTheCallersStrand) {
  common::Runtime runtime{4};
  auto strand = boost::asio::make_strand(runtime.context());
  auto on_strand = [&]() -> Awaitable<bool> {
    co_return strand.running_in_this_thread();
  };
  auto check = [&]() -> Awaitable<bool> {
    auto inner = co_await common::with_timeout(on_strand(), 10s);
    co_return inner.value_or(false) && strand.running_in_this_thread();
  };
  EXPECT_TRUE(test_support::run(common::Executor(strand), check()));
}

} // namespace
