/*
 * Queues functions from any thread and runs them, oldest first, on the thread that asks for it.
 * The mutex guards only the queue, and posting wakes a runner that waits for work.
 */
#include "test_support/queue_main_executor.hpp"

#include <algorithm>

namespace test_support {

void QueueMainExecutor::post(std::function<void()> fn) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(fn));
  }
  posted_.notify_all();
}

std::size_t QueueMainExecutor::run_pending() {
  std::size_t ran = 0;
  for (;;) {
    std::function<void()> fn;
    {
      std::lock_guard lock(mutex_);
      if (queue_.empty())
        return ran;
      // Moved out so that the function runs without the lock; it may then post more work, which
      // this same loop picks up.
      fn = std::move(queue_.front());
      queue_.pop_front();
    }
    fn();
    ++ran;
  }
}

std::size_t QueueMainExecutor::run_pending_for(std::chrono::steady_clock::duration timeout) {
  {
    std::unique_lock lock(mutex_);
    posted_.wait_for(lock, timeout, [this] { return !queue_.empty(); });
  }
  return run_pending();
}

bool QueueMainExecutor::run_until(const std::function<bool()>& done,
                                  std::chrono::steady_clock::duration timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Work runs and done() is asked before the time is checked, so even a zero timeout gives one
    // full round.
    run_pending();
    if (done())
      return true;
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline)
      return false;
    // `done` may turn true without a post (another thread's work): look again now and then.
    std::unique_lock lock(mutex_);
    // Sleeps at most 10 ms, or less near the deadline: with 4 ms left, it waits 4.
    posted_.wait_until(lock, std::min(deadline, now + std::chrono::milliseconds(10)),
                       [this] { return !queue_.empty(); });
  }
}

std::size_t QueueMainExecutor::pending() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

} // namespace test_support
