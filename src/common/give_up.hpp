#pragma once
// When a wait gives up: at its deadline, or once its cancellation signal says so. The signal is
// a question, not an event (has this start's generation moved on?), so a wait asks it again at
// least every `poll` while it sleeps; without a signal it sleeps until the deadline.
#include <algorithm>
#include <chrono>
#include <functional>
#include <utility>

namespace common {

class GiveUp {
public:
  using Clock = std::chrono::steady_clock;
  enum class Reason { none, deadline, cancelled };

  explicit GiveUp(Clock::time_point deadline, std::function<bool()> cancelled = {},
                  std::chrono::milliseconds poll = std::chrono::milliseconds(25))
      : deadline_(deadline), cancelled_(std::move(cancelled)), poll_(poll) {}

  // Why to give up now, if at all; a cancellation wins over a deadline that has also passed.
  Reason due() const {
    if (cancelled_ && cancelled_()) return Reason::cancelled;
    if (Clock::now() >= deadline_) return Reason::deadline;
    return Reason::none;
  }

  // How long a wait may sleep before it asks `due` again: never past the deadline, and no
  // longer than `poll` while there is a signal to ask.
  Clock::duration next_look() const {
    auto left = std::max<Clock::duration>(deadline_ - Clock::now(), Clock::duration::zero());
    return cancelled_ ? std::min<Clock::duration>(left, poll_) : left;
  }

  Clock::time_point deadline() const { return deadline_; }

private:
  Clock::time_point deadline_;
  std::function<bool()> cancelled_;
  std::chrono::milliseconds poll_;
};

} // namespace common
