#include "common/timeout.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <exception>

namespace common {
namespace {

namespace asio = boost::asio;

bool is_strand(const Executor& executor) {
  return executor.target<asio::strand<asio::io_context::executor_type>>() != nullptr ||
         executor.target<asio::strand<Executor>>() != nullptr;
}

// Races `operation` against the timer; false when the timer won. Must run on a strand: Asio's
// parallel group still touches its state after starting the operations, which races their
// completion on a second thread.
Awaitable<bool> race_timer_on_strand(Awaitable<void> operation, std::chrono::steady_clock::duration timeout) {
  auto executor = co_await asio::this_coro::executor;
  asio::steady_timer timer(executor, timeout);
  auto [order, error, timer_error] =
      co_await asio::experimental::make_parallel_group(
          asio::co_spawn(executor, std::move(operation), asio::deferred),
          timer.async_wait(asio::deferred))
          .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  (void)timer_error;
  if (order[0] != 0)
    co_return false;
  if (error)
    std::rethrow_exception(error);
  co_return true;
}

} // namespace

// On a strand already (a session): race there, so the operation keeps the caller's strand.
// Otherwise race on a new strand over the caller's executor.
Awaitable<bool> with_timeout(Awaitable<void> operation, std::chrono::steady_clock::duration timeout) {
  auto executor = co_await asio::this_coro::executor;
  if (is_strand(executor))
    co_return co_await race_timer_on_strand(std::move(operation), timeout);
  auto race = race_timer_on_strand(std::move(operation), timeout);
  co_return co_await asio::co_spawn(asio::make_strand(executor), std::move(race), asio::use_awaitable);
}

Awaitable<void> sleep_for(std::chrono::steady_clock::duration duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  co_await timer.async_wait(asio::use_awaitable);
}

} // namespace common
