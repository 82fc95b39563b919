#pragma once
// Many-producer, one-consumer queues, bounded or unbounded.
//
// - `Sender<T>` is copyable; the queue closes when the last copy is gone, and the receiver
//   still gets every item buffered before that.
// - `Receiver<T>` is move-only; once it is gone (or closed), sends fail and the buffered items
//   are destroyed, so a one-shot reply inside one reports "closed" to its waiter.
// - `try_send` never waits and is safe from plain threads (audio callbacks); it wakes the
//   receiver by posting to the receiver's executor.
// - Awaiting operations resume on the awaiting coroutine's executor and are cancellation-safe:
//   a cancelled `async_receive` leaves its item in the queue. Run a receiver that races a
//   time-out on a strand: on a plain multi-threaded executor the time-out can fire while the
//   receive is already taking its item, and the race then drops it.
// - To wait on several sources at once, give each receiver the same Doorbell and scan them
//   with try_receive; do not race receives with `||`.
#include "common/doorbell.hpp"
#include "common/runtime.hpp"
#include "common/runtime_waiter.hpp"

#include <algorithm>
#include <cstddef>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace common {

enum class SendResult { sent, full, closed };

enum class ReceiveStatus { value, empty, closed };

template <class T>
struct TryReceive {
  ReceiveStatus status = ReceiveStatus::empty;
  std::optional<T> value; // set exactly when status is `value`

  bool has_value() const { return status == ReceiveStatus::value; }
  bool is_empty() const { return status == ReceiveStatus::empty; }
  bool is_closed() const { return status == ReceiveStatus::closed; }
};

namespace detail {

using WaiterList = std::vector<std::shared_ptr<Waiter>>;

// Wake-ups gathered under a lock and delivered after it is released.
struct Wakeups {
  WaiterList waiters;
  std::shared_ptr<Doorbell> doorbell;

  ~Wakeups() {
    for (auto& waiter : waiters)
      waiter->notify();
    if (doorbell)
      doorbell->ring();
  }
};

inline void park_in(WaiterList& list, std::shared_ptr<Waiter> waiter) {
  std::erase_if(list, [](const auto& w) { return !w->parked(); });
  list.push_back(std::move(waiter));
}

template <class T>
class QueueState {
public:
  explicit QueueState(std::size_t capacity) : capacity_(std::max<std::size_t>(capacity, 1)) {}

  // Moves from `value` only when it is sent.
  SendResult try_send(T& value) {
    Wakeups wake;
    std::lock_guard lock(mutex_);
    if (!receiver_alive_)
      return SendResult::closed;
    if (items_.size() >= capacity_)
      return SendResult::full;
    items_.push_back(std::move(value));
    wake_receiver_locked(wake);
    return SendResult::sent;
  }

  static Awaitable<bool> async_send(std::shared_ptr<QueueState> self, T value) {
    for (;;) {
      SendResult result = self->try_send(value);
      if (result != SendResult::full)
        co_return result == SendResult::sent;
      co_await park([&self](std::shared_ptr<Waiter> waiter) {
        std::unique_lock lock(self->mutex_);
        if (self->receiver_alive_ && self->items_.size() >= self->capacity_) {
          park_in(self->send_waiters_, std::move(waiter));
          return;
        }
        lock.unlock();
        waiter->notify();
      });
    }
  }

  TryReceive<T> try_receive() {
    Wakeups wake;
    std::lock_guard lock(mutex_);
    if (!items_.empty()) {
      TryReceive<T> result{ReceiveStatus::value, std::move(items_.front())};
      items_.pop_front();
      wake.waiters.swap(send_waiters_); // there is room now
      return result;
    }
    if (senders_ == 0 || !receiver_alive_)
      return {ReceiveStatus::closed, std::nullopt};
    return {ReceiveStatus::empty, std::nullopt};
  }

  static Awaitable<std::optional<T>> async_receive(std::shared_ptr<QueueState> self) {
    for (;;) {
      TryReceive<T> result = self->try_receive();
      if (result.has_value())
        co_return std::move(result.value);
      if (result.is_closed())
        co_return std::nullopt;
      co_await park([&self](std::shared_ptr<Waiter> waiter) {
        std::unique_lock lock(self->mutex_);
        if (self->items_.empty() && self->senders_ > 0 && self->receiver_alive_) {
          park_in(self->receive_waiters_, std::move(waiter));
          return;
        }
        lock.unlock();
        waiter->notify();
      });
    }
  }

  void add_sender() {
    std::lock_guard lock(mutex_);
    ++senders_;
  }

  void drop_sender() {
    Wakeups wake;
    std::lock_guard lock(mutex_);
    if (--senders_ == 0)
      wake_receiver_locked(wake);
  }

