#pragma once
// Runs kit coroutines from a plain test thread, with generous bounds on functional waits.
#include "common/runtime.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

namespace test_support {

using namespace std::chrono_literals;

// Generous: only a hang in the code under test gets near it.
inline constexpr auto kPatience = 10s;

template <class T>
std::future<T> start(const common::Executor& executor, common::Awaitable<T> task) {
  return boost::asio::co_spawn(executor, std::move(task), boost::asio::use_future);
}

template <class T>
T finish(std::future<T> future) {
  if (future.wait_for(kPatience) != std::future_status::ready)
    throw std::runtime_error("task did not finish in time");
  return future.get();
}

template <class T>
T run(const common::Executor& executor, common::Awaitable<T> task) {
  return finish(start(executor, std::move(task)));
}

// Polls `condition` until it holds or the patience runs out.
template <class F>
bool eventually(F condition) {
  auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

} // namespace test_support
