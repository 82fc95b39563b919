#pragma once
// The one shared service object of live sessions: per channel a generation counter and the
// record of the running session, plus the route table the feedback-loop check reads. It has no
// task of its own; commands and session tasks call its small coordinating steps.
//
// Generations: every accepted start and every stop advance the channel's counter by one. Work
// of an older generation gives up by itself at fixed check points; nothing is aborted from
// outside. The decisive check is made under the slot lock when a session is recorded, and a
// stop advances the counter before it takes that lock.
#include "common/channel.hpp"
#include "common/event_sink.hpp"
#include "common/runtime.hpp"
#include "realtime/channel.hpp"
#include "realtime/events.hpp"
#include "realtime/provider_stream.hpp"
#include "realtime/routes.hpp"
#include "realtime/session_command.hpp"
#include "realtime/start_request.hpp"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <string>

namespace realtime {

class AudioBackend;
class OpenAiKeySource;
class ProviderLink;

struct ActiveSession {
  common::Sender<SessionCommand> command_tx;
  std::uint64_t generation = 0;
};

// Every bound the live session keeps, with the documented defaults; tests shrink them.
struct Timings {
  std::chrono::milliseconds key_read{8000};
  std::chrono::milliseconds connect{15000};
  std::chrono::milliseconds setup_event{10000};
  std::chrono::milliseconds graceful_close{3000};
  std::chrono::milliseconds stop_reply{5000};
  std::chrono::milliseconds playback_reply{10000};
  std::chrono::milliseconds supersede_poll{25};
};

// What the manager works with. Everything here outlives the manager.
struct RealtimeServices {
  common::EventSink& events;
  OpenAiKeySource& keys;
  AudioBackend& audio;
  ProviderEndpoint provider = {};
  Timings timings = {};
};

class RealtimeManager {
public:
  explicit RealtimeManager(RealtimeServices services);
  RealtimeManager(const RealtimeManager&) = delete;
  RealtimeManager& operator=(const RealtimeManager&) = delete;

  // --- starting ------------------------------------------------------------------------------

  // Validates the request, takes a generation, announces "starting", reserves the route, reads
  // the key, connects and configures the provider, starts playback (if asked) and capture, and
  // hands everything to a session task. A newer start or a stop on the channel supersedes it:
  // it then undoes its work and succeeds silently. Any other failure is announced as an error
  // event and returned.
  common::Awaitable<std::expected<void, std::string>> start(RealtimeStartRequest request);

  // --- playback during a session ------------------------------------------------------------

  // Switches translated speech on or off: the route changes first (after the feedback-loop
  // check), and is put back if the session does not confirm within the playback bound.
  common::Awaitable<std::expected<void, std::string>> set_playback_enabled(RealtimeChannel channel,
                                                                           bool enabled);
  common::Awaitable<std::expected<void, std::string>> set_playback_volume(RealtimeChannel channel,
                                                                          float volume_db);

  // --- stopping (never fails) ----------------------------------------------------------------

  // Advances the generation, frees the channel's route, emits "stopping", stops the running
  // session (waiting at most the stop bound) and emits "idle"; both statuses always go out.
  common::Awaitable<void> stop(RealtimeChannel channel);
  // Both channels at once on the caller's task, the microphone's first; returns when both are
  // done, so it takes as long as the slower one.
  common::Awaitable<void> stop_all();
  // Takes the channel's session out of its slot and stops it; emits nothing.
  common::Awaitable<void> stop_active(RealtimeChannel channel);
  // The same, only for a session of a generation lower than `generation`.
  common::Awaitable<void> stop_active_older_than(RealtimeChannel channel, std::uint64_t generation);
  // The stop handshake with one session: Stop into its queue, then its reply. The whole
  // handshake, the wait for room in a full queue included, is bounded by the stop bound.
  common::Awaitable<void> stop_active_session(std::optional<ActiveSession> session);

  // --- generations, slots and routes ---------------------------------------------------------

  std::uint64_t generation(RealtimeChannel channel) const;
  // Takes the next generation for an accepted start and returns it.
  std::uint64_t advance_generation(RealtimeChannel channel);
  bool is_current(RealtimeChannel channel, std::uint64_t generation) const;
  // Completes once the channel's generation is no longer `generation` (polled).
  common::Awaitable<void> wait_for_superseded(RealtimeChannel channel, std::uint64_t generation);
  // Emits `status` only while `generation` is still the channel's.
  void emit_status_for_generation(RealtimeChannel channel, std::uint64_t generation,
                                  SessionStatus status);

  // Runs the feedback-loop check under the route lock and stores the route on success.
  std::expected<void, std::string> reserve_route(RealtimeChannel channel, ReservedRoute route);
  void clear_route_if_current(RealtimeChannel channel, std::uint64_t generation);
  // Removes the channel's route if it belongs to `generation` or an older one, so that a newer
  // start never loses its route (and with it the other channel's loop protection).
  void clear_route_up_to(RealtimeChannel channel, std::uint64_t generation);
  std::optional<ReservedRoute> route(RealtimeChannel channel) const;

  // Records the session if its generation is still current, and announces "listening" in the
  // same step, so a stop can never be followed by a late "listening". False when superseded.
  bool record_session(RealtimeChannel channel, ActiveSession session);
  bool has_session(RealtimeChannel channel) const;

  // The end of a session task: frees its slot and route if they are still its own, then
  // announces the end (the failure, or "idle" after a stop) if its generation is current.
  void finish_session(RealtimeChannel channel, std::uint64_t generation,
                      const std::optional<std::string>& failure, bool stop_requested);

  common::EventSink& events() { return services_.events; }
  const RealtimeServices& services() const { return services_; }

private:
  struct ChannelSlot {
    std::atomic<std::uint64_t> generation{0};
    mutable std::mutex mutex;
    std::optional<ActiveSession> active;
  };

  ChannelSlot& slot(RealtimeChannel channel) { return slots_[channel_index(channel)]; }
  const ChannelSlot& slot(RealtimeChannel channel) const { return slots_[channel_index(channel)]; }
  common::Awaitable<std::expected<void, std::string>> start_generation(NormalizedRequest request,
                                                                      std::uint64_t generation);
  common::Awaitable<std::expected<std::unique_ptr<ProviderLink>, std::string>> connect_and_configure(
      const NormalizedRequest& request, std::string key, std::uint64_t generation);
  common::Awaitable<std::expected<void, std::string>> wait_for_setup_event(
      ProviderLink& link, std::string_view type, RealtimeChannel channel, std::uint64_t generation);

  std::optional<ActiveSession> copy_session(RealtimeChannel channel) const;
  void restore_playback_route(RealtimeChannel channel, std::uint64_t generation, bool previous);

  // The synchronous first half of `stop`: what runs before the reply wait.
  std::optional<ActiveSession> begin_stop(RealtimeChannel channel);
  common::Awaitable<void> finish_stop(RealtimeChannel channel, std::optional<ActiveSession> session);

  RealtimeServices services_;
  std::array<ChannelSlot, 2> slots_;
  mutable std::mutex routes_mutex_;
  RouteTable routes_;
};

} // namespace realtime
