#pragma once
// The main-thread executor of unit tests: posted work waits in a queue until the test thread
// runs it, so a test decides exactly when "the main thread" runs.
#include "common/main_executor.hpp"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace test_support {

class QueueMainExecutor final : public common::MainExecutor {
public:
  void post(std::function<void()> fn) override;

  // Runs everything queued, including work posted while it runs, on the calling thread.
  // Returns how many functions ran.
  std::size_t run_pending();
  // Waits up to `timeout` for work to arrive, then runs what is pending. Returns how many ran.
  std::size_t run_pending_for(std::chrono::steady_clock::duration timeout);
  // Runs posted work as it arrives until `done()` holds or `timeout` passes; returns done().
  bool run_until(const std::function<bool()>& done, std::chrono::steady_clock::duration timeout);
  std::size_t pending() const;

private:
  mutable std::mutex mutex_;
  std::condition_variable posted_;
  std::deque<std::function<void()>> queue_;
};

} // namespace test_support
