#include "common/timeout.hpp"

#include "common/channel.hpp"
#include "runtime_test_support.hpp"

#include <boost/asio/steady_timer.hpp>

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

} // namespace
