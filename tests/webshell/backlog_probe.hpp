#pragma once
// Reads how much a window's backlog holds through what its producers use: a probe takes the room
// that should be left and asks whether the backlog is full, then gives it back.
#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include "common/doorbell.hpp"
#include "common/event_backlog.hpp"

namespace webshell::test_support {

// True if the backlog holds at most `events` events and, when given, at most `bytes` bytes (both
// below its bounds). A backlog that has been full answers false until it is down to half.
inline bool holds_at_most(const std::shared_ptr<common::EventBacklog>& backlog, std::size_t events,
                          std::optional<std::size_t> bytes = std::nullopt) {
  const auto bounds = backlog->bounds();
  std::vector<std::unique_ptr<common::BacklogEntry>> probe;
  probe.push_back(std::make_unique<common::BacklogEntry>(backlog, bytes ? bounds.bytes - *bytes - 1 : 0));
  while (probe.size() < bounds.events - events - 1)
    probe.push_back(std::make_unique<common::BacklogEntry>(backlog, 0));
  return backlog->has_room(std::make_shared<common::Doorbell>());
}

inline bool is_empty(const std::shared_ptr<common::EventBacklog>& backlog) { return holds_at_most(backlog, 0, 0); }

} // namespace webshell::test_support
