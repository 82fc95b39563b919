#pragma once
// Bounds an operation in time: the operation races a timer, and whichever loses is cancelled
// (the race ends once the loser has acknowledged). The race runs on the caller's strand, or on
// a strand of its own when the caller has none, and resumes the caller on its executor. The operation must honour cancellation for
// the time-out to take effect at once; every wait of this kit does (channels, one-shots, the
// lock, run_blocking), and so do Asio's own operations.
#include "common/runtime.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <exception>
#include <optional>
#include <utility>

namespace common {

namespace detail {

// co_spawn needs a default-constructible result; optional<T> is one for any T.
template <class T>
Awaitable<std::optional<T>> as_optional(Awaitable<T> operation) {
  co_return std::optional<T>(co_await std::move(operation));
}

inline Awaitable<std::optional<bool>> as_optional(Awaitable<void> operation) {
  co_await std::move(operation);
  co_return true;
}

inline bool is_strand(const Executor& executor) {
  using boost::asio::strand;
  return executor.target<strand<boost::asio::io_context::executor_type>>() != nullptr ||
         executor.target<strand<Executor>>() != nullptr;
}

// Races `operation` against the timer; nullopt when the timer won. An exception of the
// operation ends the race at once and is rethrown. Must run on a strand: Asio's parallel group
// still touches its state after starting the operations, which races their completion on a
// second thread.
template <class T>
Awaitable<std::optional<T>> race_timer_on_strand(Awaitable<std::optional<T>> operation,
                                                 std::chrono::steady_clock::duration timeout) {
  namespace asio = boost::asio;
  auto executor = co_await asio::this_coro::executor;
  asio::steady_timer timer(executor, timeout);
  auto [order, error, result, timer_error] =
      co_await asio::experimental::make_parallel_group(
          asio::co_spawn(executor, std::move(operation), asio::deferred),
          timer.async_wait(asio::deferred))
          .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  (void)timer_error;
  if (order[0] != 0)
    co_return std::nullopt;
  if (error)
    std::rethrow_exception(error);
  co_return std::move(result);
}

// On a strand already (a session): race there, so the operation keeps the caller's strand.
// Otherwise race on a new strand over the caller's executor.
template <class T>
Awaitable<std::optional<T>> race_timer(Awaitable<std::optional<T>> operation,
                                       std::chrono::steady_clock::duration timeout) {
  namespace asio = boost::asio;
  auto executor = co_await asio::this_coro::executor;
  if (is_strand(executor))
    co_return co_await race_timer_on_strand(std::move(operation), timeout);
  auto race = race_timer_on_strand(std::move(operation), timeout);
  co_return co_await asio::co_spawn(asio::make_strand(executor), std::move(race),
                                    asio::use_awaitable);
}

} // namespace detail

// The operation's result, or nullopt when `timeout` passed first.
template <class T>
Awaitable<std::optional<T>> with_timeout(Awaitable<T> operation,
                                         std::chrono::steady_clock::duration timeout) {
  return detail::race_timer(detail::as_optional(std::move(operation)), timeout);
}

// True when the operation finished, false when `timeout` passed first.
inline Awaitable<bool> with_timeout(Awaitable<void> operation,
                                    std::chrono::steady_clock::duration timeout) {
  auto finished = co_await detail::race_timer(detail::as_optional(std::move(operation)), timeout);
  co_return finished.has_value();
}

// Waits for `duration` on the calling coroutine's executor.
inline Awaitable<void> sleep_for(std::chrono::steady_clock::duration duration) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, duration);
  co_await timer.async_wait(boost::asio::use_awaitable);
}

} // namespace common
