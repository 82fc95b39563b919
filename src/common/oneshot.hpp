#pragma once
// A single reply from one side to the other. A sender dropped without sending means "closed";
// the sender can ask whether the waiter is still there. The receiver waits either as a
// coroutine (`async_wait`) or, on a plain thread, blocking (`wait_for`).
#include "common/queue.hpp"
#include "common/runtime.hpp"
#include "common/runtime_waiter.hpp"
#include "common/timeout.hpp"

#include <chrono>
#include <concepts>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace common {

// The payload of a one-shot that only signals.
struct Unit {
  friend bool operator==(Unit, Unit) = default;
};

enum class OneshotStatus { value, closed, timed_out };

template <class T>
struct OneshotResult {
  OneshotStatus status = OneshotStatus::closed;
  std::optional<T> value; // set exactly when status is `value`

  bool has_value() const { return status == OneshotStatus::value; }
  bool is_closed() const { return status == OneshotStatus::closed; }
  bool timed_out() const { return status == OneshotStatus::timed_out; }
};

namespace detail {

template <class T>
class OneshotState {
public:
  bool send(T& value) {
    WaiterList waiters;
    {
      std::lock_guard lock(mutex_);
      if (!receiver_alive_ || sender_done_)
        return false;
      value_.emplace(std::move(value));
      sender_done_ = true;
      waiters.swap(waiters_);
    }
    wake(waiters);
    return true;
  }

  void drop_sender() {
    WaiterList waiters;
    {
      std::lock_guard lock(mutex_);
      if (std::exchange(sender_done_, true))
        return;
      waiters.swap(waiters_);
    }
    wake(waiters);
  }

  void drop_receiver() {
    std::optional<T> dropped; // destroyed outside the lock
    std::lock_guard lock(mutex_);
    receiver_alive_ = false;
    dropped.swap(value_);
  }

  bool receiver_closed() {
    std::lock_guard lock(mutex_);
    return !receiver_alive_;
  }

  // nullopt while the sender may still send.
  std::optional<OneshotResult<T>> try_take() {
    std::lock_guard lock(mutex_);
    return take_locked();
  }

  static Awaitable<OneshotResult<T>> async_wait(std::shared_ptr<OneshotState> self) {
    for (;;) {
      if (auto result = self->try_take())
        co_return std::move(*result);
      co_await park([&self](std::shared_ptr<Waiter> waiter) {
        std::unique_lock lock(self->mutex_);
        if (!self->sender_done_) {
          park_in(self->waiters_, std::move(waiter));
          return;
        }
        lock.unlock();
        waiter->notify();
      });
    }
  }

  OneshotResult<T> wait_for(std::chrono::steady_clock::duration timeout) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, timeout, [this] { return sender_done_; }))
      return {OneshotStatus::timed_out, std::nullopt};
    return *take_locked();
  }

private:
  std::optional<OneshotResult<T>> take_locked() {
    if (value_) {
      OneshotResult<T> result{OneshotStatus::value, std::move(value_)};
      value_.reset();
      return result;
    }
    if (sender_done_)
      return OneshotResult<T>{OneshotStatus::closed, std::nullopt};
    return std::nullopt;
  }

  void wake(WaiterList& waiters) {
    changed_.notify_all();
    for (auto& waiter : waiters)
      waiter->notify();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<T> value_;
  bool sender_done_ = false; // sent or dropped
  bool receiver_alive_ = true;
  WaiterList waiters_;
};

} // namespace detail

template <class T>
class OneshotSender {
public:
  OneshotSender() = default;
  explicit OneshotSender(std::shared_ptr<detail::OneshotState<T>> state) : state_(std::move(state)) {}
  OneshotSender(OneshotSender&&) noexcept = default;
  OneshotSender& operator=(OneshotSender&& other) noexcept {
    if (this != &other) {
      reset();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~OneshotSender() { reset(); }

  // False when the receiver is gone or a value was already sent; the value is then dropped.
  bool send(T value) { return state_ && state_->send(value); }
  bool send()
    requires std::same_as<T, Unit>
  {
    return send(Unit{});
  }
  // Whether the waiter has gone away, so a reply would reach nobody.
  bool is_closed() const { return !state_ || state_->receiver_closed(); }
  // Drops this sender now: the receiver sees "closed" unless a value was sent.
  void reset() {
    if (auto state = std::exchange(state_, nullptr))
      state->drop_sender();
  }

private:
  std::shared_ptr<detail::OneshotState<T>> state_;
};

template <class T>
class OneshotReceiver {
public:
  OneshotReceiver() = default;
  explicit OneshotReceiver(std::shared_ptr<detail::OneshotState<T>> state)
      : state_(std::move(state)) {}
  OneshotReceiver(OneshotReceiver&&) noexcept = default;
  OneshotReceiver& operator=(OneshotReceiver&& other) noexcept {
    if (this != &other) {
      reset();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~OneshotReceiver() { reset(); }

  // Waits without a bound: the value, or closed.
  Awaitable<OneshotResult<T>> async_wait() {
    if (!state_)
      return closed_wait();
    return detail::OneshotState<T>::async_wait(state_);
  }
  // The value, closed, or timed out. A value sent after a time-out can still be taken by a later
  // wait.
  Awaitable<OneshotResult<T>> async_wait(std::chrono::steady_clock::duration timeout) {
    return bounded_wait(state_, timeout);
  }
  // The same from a plain thread, blocking it.
  OneshotResult<T> wait_for(std::chrono::steady_clock::duration timeout) {
    if (!state_)
      return {OneshotStatus::closed, std::nullopt};
    return state_->wait_for(timeout);
  }
  // Does not wait; nullopt while the sender may still send.
  std::optional<OneshotResult<T>> try_receive() {
    if (!state_)
      return OneshotResult<T>{OneshotStatus::closed, std::nullopt};
    return state_->try_take();
  }
  // Gives up waiting: the sender's is_closed() becomes true.
  void reset() {
    if (auto state = std::exchange(state_, nullptr))
      state->drop_receiver();
  }

private:
  static Awaitable<OneshotResult<T>> closed_wait() { co_return OneshotResult<T>{}; }
  static Awaitable<OneshotResult<T>> bounded_wait(std::shared_ptr<detail::OneshotState<T>> state,
                                                  std::chrono::steady_clock::duration timeout) {
    if (!state)
      co_return OneshotResult<T>{};
    auto result = co_await with_timeout(detail::OneshotState<T>::async_wait(state), timeout);
    if (!result)
      co_return OneshotResult<T>{OneshotStatus::timed_out, std::nullopt};
    co_return std::move(*result);
  }

  std::shared_ptr<detail::OneshotState<T>> state_;
};

template <class T>
struct OneshotEnds {
  OneshotSender<T> sender;
  OneshotReceiver<T> receiver;
};

template <class T = Unit>
OneshotEnds<T> make_oneshot() {
  auto state = std::make_shared<detail::OneshotState<T>>();
  return {OneshotSender<T>(state), OneshotReceiver<T>(state)};
}

} // namespace common
