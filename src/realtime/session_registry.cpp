/*
 * Holds each channel's generation number in an atomic, its running session in a slot with a mutex
 * of its own, and the routes of both channels under one shared mutex. A start draws a number with
 * advance, stores it in its route and session record, and passes it back in later calls, so
 * overtaken work finds a mismatch and changes nothing. The take functions move a session out of
 * its slot, so when several callers race to end it, one receives it and the others get nullopt.
 */
#include "realtime/session_registry.hpp"

namespace realtime {

std::uint64_t SessionRegistry::generation(RealtimeChannel channel) const {
  return slot(channel).generation.load();
}

std::uint64_t SessionRegistry::advance(RealtimeChannel channel) {
  // fetch_add returns the value before the addition, hence the + 1: from 0 the first caller gets
  // 1, and two simultaneous callers get different numbers.
  return slot(channel).generation.fetch_add(1) + 1;
}

bool SessionRegistry::is_current(RealtimeChannel channel, std::uint64_t generation) const {
  // Reads the atomic without locking, which lets record and announce_if_current call it while they
  // already hold the non-recursive slot mutex.
  return slot(channel).generation.load() == generation;
}

std::optional<ActiveSession> SessionRegistry::take(RealtimeChannel channel) {
  std::lock_guard lock(slot(channel).mutex);
  // A plain move would leave the optional engaged with a moved-from session, and has_session would
  // still say true.
  return std::exchange(slot(channel).active, std::nullopt);
}

std::optional<ActiveSession> SessionRegistry::take_older_than(RealtimeChannel channel,
                                                              std::uint64_t generation) {
  std::lock_guard lock(slot(channel).mutex);
  auto& active = slot(channel).active;
  // With generation 5, a session of 4 is taken, while one of 5 or 6 stays.
  if (active && active->generation < generation) return std::exchange(active, std::nullopt);
  return std::nullopt;
}

std::optional<ActiveSession> SessionRegistry::take_own(RealtimeChannel channel,
                                                       std::uint64_t generation) {
  std::lock_guard lock(slot(channel).mutex);
  auto& active = slot(channel).active;
  if (active && active->generation == generation) return std::exchange(active, std::nullopt);
  return std::nullopt;
}

std::optional<ActiveSession> SessionRegistry::copy(RealtimeChannel channel) const {
  std::lock_guard lock(slot(channel).mutex);
  return slot(channel).active;
}

bool SessionRegistry::has_session(RealtimeChannel channel) const {
  std::lock_guard lock(slot(channel).mutex);
  return slot(channel).active.has_value();
}

std::expected<void, std::string> SessionRegistry::reserve_route(RealtimeChannel channel,
                                                                ReservedRoute route) {
  std::lock_guard lock(routes_mutex_);
  // Check and store share one lock, so two channels starting together cannot both pass against a
  // table that lacks the other. A refusal leaves the previous route in place.
  if (auto checked = validate_feedback_route(channel, route, routes_); !checked) return checked;
  routes_[channel_index(channel)] = std::move(route);
  return {};
}

void SessionRegistry::clear_route_if_current(RealtimeChannel channel, std::uint64_t generation) {
  std::lock_guard lock(routes_mutex_);
  auto& route = routes_[channel_index(channel)];
  if (route && route->generation == generation) route.reset();
}

void SessionRegistry::clear_route_up_to(RealtimeChannel channel, std::uint64_t generation) {
  std::lock_guard lock(routes_mutex_);
  auto& route = routes_[channel_index(channel)];
  if (route && route->generation <= generation) route.reset();
}

std::optional<ReservedRoute> SessionRegistry::route(RealtimeChannel channel) const {
  std::lock_guard lock(routes_mutex_);
  return routes_[channel_index(channel)];
}

std::expected<bool, std::string> SessionRegistry::switch_playback(RealtimeChannel channel,
                                                                  std::uint64_t generation,
                                                                  bool enabled) {
  std::lock_guard lock(routes_mutex_);
  auto& route = routes_[channel_index(channel)];
  if (!route || route->generation != generation)
    return std::unexpected(std::string("Realtime channel route is not active"));
  if (!route->translate_mode)
    return std::unexpected(std::string("Speech playback is only available for translation"));
  if (route->playback_enabled == enabled) return false;
  // The check runs on a copy, so a refused switch leaves the stored route as it was.
  auto candidate = *route;
  candidate.playback_enabled = enabled;
  if (auto checked = validate_feedback_route(channel, candidate, routes_); !checked)
    return std::unexpected(std::move(checked.error()));
  route = std::move(candidate);
  return true;
}

void SessionRegistry::restore_playback(RealtimeChannel channel, std::uint64_t generation,
                                       bool previous) {
  std::lock_guard lock(routes_mutex_);
  auto& route = routes_[channel_index(channel)];
  if (route && route->generation == generation) route->playback_enabled = previous;
}

} // namespace realtime
