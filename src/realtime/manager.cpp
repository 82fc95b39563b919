#include "realtime/manager.hpp"

#include "common/oneshot.hpp"
#include "common/timeout.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace realtime {

RealtimeManager::RealtimeManager(RealtimeServices services)
    : services_(std::move(services)), registry_(services_.registry) {}

RealtimeManager::~RealtimeManager() {
  for (auto channel : kAllChannels) {
    // A stale generation keeps every session's end silent; dropping the record closes its
    // command queue, which ends a session that is still running.
    registry_.advance(channel);
    if (auto session = registry_.take(channel)) {
      session->control->request_stop();
      session->control->silence();
    }
  }
  tickets_.wait_for_none();
}

std::optional<ActiveSession> RealtimeManager::begin_stop(RealtimeChannel channel) {
  // The counter moves before the slot lock is taken: a start still in progress then fails its
  // check under that lock and can never record a session after this stop.
  auto generation = registry_.advance(channel);
  registry_.clear_route_up_to(channel, generation);
  emit_status(events(), channel, SessionStatus::stopping);
  return registry_.take(channel);
}

common::Awaitable<void> RealtimeManager::finish_stop(RealtimeChannel channel,
                                                     std::optional<ActiveSession> session) {
  co_await stop_session(std::move(session), services_.timings.stop_reply);
  emit_status(events(), channel, SessionStatus::idle);
}

common::Awaitable<void> RealtimeManager::stop(RealtimeChannel channel) {
  co_await finish_stop(channel, begin_stop(channel));
}

common::Awaitable<void> RealtimeManager::stop_all() {
  namespace asio = boost::asio;
  // The microphone's synchronous part runs first, so with nothing running on it its
  // "stopping" and "idle" go out before the system's "stopping".
  auto microphone = begin_stop(RealtimeChannel::microphone);
  if (!microphone) emit_status(events(), RealtimeChannel::microphone, SessionStatus::idle);
  auto system = begin_stop(RealtimeChannel::system);
  if (!system) emit_status(events(), RealtimeChannel::system, SessionStatus::idle);
  if (!microphone && !system) co_return;
  if (!microphone) co_return co_await finish_stop(RealtimeChannel::system, std::move(system));
  if (!system) co_return co_await finish_stop(RealtimeChannel::microphone, std::move(microphone));
  auto executor = co_await asio::this_coro::executor;
  auto both = asio::experimental::make_parallel_group(
      asio::co_spawn(executor, finish_stop(RealtimeChannel::microphone, std::move(microphone)),
                     asio::deferred),
      asio::co_spawn(executor, finish_stop(RealtimeChannel::system, std::move(system)),
                     asio::deferred));
  co_await std::move(both).async_wait(asio::experimental::wait_for_all(), asio::use_awaitable);
}

common::Awaitable<void> stop_session(std::optional<ActiveSession> session, std::chrono::milliseconds bound) {
  if (!session) co_return;
  auto deadline = std::chrono::steady_clock::now() + bound;
  session->control->request_stop();
  auto reply = common::make_oneshot<common::Unit>();
  // A session stuck elsewhere may leave its queue full; waiting for room counts against the
  // same bound, so no stop can hang. (The command is named first: see runtime.hpp.)
  SessionCommand command{StopCommand{std::move(reply.sender)}};
  auto sent = co_await common::with_timeout(session->command_tx.async_send(std::move(command)), bound);
  auto remaining = deadline - std::chrono::steady_clock::now();
  // A reply, a dropped reply and the time-out all end the wait alike.
  if (sent && *sent && remaining > std::chrono::steady_clock::duration::zero())
    co_await reply.receiver.async_wait(remaining);
  // Whatever the session still does, it does quietly: the stopper announces the end.
  session->control->silence();
}

void RealtimeManager::finish_session(RealtimeChannel channel, std::uint64_t generation,
                                     const std::optional<std::string>& failure,
                                     bool stop_requested) {
  auto released = registry_.take_own(channel, generation); // dropped after the lock
  registry_.clear_route_if_current(channel, generation);
  // Announced under the slot lock, like "listening": a stop that advances the generation after
  // this check emits its own "stopping" and "idle" after it, so the window never ends up
  // showing an error for a channel that was stopped.
  registry_.announce_if_current(channel, generation, [&] {
    if (failure)
      emit_error(events(), channel, *failure);
    else if (stop_requested)
      emit_status(events(), channel, SessionStatus::idle);
  });
}

} // namespace realtime
