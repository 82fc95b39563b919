// Switching playback and changing its volume during a running session.
#include "realtime/manager.hpp"

#include "common/timeout.hpp"

namespace realtime {
namespace {

using Result = std::expected<void, std::string>;

std::unexpected<std::string> refuse(std::string_view text) {
  return std::unexpected(std::string(text));
}

// Sends `command` (waiting for room, within `bound`) and waits for its reply within what is
// left of `bound`. nullopt: the queue or the reply was closed; a timed-out wait gives `timeout`.
// (Awaitables are kept in named locals: g++ 12 can mishandle temporaries inside co_await.)
template <class Command>
common::Awaitable<std::optional<Result>> ask(common::Sender<SessionCommand>& commands,
                                             Command command,
                                             common::OneshotReceiver<Result> reply,
                                             std::chrono::milliseconds bound,
                                             std::string_view timeout) {
  auto deadline = std::chrono::steady_clock::now() + bound;
  auto sending = commands.async_send(SessionCommand{std::move(command)});
  auto sent = co_await common::with_timeout(std::move(sending), bound);
  if (!sent) co_return refuse(timeout);
  if (!*sent) co_return std::nullopt;
  auto waiting = reply.async_wait(deadline - std::chrono::steady_clock::now());
  auto answer = co_await std::move(waiting);
  if (answer.timed_out()) co_return refuse(timeout);
  if (answer.is_closed()) co_return std::nullopt;
  co_return std::move(*answer.value);
}

} // namespace

std::optional<ActiveSession> RealtimeManager::copy_session(RealtimeChannel channel) const {
  std::lock_guard lock(slot(channel).mutex);
  return slot(channel).active;
}

void RealtimeManager::restore_playback_route(RealtimeChannel channel, std::uint64_t generation,
                                             bool previous) {
  std::lock_guard lock(routes_mutex_);
  auto& route = routes_[channel_index(channel)];
  if (route && route->generation == generation) route->playback_enabled = previous;
}

common::Awaitable<Result> RealtimeManager::set_playback_enabled(RealtimeChannel channel,
                                                                bool enabled) {
  auto session = copy_session(channel);
  if (!session) co_return refuse("Realtime channel is not active");
  {
    std::lock_guard lock(routes_mutex_);
    auto& route = routes_[channel_index(channel)];
    if (!route || route->generation != session->generation)
      co_return refuse("Realtime channel route is not active");
    if (!route->translate_mode) co_return refuse("Speech playback is only available for translation");
    if (route->playback_enabled == enabled) co_return Result{};
    auto candidate = *route;
    candidate.playback_enabled = enabled;
    if (auto checked = validate_feedback_route(channel, candidate, routes_); !checked)
      co_return checked;
    route = std::move(candidate);
  }
  auto reply = common::make_oneshot<Result>();
  auto asking = ask(session->command_tx, SetPlaybackEnabledCommand{enabled, std::move(reply.sender)},
                    std::move(reply.receiver), services_.timings.playback_reply,
                    "Timed out while changing speech playback");
  auto answer = co_await std::move(asking);
  if (answer && *answer) co_return Result{};
  restore_playback_route(channel, session->generation, !enabled);
  if (!answer) co_return refuse("Realtime channel stopped before playback changed");
  co_return std::move(*answer);
}

common::Awaitable<Result> RealtimeManager::set_playback_volume(RealtimeChannel channel,
                                                               float volume_db) {
  if (auto checked = check_volume_db(volume_db); !checked) co_return checked;
  auto session = copy_session(channel);
  if (!session) co_return refuse("Realtime channel is not active");
  auto reply = common::make_oneshot<Result>();
  auto asking = ask(session->command_tx, SetPlaybackVolumeCommand{volume_db, std::move(reply.sender)},
                    std::move(reply.receiver), services_.timings.playback_reply,
                    "Timed out while changing speech playback volume");
  auto answer = co_await std::move(asking);
  if (!answer) co_return refuse("Realtime channel stopped before volume changed");
  co_return std::move(*answer);
}

} // namespace realtime
