#pragma once
// An elastic pool for blocking calls (the credential store, HTTP, audio worker start and stop),
// so that none of them runs on the runtime's threads. It starts a thread whenever every thread
// is busy, so one call stuck for half a minute never delays the others, and an idle thread
// retires after a while.
//
//   auto read = [entry] { return entry.read(); }; // named: see the g++ 12 note in runtime.hpp
//   auto key = co_await common::run_blocking(std::move(read));
//
// The call starts when the awaitable is first awaited.
// The awaiting coroutine resumes on its own executor. When it stops waiting (a time-out, a
// cancelled task, a destroyed io_context) the call runs on and its result is dropped; so `fn`
// must own what it uses: capture by value, not by reference to the caller's locals.
#include "common/runtime.hpp"
#include "common/runtime_waiter.hpp"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace common {

class BlockingPool {
public:
  using Job = std::move_only_function<void()>;

  struct Options {
    std::chrono::steady_clock::duration idle_timeout = std::chrono::seconds(10);
    // Beyond this many threads jobs queue; far above what the application ever needs at once.
    std::size_t max_threads = 128;
  };

  BlockingPool() : BlockingPool(Options{}) {}
  explicit BlockingPool(Options options);
  // Runs the jobs still queued and joins every thread; waits for a job that is stuck.
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  // Runs `job` on a pool thread. An exception leaving it is reported on stderr.
  void post(Job job);

  std::size_t thread_count() const;
  std::size_t idle_count() const;

  // The process-wide pool. Never destroyed, so a call stuck at exit does not hold the exit up.
  static BlockingPool& global();

private:
  void work();
  void join_retired();

  const Options options_;
  mutable std::mutex mutex_;
  std::condition_variable job_ready_;
  std::condition_variable thread_gone_;
  std::deque<Job> queue_;
  std::size_t idle_ = 0;
  bool stopping_ = false;
  std::unordered_map<std::thread::id, std::thread> threads_;
  std::vector<std::thread> retired_;
};

namespace detail {

template <class R>
struct BlockingCall {
  using Stored = std::conditional_t<std::is_void_v<R>, std::monostate, R>;

  std::mutex mutex;
  bool done = false;
  std::optional<Stored> result;
  std::exception_ptr error;
  std::shared_ptr<Waiter> waiter;

  template <class F>
  void run(F& fn) {
    try {
      if constexpr (std::is_void_v<R>) {
        fn();
        result.emplace();
      } else {
        result.emplace(fn());
      }
    } catch (...) {
      error = std::current_exception();
    }
    std::shared_ptr<Waiter> to_wake;
    {
      std::lock_guard lock(mutex);
      done = true;
      to_wake = std::move(waiter);
    }
    if (to_wake)
      to_wake->notify();
  }
};

} // namespace detail

// Runs `fn()` on `pool` and resumes with its result (or its exception).
template <class F>
using BlockingResult = std::remove_cvref_t<std::invoke_result_t<F&>>;

template <class F>
Awaitable<BlockingResult<F>> run_blocking(BlockingPool& pool, F fn) {
  using R = BlockingResult<F>;
  auto call = std::make_shared<detail::BlockingCall<R>>();
  pool.post([call, fn = std::move(fn)]() mutable { call->run(fn); });
  co_await detail::park([&call](std::shared_ptr<detail::Waiter> waiter) {
    std::unique_lock lock(call->mutex);
    if (!call->done) {
      call->waiter = std::move(waiter);
      return;
    }
    lock.unlock();
    waiter->notify();
  });
  // The mutex above orders the job's writes before these reads.
  if (call->error)
    std::rethrow_exception(call->error);
  if constexpr (!std::is_void_v<R>)
    co_return std::move(*call->result);
}

// The same on the process-wide pool.
template <class F>
Awaitable<BlockingResult<F>> run_blocking(F fn) {
  return run_blocking(BlockingPool::global(), std::move(fn));
}

} // namespace common
