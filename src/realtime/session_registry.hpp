#pragma once
// Per channel: the generation counter, the slot of the running session and the route the
// feedback-loop check reads, with their locks. Commands, the start and session tasks meet here.
//
// Generations: every accepted start and every stop advance the channel's counter by one. Work
// of an older generation gives up by itself at fixed check points; nothing is aborted from
// outside. The decisive checks are made under the slot lock (recording a session, announcing a
// start failure or a session's end), and a stop advances the counter before it takes that
// lock, so nothing of an older generation can be announced after the stop's "idle".
//
// The slot lock and the route lock are each held for one step and never together.
#include "common/queue.hpp"
#include "realtime/channel.hpp"
#include "realtime/routes.hpp"
#include "realtime/session_command.hpp"
#include "realtime/session_control.hpp"

#include <array>
#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace realtime {

// The record of a running session in its channel's slot.
struct ActiveSession {
  common::Sender<SessionCommand> command_tx;
  std::uint64_t generation = 0;
  std::shared_ptr<SessionControl> control;
};

class SessionRegistry {
public:
  // --- generations ---
  std::uint64_t generation(RealtimeChannel channel) const;
  // Takes the next generation (for an accepted start or a stop) and returns it.
  std::uint64_t advance(RealtimeChannel channel);
  bool is_current(RealtimeChannel channel, std::uint64_t generation) const;

  // Runs `announce` under the slot lock if `generation` is still current; whether it ran.
  template <class Announce>
  bool announce_if_current(RealtimeChannel channel, std::uint64_t generation, Announce announce) {
    std::lock_guard lock(slot(channel).mutex);
    if (!is_current(channel, generation)) return false;
    announce();
    return true;
  }

  // --- slots ---
  // Records the session if its generation is still current and runs `announce` in the same step.
  template <class Announce>
  bool record(RealtimeChannel channel, ActiveSession session, Announce announce) {
    std::lock_guard lock(slot(channel).mutex);
    if (!is_current(channel, session.generation)) return false;
    slot(channel).active = std::move(session);
    announce();
    return true;
  }
  std::optional<ActiveSession> take(RealtimeChannel channel);
  // Only a session of a generation lower than `generation`.
  std::optional<ActiveSession> take_older_than(RealtimeChannel channel, std::uint64_t generation);
  // Only the session of exactly `generation`.
  std::optional<ActiveSession> take_own(RealtimeChannel channel, std::uint64_t generation);
  std::optional<ActiveSession> copy(RealtimeChannel channel) const;
  bool has_session(RealtimeChannel channel) const;

  // --- routes ---
  // Runs the feedback-loop check and stores the route on success.
  std::expected<void, std::string> reserve_route(RealtimeChannel channel, ReservedRoute route);
  void clear_route_if_current(RealtimeChannel channel, std::uint64_t generation);
  // Removes the channel's route if it belongs to `generation` or an older one, so that a newer
  // start never loses its route (and with it the other channel's loop protection).
  void clear_route_up_to(RealtimeChannel channel, std::uint64_t generation);
  std::optional<ReservedRoute> route(RealtimeChannel channel) const;
  // Switches the playback flag of the route of `generation`, after the feedback-loop check.
  // True when it changed, false when it already was so.
  std::expected<bool, std::string> switch_playback(RealtimeChannel channel,
                                                   std::uint64_t generation, bool enabled);
  // Puts the flag back, if the route still belongs to `generation`.
  void restore_playback(RealtimeChannel channel, std::uint64_t generation, bool previous);

private:
  struct Slot {
    std::atomic<std::uint64_t> generation{0};
    mutable std::mutex mutex;
    std::optional<ActiveSession> active;
  };

  Slot& slot(RealtimeChannel channel) { return slots_[channel_index(channel)]; }
  const Slot& slot(RealtimeChannel channel) const { return slots_[channel_index(channel)]; }

  std::array<Slot, 2> slots_;
  mutable std::mutex routes_mutex_;
  RouteTable routes_;
};

} // namespace realtime
