#pragma once
// The live-session service: what the commands ask of it. Per channel at most one session runs;
// the channel table (generations, slots, routes) is the SessionRegistry it is given, and each
// running session is a task of its own with the manager as its SessionHost.
#include "common/event_sink.hpp"
#include "common/runtime.hpp"
#include "realtime/channel.hpp"
#include "realtime/events.hpp"
#include "realtime/provider_stream.hpp"
#include "realtime/session_host.hpp"
#include "realtime/session_registry.hpp"
#include "realtime/start_request.hpp"

#include <expected>
#include <memory>
#include <optional>
#include <string>

namespace realtime {

class AudioBackend;
class OpenAiKeySource;
class ProviderLink;

// What the manager works with. Everything here outlives the manager.
struct RealtimeServices {
  common::EventSink& events;
  OpenAiKeySource& keys;
  AudioBackend& audio;
  SessionRegistry& registry; // the channel table the manager keeps
  ProviderEndpoint provider = {};
  ProviderNetwork network = {};
  Timings timings = {};
};

// The stop handshake with one session: the stop flag, Stop into its queue, then its reply, all
// within `bound`; then the session is silenced. Emits nothing; without a session it does nothing.
common::Awaitable<void> stop_session(std::optional<ActiveSession> session, std::chrono::milliseconds bound);

// The host of the sessions it starts (session_host.hpp).
class RealtimeManager final : public SessionHost {
public:
  explicit RealtimeManager(RealtimeServices services);
  // Ends every session quietly and waits until each session task has ended (the host contract
  // of session_host.hpp). Call it off the runtime's threads, while the runtime runs or after it
  // is gone.
  ~RealtimeManager();
  RealtimeManager(const RealtimeManager&) = delete;
  RealtimeManager& operator=(const RealtimeManager&) = delete;

  // Validates the request, takes a generation, announces "starting", reserves the route, reads
  // the key, connects and configures the provider, starts playback (if asked) and capture, and
  // hands everything to a session task. A newer start or a stop on the channel supersedes it:
  // it then undoes its work and succeeds silently. Any other failure is announced as an error
  // event and returned.
  common::Awaitable<std::expected<void, std::string>> start(RealtimeStartRequest request);

  // Switches translated speech on or off: the route changes first (after the feedback-loop
  // check), and is put back if the session does not confirm within the playback bound.
  common::Awaitable<std::expected<void, std::string>> set_playback_enabled(RealtimeChannel channel,
                                                                           bool enabled);
  common::Awaitable<std::expected<void, std::string>> set_playback_volume(RealtimeChannel channel,
                                                                          float volume_db);

  // Advances the generation, frees the channel's route, emits "stopping", stops the running
  // session (waiting at most the stop bound) and emits "idle"; both statuses always go out.
  // A session it gives up on says nothing more.
  common::Awaitable<void> stop(RealtimeChannel channel);
  // Both channels at once on the caller's task, the microphone's first; returns when both are
  // done, so it takes as long as the slower one.
  common::Awaitable<void> stop_all();

  // The channel table, to look at.
  const SessionRegistry& registry() const { return registry_; }
  // Session tasks that have not ended yet.
  std::size_t session_tasks() const { return tickets_.outstanding(); }

  // SessionHost
  const Timings& timings() const override { return services_.timings; }
  AudioBackend& audio() override { return services_.audio; }
  void finish_session(RealtimeChannel channel, std::uint64_t generation,
                      const std::optional<std::string>& failure, bool stop_requested) override;

private:
  common::EventSink& events() { return services_.events; }

  // The start of one generation, in steps (start.cpp): each builds its part into the work and
  // `undo` takes down whatever is there, so a step that fails or is superseded leaves nothing.
  struct StartWork;
  using StartStep = common::Awaitable<std::expected<void, std::string>> (RealtimeManager::*)(StartWork&);
  common::Awaitable<std::expected<void, std::string>> start_generation(NormalizedRequest request,
                                                                      std::uint64_t generation);
  common::Awaitable<std::expected<void, std::string>> stop_older_session(StartWork& work);
  common::Awaitable<std::expected<void, std::string>> read_key(StartWork& work);
  common::Awaitable<std::expected<void, std::string>> connect(StartWork& work);
  common::Awaitable<std::expected<void, std::string>> start_playback(StartWork& work);
  common::Awaitable<std::expected<void, std::string>> start_capture(StartWork& work);
  common::Awaitable<void> undo(StartWork& work);
  common::Awaitable<std::expected<void, std::string>> hand_over(StartWork& work);
  common::Awaitable<std::expected<std::unique_ptr<ProviderLink>, std::string>> connect_and_configure(
      const NormalizedRequest& request, std::string key, std::uint64_t generation);

  // The synchronous first half of `stop`: what runs before the reply wait.
  std::optional<ActiveSession> begin_stop(RealtimeChannel channel);
  common::Awaitable<void> finish_stop(RealtimeChannel channel, std::optional<ActiveSession> session);

  RealtimeServices services_;
  SessionRegistry& registry_;
  SessionTickets tickets_;
};

} // namespace realtime
