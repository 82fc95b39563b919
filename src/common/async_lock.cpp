#include "common/async_lock.hpp"

#include "common/runtime_waiter.hpp"

#include <algorithm>
#include <deque>
#include <mutex>

namespace common {

struct AsyncLock::State {
  std::mutex mutex;
  bool held = false;
  std::deque<std::weak_ptr<Ticket>> queue; // expired entries are waiters that went away

  // Passes the permit to the oldest waiter still there, or frees it.
  void release();
};

// One queued acquire. If the permit was handed to it but its coroutine never took it (cancelled
// or destroyed on the way), the ticket's destruction passes the permit on.
struct AsyncLock::Ticket {
  std::shared_ptr<State> lock;
  std::shared_ptr<detail::Waiter> waiter;
  bool granted = false; // written under lock->mutex
  bool claimed = false; // written by the acquiring coroutine once it resumes

  explicit Ticket(std::shared_ptr<State> state) : lock(std::move(state)) {}
  ~Ticket() {
    if (granted && !claimed)
      lock->release();
  }
};

void AsyncLock::State::release() {
  std::shared_ptr<Ticket> next;
  {
    std::lock_guard guard(mutex);
    while (!queue.empty() && !next) {
      next = queue.front().lock();
      queue.pop_front();
    }
    if (!next) {
      held = false;
      return;
    }
    next->granted = true;
  }
  // If the waiter is already gone, dropping `next` below runs ~Ticket, which passes it on.
  next->waiter->notify();
}

AsyncLock::AsyncLock() : state_(std::make_shared<State>()) {}

AsyncLock::Guard& AsyncLock::Guard::operator=(Guard&& other) noexcept {
  if (this != &other) {
    unlock();
    state_ = std::move(other.state_);
  }
  return *this;
}

void AsyncLock::Guard::unlock() {
  if (auto state = std::exchange(state_, nullptr))
    state->release();
}

std::optional<AsyncLock::Guard> AsyncLock::try_acquire() {
  std::lock_guard guard(state_->mutex);
  if (state_->held)
    return std::nullopt;
  state_->held = true;
  return Guard(state_);
}

bool AsyncLock::is_locked() const {
  std::lock_guard guard(state_->mutex);
  return state_->held;
}

std::size_t AsyncLock::waiting() const {
  std::lock_guard guard(state_->mutex);
  return std::ranges::count_if(state_->queue, [](const auto& t) { return !t.expired(); });
}

Awaitable<AsyncLock::Guard> AsyncLock::acquire() {
  std::shared_ptr<State> state = state_;
  if (auto guard = try_acquire())
    co_return std::move(*guard);
  auto ticket = std::make_shared<Ticket>(state);
  co_await detail::park([&](std::shared_ptr<detail::Waiter> waiter) {
    std::unique_lock guard(state->mutex);
    if (state->held) {
      ticket->waiter = std::move(waiter);
      state->queue.push_back(ticket);
      return;
    }
    state->held = true; // freed while we were getting ready to wait
    ticket->granted = true;
    guard.unlock();
    waiter->notify();
  });
  ticket->claimed = true;
  co_return Guard(state);
}

} // namespace common
