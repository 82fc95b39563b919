#pragma once
// The one primitive under every wait of the kit (queues, one-shots, the lock, the blocking
// pool, the doorbell): a coroutine parks itself on a Waiter, and any thread may wake it.
//
// A wake-up carries no value. The woken coroutine looks at the shared state again on its own
// executor, so a cancelled or destroyed waiter can never lose an item it was about to take.
//
// Safety rules the Waiter keeps:
// - it resumes the coroutine by posting to the coroutine's own executor, never inline;
// - it honours cancellation (a time-out race, a cancelled task): the wait ends with
//   operation_aborted at once;
// - it keeps the io_context's run() going while parked, like any Asio operation;
// - when the io_context is destroyed, parked coroutines are destroyed with it, and a later
//   notify() from another thread (a blocking job that finishes late) is a harmless no-op.
#include "common/runtime.hpp"

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>
#include <boost/system/system_error.hpp>

#include <functional>
#include <memory>

namespace common::detail {

struct WaiterRegistry; // the parked waiters of one execution context

class Waiter {
public:
  using Handler = std::move_only_function<void(boost::system::error_code)>;

  // Wraps a coroutine's completion handler. Called from inside an initiation (see `park`).
  template <class CompletionHandler>
  static std::shared_ptr<Waiter> arm(CompletionHandler handler) {
    auto executor = boost::asio::get_associated_executor(handler);
    auto slot = boost::asio::get_associated_cancellation_slot(handler);
    auto waiter = std::shared_ptr<Waiter>(new Waiter(executor, Handler(std::move(handler))));
    if (slot.is_connected()) {
      slot.assign([weak = std::weak_ptr<Waiter>(waiter)](boost::asio::cancellation_type) {
        if (auto w = weak.lock())
          w->complete(boost::asio::error::operation_aborted);
      });
    }
    return waiter;
  }

  ~Waiter();
  Waiter(const Waiter&) = delete;
  Waiter& operator=(const Waiter&) = delete;

  // Wakes the parked coroutine. Safe from any thread. False when it was already woken,
  // cancelled, or destroyed along with its io_context.
  bool notify() { return complete({}); }
  // Whether the coroutine is still parked here; owners use it to prune abandoned waiters.
  bool parked() const;

private:
  Waiter(const Executor& executor, Handler handler);
  bool complete(boost::system::error_code ec);

  friend struct WaiterRegistry;
  std::shared_ptr<WaiterRegistry> registry_;
  Executor work_;   // tracked: the context does not run out of work while we are parked
  Handler handler_; // empty once completed
};

// Suspends the calling coroutine until the waiter handed to `park_fn` is notified.
// `park_fn(std::shared_ptr<Waiter>)` runs before the coroutine suspends: it either stores the
// waiter (checking the shared state under its own mutex, so no wake-up is lost) or notifies it
// at once. Throws operation_aborted when the wait is cancelled.
template <class ParkFn>
Awaitable<void> park(ParkFn park_fn) {
  co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&,
                                       void(boost::system::error_code)>(
      [&park_fn](auto handler) { park_fn(Waiter::arm(std::move(handler))); },
      boost::asio::use_awaitable);
  // A wake-up and a cancellation can cross; the cancellation wins so the caller takes nothing
  // that a time-out race would then throw away.
  auto state = co_await boost::asio::this_coro::cancellation_state;
  if (state.cancelled() != boost::asio::cancellation_type::none)
    throw boost::system::system_error(boost::asio::error::operation_aborted);
}

} // namespace common::detail
