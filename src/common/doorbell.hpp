#pragma once
// A capacity-1 wake-up signal. Producers ring it from any thread after every push or close; one
// task waits on it and then scans its sources with try_receive. Rings while nobody waits are
// kept (as one), so a ring between the scan and the wait is never lost.
#include <memory>
#include <mutex>
#include <vector>

// Declared, not included: Asio's headers cost every user of the bell (an event backlog that only
// rings one) about 40,000 lines. The waiting task includes common/runtime.hpp, which completes
// them; this is `common::Awaitable<void>`.
namespace boost::asio {
class any_io_executor;
template <typename T, typename Executor>
class awaitable;
} // namespace boost::asio

namespace common {

namespace detail {
class Waiter;
}

class Doorbell {
public:
  Doorbell() = default;
  Doorbell(const Doorbell&) = delete;
  Doorbell& operator=(const Doorbell&) = delete;

  // Safe from any thread, also from audio callback threads.
  void ring();
  // Returns once the bell has rung since the previous wait returned, and consumes the ring.
  // Cancellation-safe: a cancelled wait leaves a ring in place.
  boost::asio::awaitable<void, boost::asio::any_io_executor> wait();
  // Consumes a pending ring without waiting; true if there was one.
  bool try_consume();

private:
  std::mutex mutex_;
  bool rung_ = false;
  std::vector<std::shared_ptr<detail::Waiter>> waiters_;
};

} // namespace common
