#include "common/event_backlog.hpp"

#include "common/doorbell.hpp"

#include <algorithm>

namespace common {

void EventBacklog::add(std::size_t bytes) {
  std::lock_guard lock(mutex_);
  auto& f = figures_;
  ++f.events;
  f.bytes += bytes;
  f.peak_events = std::max(f.peak_events, f.events);
  f.peak_bytes = std::max(f.peak_bytes, f.bytes);
  if (f.events >= bounds_.events || f.bytes >= bounds_.bytes) f.full = true;
}

void EventBacklog::remove(std::size_t bytes) {
  std::vector<std::weak_ptr<Doorbell>> ready;
  {
    std::lock_guard lock(mutex_);
    auto& f = figures_;
    f.events -= std::min<std::size_t>(f.events, 1);
    f.bytes -= std::min(f.bytes, bytes);
    // Resuming only at half the bounds lets a producer read a run of events per wake-up.
    if (!f.full || f.events > bounds_.events / 2 || f.bytes > bounds_.bytes / 2) return;
    f.full = false;
    ready.swap(waiting_);
  }
  for (auto& weak : ready)
    if (auto bell = weak.lock()) bell->ring();
}

bool EventBacklog::has_room(const std::shared_ptr<Doorbell>& bell) {
  std::lock_guard lock(mutex_);
  if (!figures_.full) return true;
  std::erase_if(waiting_, [](const auto& weak) { return weak.expired(); });
  if (std::none_of(waiting_.begin(), waiting_.end(), [&](const auto& weak) { return weak.lock() == bell; }))
    waiting_.push_back(bell);
  return false;
}

EventBacklog::Figures EventBacklog::figures() const {
  std::lock_guard lock(mutex_);
  Figures figures = figures_;
  figures.waiting = waiting_.size();
  return figures;
}

} // namespace common