  // The receiving side is gone: fail waiting and later sends, destroy what is buffered.
  void close_receiver() {
    std::deque<T> dropped; // destroyed last, outside the lock
    Wakeups wake;
    std::lock_guard lock(mutex_);
    receiver_alive_ = false;
    dropped.swap(items_);
    wake.waiters.swap(send_waiters_);
    wake.waiters.insert(wake.waiters.end(), receive_waiters_.begin(), receive_waiters_.end());
    receive_waiters_.clear();
    doorbell_.reset();
  }

  bool receiver_closed() {
    std::lock_guard lock(mutex_);
    return !receiver_alive_;
  }

  std::size_t size() {
    std::lock_guard lock(mutex_);
    return items_.size();
  }

  void set_doorbell(std::shared_ptr<Doorbell> doorbell) {
    Wakeups wake;
    std::lock_guard lock(mutex_);
    doorbell_ = std::move(doorbell);
    if (doorbell_ && (!items_.empty() || senders_ == 0))
      wake.doorbell = doorbell_;
  }

private:
  void wake_receiver_locked(Wakeups& wake) {
    wake.waiters.swap(receive_waiters_);
    wake.doorbell = doorbell_;
  }

  std::mutex mutex_;
  std::deque<T> items_;
  const std::size_t capacity_;
  std::size_t senders_ = 0;
  bool receiver_alive_ = true;
  WaiterList receive_waiters_;
  WaiterList send_waiters_;
  std::shared_ptr<Doorbell> doorbell_;
};

} // namespace detail

template <class T>
class Sender {
public:
  Sender() = default; // sends to nobody: every send reports closed
  explicit Sender(std::shared_ptr<detail::QueueState<T>> state) : state_(std::move(state)) {
    state_->add_sender();
  }
  Sender(const Sender& other) : state_(other.state_) {
    if (state_)
      state_->add_sender();
  }
  Sender(Sender&& other) noexcept = default;
  Sender& operator=(Sender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~Sender() { reset(); }

  // Never waits. Thread-safe; the item is dropped unless the result is `sent`.
  SendResult try_send(T value) {
    return state_ ? state_->try_send(value) : SendResult::closed;
  }
  // Waits for room. False (the item dropped) once the receiver is gone.
  Awaitable<bool> async_send(T value) {
    if (!state_)
      return closed_send();
    return detail::QueueState<T>::async_send(state_, std::move(value));
  }
  // Whether the receiver is gone, so that nothing sent would be received.
  bool is_closed() const { return !state_ || state_->receiver_closed(); }
  // Gives up this copy now, as its destruction would.
  void reset() {
    if (auto state = std::exchange(state_, nullptr))
      state->drop_sender();
  }

private:
  static Awaitable<bool> closed_send() { co_return false; }
  std::shared_ptr<detail::QueueState<T>> state_;
};

template <class T>
class Receiver {
public:
  Receiver() = default; // a receiver with no queue: always closed
  explicit Receiver(std::shared_ptr<detail::QueueState<T>> state) : state_(std::move(state)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { close(); }

  TryReceive<T> try_receive() {
    return state_ ? state_->try_receive() : TryReceive<T>{ReceiveStatus::closed, std::nullopt};
  }
  // The next item; nullopt once every sender is gone and the buffer is drained.
  Awaitable<std::optional<T>> async_receive() {
    if (!state_)
      return closed_receive();
    return detail::QueueState<T>::async_receive(state_);
  }
  // Rung on every push and when the queue closes; rung at once if an item is waiting.
  void set_doorbell(std::shared_ptr<Doorbell> doorbell) {
    if (state_)
      state_->set_doorbell(std::move(doorbell));
  }
  // Items buffered now (for tests and diagnostics).
  std::size_t size() const { return state_ ? state_->size() : 0; }
  // Ends the queue from this side, as destruction does: sends fail, buffered items dropped.
  void close() {
    if (auto state = std::exchange(state_, nullptr))
      state->close_receiver();
  }

private:
  static Awaitable<std::optional<T>> closed_receive() { co_return std::nullopt; }
  std::shared_ptr<detail::QueueState<T>> state_;
};

template <class T>
struct QueueEnds {
  Sender<T> sender;
  Receiver<T> receiver;
};

inline constexpr std::size_t unbounded_capacity = std::numeric_limits<std::size_t>::max();

// A queue holding at most `capacity` items (at least 1).
template <class T>
QueueEnds<T> make_queue(std::size_t capacity) {
  auto state = std::make_shared<detail::QueueState<T>>(capacity);
  return {Sender<T>(state), Receiver<T>(state)};
}

// A queue that always has room: try_send never reports full.
template <class T>
QueueEnds<T> make_unbounded_queue() {
  return make_queue<T>(unbounded_capacity);
}

} // namespace common
