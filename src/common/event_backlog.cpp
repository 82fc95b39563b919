/*
 * Counts events and bytes on their way to a window: has_room turns a producer away once either
 * count reaches its bound and lists its bell, which remove rings when both are down to half.
 */
#include "common/event_backlog.hpp"

#include "common/doorbell.hpp"

#include <algorithm>

namespace common {

void EventBacklog::add(std::size_t bytes) {
  std::lock_guard lock(mutex_);
  ++events_;
  bytes_ += bytes;
  if (events_ >= bounds_.events || bytes_ >= bounds_.bytes) full_ = true;
}

void EventBacklog::remove(std::size_t bytes) {
  std::set<std::weak_ptr<Doorbell>, std::owner_less<>> ready;
  {
    std::lock_guard lock(mutex_);
    events_ -= std::min<std::size_t>(events_, 1);
    bytes_ -= std::min(bytes_, bytes);
    // Resuming only at half the bounds lets a producer read a run of events per wake-up.
    if (!full_ || events_ > bounds_.events / 2 || bytes_ > bounds_.bytes / 2) return;
    full_ = false;
    ready.swap(waiting_);
  }
  // The bells ring after the lock is released, so mutex_ is not held while a bell takes its own.
  for (auto& weak : ready)
    if (auto bell = weak.lock()) bell->ring();
}

bool EventBacklog::has_room(const std::shared_ptr<Doorbell>& bell) {
  std::lock_guard lock(mutex_);
  if (!full_) return true;
  std::erase_if(waiting_, [](const auto& weak) { return weak.expired(); });
  waiting_.insert(bell);
  return false;
}

} // namespace common
