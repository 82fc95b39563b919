#pragma once
// The events sent towards a window that its page has not taken yet. The sink counts each event
// from its emission until the page is done with it; a producer that could emit without end (a
// provider's stream) stops reading while the backlog is full, so what waits for a slow page is
// bounded and the rest waits upstream (TCP pushes back on the peer). Nothing is ever dropped:
// other emissions are counted but never held back.
#include <cstddef>
#include <memory>
#include <mutex>
#include <set>

namespace common {

class Doorbell; // common/doorbell.hpp

// What a full backlog holds: a few seconds of a fast provider, a moment for a page that keeps up.
struct BacklogBounds {
  std::size_t events = 2048;
  std::size_t bytes = 4 * 1024 * 1024;
};

class EventBacklog {
public:
  using Bounds = BacklogBounds;

  explicit EventBacklog(Bounds bounds = {}) : bounds_(bounds) {}
  EventBacklog(const EventBacklog&) = delete;
  EventBacklog& operator=(const EventBacklog&) = delete;

  // Safe from any thread.
  void add(std::size_t bytes);
  // Once a full backlog is down to half its bounds, rings every bell that asked.
  void remove(std::size_t bytes);

  // False while full; `bell` is then rung once there is room again. Safe from any thread.
  bool has_room(const std::shared_ptr<Doorbell>& bell);

  Bounds bounds() const { return bounds_; }

private:
  const Bounds bounds_;
  std::mutex mutex_;
  std::size_t events_ = 0; // guarded by mutex_, as the rest
  std::size_t bytes_ = 0;
  bool full_ = false;
  // The producers to ring once there is room; a set, so one that asks again still waits once.
  std::set<std::weak_ptr<Doorbell>, std::owner_less<>> waiting_;
};

// One event's place in a backlog: taken when made, given back when the last copy goes.
class BacklogEntry {
public:
  BacklogEntry(std::shared_ptr<EventBacklog> backlog, std::size_t bytes)
      : backlog_(std::move(backlog)), bytes_(bytes) {
    if (backlog_) backlog_->add(bytes_);
  }
  ~BacklogEntry() {
    if (backlog_) backlog_->remove(bytes_);
  }
  BacklogEntry(const BacklogEntry&) = delete;
  BacklogEntry& operator=(const BacklogEntry&) = delete;

private:
  std::shared_ptr<EventBacklog> backlog_;
  std::size_t bytes_;
};

} // namespace common
