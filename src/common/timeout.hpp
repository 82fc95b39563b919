#pragma once
// Bounds an operation in time: the operation races a timer, and whichever loses is cancelled
// (the race ends once the loser has acknowledged). The race runs on the caller's strand, or on
// a strand of its own when the caller has none, and resumes the caller on its executor. The operation must honour cancellation for
// the time-out to take effect at once; every wait of this kit does (queues, one-shots, the
// lock, run_blocking), and so do Asio's own operations.
//
// The race itself lives in timeout.cpp: Asio's parallel group is one of the slowest headers to
// compile, and every user of a one-shot comes through here.
#include "common/runtime.hpp"

#include <chrono>
#include <optional>
#include <utility>

namespace common {

// True when the operation finished, false when `timeout` passed first. An exception of the
// operation ends the race at once and is rethrown.
Awaitable<bool> with_timeout(Awaitable<void> operation, std::chrono::steady_clock::duration timeout);

namespace detail {

// `result` outlives the operation: the race only ends once both sides have finished.
template <class T>
Awaitable<void> store_result(Awaitable<T> operation, std::optional<T>& result) {
  result.emplace(co_await std::move(operation));
}

} // namespace detail

// The operation's result, or nullopt when `timeout` passed first.
template <class T>
Awaitable<std::optional<T>> with_timeout(Awaitable<T> operation,
                                         std::chrono::steady_clock::duration timeout) {
  std::optional<T> result;
  auto storing = detail::store_result(std::move(operation), result);
  const bool finished = co_await with_timeout(std::move(storing), timeout);
  if (!finished)
    co_return std::nullopt;
  co_return std::move(result);
}

// Waits for `duration` on the calling coroutine's executor.
Awaitable<void> sleep_for(std::chrono::steady_clock::duration duration);

} // namespace common
