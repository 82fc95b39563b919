#include "realtime/manager.hpp"

#include "common/oneshot.hpp"
#include "common/timeout.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace realtime {

RealtimeManager::RealtimeManager(RealtimeServices services) : services_(std::move(services)) {}

// --- stopping --------------------------------------------------------------------------------

std::optional<ActiveSession> RealtimeManager::begin_stop(RealtimeChannel channel) {
  // The counter moves before the slot lock is taken: a start still in progress then fails its
  // check under that lock and can never record a session after this stop.
  auto generation = slot(channel).generation.fetch_add(1) + 1;
  clear_route_up_to(channel, generation);
  emit_status(events(), channel, SessionStatus::stopping);
  std::lock_guard lock(slot(channel).mutex);
  return std::exchange(slot(channel).active, std::nullopt);
}

common::Awaitable<void> RealtimeManager::finish_stop(RealtimeChannel channel,
                                                     std::optional<ActiveSession> session) {
  auto stopping = stop_active_session(std::move(session));
  co_await std::move(stopping);
  emit_status(events(), channel, SessionStatus::idle);
}

common::Awaitable<void> RealtimeManager::stop(RealtimeChannel channel) {
  auto session = begin_stop(channel);
  auto finishing = finish_stop(channel, std::move(session));
  co_await std::move(finishing);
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
  if (!microphone || !system) {
    auto channel = microphone ? RealtimeChannel::microphone : RealtimeChannel::system;
    auto finishing = finish_stop(channel, microphone ? std::move(microphone) : std::move(system));
    co_await std::move(finishing);
    co_return;
  }
  auto executor = co_await asio::this_coro::executor;
  auto both = asio::experimental::make_parallel_group(
      asio::co_spawn(executor, finish_stop(RealtimeChannel::microphone, std::move(microphone)),
                     asio::deferred),
      asio::co_spawn(executor, finish_stop(RealtimeChannel::system, std::move(system)),
                     asio::deferred));
  auto waiting = std::move(both).async_wait(asio::experimental::wait_for_all(), asio::use_awaitable);
  co_await std::move(waiting);
}

common::Awaitable<void> RealtimeManager::stop_active(RealtimeChannel channel) {
  std::optional<ActiveSession> taken;
  {
    std::lock_guard lock(slot(channel).mutex);
    taken = std::exchange(slot(channel).active, std::nullopt);
  }
  auto stopping = stop_active_session(std::move(taken));
  co_await std::move(stopping);
}

common::Awaitable<void> RealtimeManager::stop_active_older_than(RealtimeChannel channel,
                                                                std::uint64_t generation) {
  std::optional<ActiveSession> taken;
  {
    std::lock_guard lock(slot(channel).mutex);
    auto& active = slot(channel).active;
    if (active && active->generation < generation) taken = std::exchange(active, std::nullopt);
  }
  auto stopping = stop_active_session(std::move(taken));
  co_await std::move(stopping);
}

common::Awaitable<void> RealtimeManager::stop_active_session(std::optional<ActiveSession> session) {
  if (!session) co_return;
  auto bound = services_.timings.stop_reply;
  auto deadline = std::chrono::steady_clock::now() + bound;
  // (No structured bindings in coroutines: g++ 12 mishandles them across a suspension.)
  auto reply = common::make_oneshot<common::Unit>();
  // A session stuck elsewhere may leave its queue full; waiting for room counts against the
  // same bound, so no stop can hang.
  // Named locals rather than temporaries inside the co_await expression: g++ 12 can destroy
  // such temporaries at the wrong time.
  SessionCommand command{StopCommand{std::move(reply.sender)}};
  auto send = session->command_tx.async_send(std::move(command));
  auto sent = co_await common::with_timeout(std::move(send), bound);
  if (!sent || !*sent) co_return;
  auto remaining = deadline - std::chrono::steady_clock::now();
  if (remaining <= std::chrono::steady_clock::duration::zero()) co_return;
  // A reply, a dropped reply and the time-out all end the wait alike.
  co_await reply.receiver.async_wait(remaining);
}

// --- generations, slots and routes -----------------------------------------------------------

std::uint64_t RealtimeManager::generation(RealtimeChannel channel) const {
  return slot(channel).generation.load();
}

std::uint64_t RealtimeManager::advance_generation(RealtimeChannel channel) {
  return slot(channel).generation.fetch_add(1) + 1;
}

bool RealtimeManager::is_current(RealtimeChannel channel, std::uint64_t generation) const {
  return slot(channel).generation.load() == generation;
}

common::Awaitable<void> RealtimeManager::wait_for_superseded(RealtimeChannel channel,
                                                             std::uint64_t generation) {
  while (is_current(channel, generation)) {
    auto sleeping = common::sleep_for(services_.timings.supersede_poll);
    co_await std::move(sleeping);
  }
}

void RealtimeManager::emit_status_for_generation(RealtimeChannel channel, std::uint64_t generation,
                                                 SessionStatus status) {
  if (is_current(channel, generation)) emit_status(events(), channel, status);
}

std::expected<void, std::string> RealtimeManager::reserve_route(RealtimeChannel channel,
                                                                ReservedRoute route) {
  std::lock_guard lock(routes_mutex_);
  if (auto checked = validate_feedback_route(channel, route, routes_); !checked) return checked;
  routes_[channel_index(channel)] = std::move(route);
  return {};
}

void RealtimeManager::clear_route_if_current(RealtimeChannel channel, std::uint64_t generation) {
  std::lock_guard lock(routes_mutex_);
  auto& route = routes_[channel_index(channel)];
  if (route && route->generation == generation) route.reset();
}

void RealtimeManager::clear_route_up_to(RealtimeChannel channel, std::uint64_t generation) {
  std::lock_guard lock(routes_mutex_);
  auto& route = routes_[channel_index(channel)];
  if (route && route->generation <= generation) route.reset();
}

std::optional<ReservedRoute> RealtimeManager::route(RealtimeChannel channel) const {
  std::lock_guard lock(routes_mutex_);
  return routes_[channel_index(channel)];
}

bool RealtimeManager::record_session(RealtimeChannel channel, ActiveSession session) {
  auto& target = slot(channel);
  std::lock_guard lock(target.mutex);
  if (target.generation.load() != session.generation) return false;
  target.active = std::move(session);
  // Emission only posts to the window, so it may happen under the lock; a stop needs this
  // lock before it can announce "idle", so "listening" can never follow it.
  emit_status(events(), channel, SessionStatus::listening);
  return true;
}

bool RealtimeManager::has_session(RealtimeChannel channel) const {
  std::lock_guard lock(slot(channel).mutex);
  return slot(channel).active.has_value();
}

void RealtimeManager::finish_session(RealtimeChannel channel, std::uint64_t generation,
                                     const std::optional<std::string>& failure,
                                     bool stop_requested) {
  std::optional<ActiveSession> released; // dropped after the lock
  {
    auto& target = slot(channel);
    std::lock_guard lock(target.mutex);
    if (target.active && target.active->generation == generation)
      released = std::exchange(target.active, std::nullopt);
  }
  clear_route_if_current(channel, generation);
  // The end is announced under the slot lock, like "listening": a stop that advances the
  // generation after this check emits its own "stopping" and "idle" after it, so the window
  // never ends up showing an error for a channel that was stopped.
  auto& target = slot(channel);
  std::lock_guard lock(target.mutex);
  if (target.generation.load() != generation) return;
  if (failure)
    emit_error(events(), channel, *failure);
  else if (stop_requested)
    emit_status(events(), channel, SessionStatus::idle);
}

} // namespace realtime
