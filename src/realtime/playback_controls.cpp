// Switching playback and changing its volume during a running session.
#include "realtime/manager.hpp"

#include "common/timeout.hpp"

namespace realtime {
namespace {

using Result = std::expected<void, std::string>;

// Lets a literal be returned directly from functions whose error type is std::string. The text is
// copied, so the view need not outlive the call.
std::unexpected<std::string> refuse(std::string_view text) {
  return std::unexpected(std::string(text));
}

// Sends `command` (waiting for room, within `bound`) and waits for its reply within what is
// left of `bound`. nullopt: the queue or the reply was closed; a timed-out wait gives `timeout`.
template <class Command>
common::Awaitable<std::optional<Result>> ask(common::Sender<SessionCommand>& commands,
                                             Command command,
                                             common::OneshotReceiver<Result> reply,
                                             std::chrono::milliseconds bound,
                                             std::string_view timeout) {
  // The deadline is fixed before the send, so sending and waiting share one bound. With a bound of
  // 2000 ms and a send that waits 500 ms for room, the reply gets the remaining 1500 ms.
  auto deadline = std::chrono::steady_clock::now() + bound;
  SessionCommand queued{std::move(command)};
  auto sent = co_await common::with_timeout(commands.async_send(std::move(queued)), bound);
  if (!sent) co_return refuse(timeout);
  // The outer result being empty meant the time ran out; a false inside it means the queue was
  // closed, which the caller words in its own way.
  if (!*sent) co_return std::nullopt;
  auto answer = co_await reply.async_wait(deadline - std::chrono::steady_clock::now());
  if (answer.timed_out()) co_return refuse(timeout);
  if (answer.is_closed()) co_return std::nullopt;
  co_return std::move(*answer.value);
}

} // namespace

common::Awaitable<Result> RealtimeManager::set_playback_enabled(RealtimeChannel channel,
                                                                bool enabled) {
  auto session = registry_.copy(channel);
  if (!session) co_return refuse("Realtime channel is not active");
  // The registry is switched before the session is asked. The generation from the copy goes to
  // this call and to the restore below, so both name the same session.
  auto switched = registry_.switch_playback(channel, session->generation, enabled);
  if (!switched) co_return std::unexpected(std::move(switched.error()));
  // False means there was nothing to switch, so no command is sent and the call succeeds at once.
  if (!*switched) co_return Result{};
  auto reply = common::make_oneshot<Result>();
  // (The command is named before the co_await: see runtime.hpp.)
  SetPlaybackEnabledCommand command{enabled, std::move(reply.sender)};
  auto answer = co_await ask(session->command_tx, std::move(command), std::move(reply.receiver),
                             services_.timings.playback_reply,
                             "Timed out while changing speech playback");
  if (answer && *answer) co_return Result{};
  // A closed queue, a timeout and a refusal by the session all end here. The switch above reported
  // a change, so the earlier value was the opposite one: a failed switch to true puts false back.
  registry_.restore_playback(channel, session->generation, !enabled);
  if (!answer) co_return refuse("Realtime channel stopped before playback changed");
  co_return std::move(*answer);
}

common::Awaitable<Result> RealtimeManager::set_playback_volume(RealtimeChannel channel,
                                                               float volume_db) {
  // Checked first, so a refused value reaches neither the registry nor the session's queue.
  if (auto checked = check_volume_db(volume_db); !checked) co_return checked;
  auto session = registry_.copy(channel);
  if (!session) co_return refuse("Realtime channel is not active");
  auto reply = common::make_oneshot<Result>();
  SetPlaybackVolumeCommand command{volume_db, std::move(reply.sender)};
  auto answer = co_await ask(session->command_tx, std::move(command), std::move(reply.receiver),
                             services_.timings.playback_reply,
                             "Timed out while changing speech playback volume");
  // Unlike the playback switch, nothing was written to the registry beforehand, so a failure has
  // nothing to put back.
  if (!answer) co_return refuse("Realtime channel stopped before volume changed");
  co_return std::move(*answer);
}

} // namespace realtime
