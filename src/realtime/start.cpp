// RealtimeManager::start: from a request to a running session task.
#include "realtime/manager.hpp"

#include "common/blocking_pool.hpp"
#include "common/doorbell.hpp"
#include "common/timeout.hpp"
#include "realtime/audio_backend.hpp"
#include "realtime/key_source.hpp"
#include "realtime/provider_events.hpp"
#include "realtime/provider_link.hpp"
#include "realtime/provider_protocol.hpp"
#include "realtime/session.hpp"

#include <boost/asio/this_coro.hpp>

namespace realtime {
namespace {

using Result = std::expected<void, std::string>;
using Clock = std::chrono::steady_clock;

std::unexpected<std::string> superseded() { return std::unexpected(std::string(kSupersededText)); }

} // namespace

// (Awaitables are kept in named locals throughout: g++ 12 can mishandle temporaries inside a
// co_await expression.)
common::Awaitable<Result> RealtimeManager::start(RealtimeStartRequest request) {
  auto normalized = normalize_request(std::move(request));
  if (!normalized) co_return std::unexpected(std::move(normalized.error()));
  auto channel = normalized->channel;
  auto generation = advance_generation(channel);
  emit_status(events(), channel, SessionStatus::starting);

  ReservedRoute candidate{.input_device_id = normalized->input_device_id,
                          .output_device_id = normalized->output_device_id,
                          .generation = generation,
                          .translate_mode = normalized->mode == RealtimeMode::translate,
                          .playback_enabled = normalized->playback_enabled};
  if (auto reserved = reserve_route(channel, std::move(candidate)); !reserved) {
    // Only what is older than this request goes: a newer start keeps its route and session.
    clear_route_up_to(channel, generation);
    auto stopping = stop_active_older_than(channel, generation);
    co_await std::move(stopping);
    emit_error(events(), channel, reserved.error());
    co_return reserved;
  }

  auto setting_up = start_generation(std::move(*normalized), generation);
  auto started = co_await std::move(setting_up);
  if (started) co_return Result{};
  clear_route_if_current(channel, generation);
  if (!is_current(channel, generation)) co_return Result{};
  emit_error(events(), channel, started.error());
  co_return started;
}

common::Awaitable<Result> RealtimeManager::start_generation(NormalizedRequest request,
                                                            std::uint64_t generation) {
  auto channel = request.channel;
  auto stopping = stop_active_older_than(channel, generation);
  co_await std::move(stopping);
  if (!is_current(channel, generation)) co_return superseded();

  auto reading = services_.keys.read_openai_api_key();
  auto key = co_await std::move(reading);
  if (!key) co_return std::unexpected(std::move(key.error()));
  if (!is_current(channel, generation)) co_return superseded();

  auto connecting = connect_and_configure(request, std::move(*key), generation);
  auto link = co_await std::move(connecting);
  if (!link) co_return std::unexpected(std::move(link.error()));

  auto* audio = &services_.audio;
  std::unique_ptr<Playback> playback;
  if (request.playback_enabled) {
    auto starting = start_playback_on_pool(*audio, request.output_device_id, request.playback_volume_db);
    auto started = co_await std::move(starting);
    if (!started) {
      auto dropping = (*link)->shut_down(false, services_.timings.graceful_close);
      co_await std::move(dropping);
      co_return std::unexpected(std::move(started.error()));
    }
    playback = std::move(*started);
  }

  // Undoes what is built so far, closing the stream with a Close frame.
  auto undo = [this](std::unique_ptr<ProviderLink>& owned, std::unique_ptr<Capture> capture,
                     std::unique_ptr<Playback> player) -> common::Awaitable<void> {
    auto stopping_capture = stop_capture(std::move(capture));
    co_await std::move(stopping_capture);
    auto stopping_playback = stop_playback(std::move(player));
    co_await std::move(stopping_playback);
    auto closing = owned->shut_down(true, services_.timings.graceful_close);
    co_await std::move(closing);
  };

  if (!is_current(channel, generation)) {
    auto undoing = undo(*link, nullptr, std::move(playback));
    co_await std::move(undoing);
    co_return superseded();
  }

  auto chunks = common::make_channel<PcmChunk>(kCaptureChunkCapacity);
  auto levels = common::make_unbounded_channel<float>();
  // The senders go to the worker only; the channels close when it ends.
  auto starting_capture = start_capture_on_pool(*audio, channel == RealtimeChannel::system,
                                                request.input_device_id, std::move(chunks.sender),
                                                std::move(levels.sender));
  auto capture = co_await std::move(starting_capture);
  if (!capture) {
    auto undoing = undo(*link, nullptr, std::move(playback));
    co_await std::move(undoing);
    co_return std::unexpected(std::move(capture.error()));
  }
  if (!is_current(channel, generation)) {
    auto undoing = undo(*link, std::move(*capture), std::move(playback));
    co_await std::move(undoing);
    co_return superseded();
  }

  auto commands = common::make_channel<SessionCommand>(kSessionCommandCapacity);
  auto gate = common::make_oneshot<common::Unit>();
  SessionParts parts{.channel = channel,
                     .generation = generation,
                     .translate = request.mode == RealtimeMode::translate,
                     .link = std::move(*link),
                     .capture = std::move(*capture),
                     .playback = std::move(playback),
                     .output_device_id = request.output_device_id,
                     .volume_db = request.playback_volume_db,
                     .chunks = std::move(chunks.receiver),
                     .levels = std::move(levels.receiver),
                     .commands = std::move(commands.receiver)};
  auto executor = co_await boost::asio::this_coro::executor;
  common::spawn(executor, gated_session(*this, std::move(gate.receiver), std::move(parts)));
  // Recording announces "listening"; the gate opens after it, so the session's first level or
  // transcript never comes before it. A start superseded here drops the gate: the task undoes.
  if (!record_session(channel, {std::move(commands.sender), generation})) co_return superseded();
  gate.sender.send();
  co_return Result{};
}

common::Awaitable<std::expected<std::unique_ptr<ProviderLink>, std::string>>
RealtimeManager::connect_and_configure(const NormalizedRequest& request, std::string key,
                                       std::uint64_t generation) {
  auto channel = request.channel;
  auto authorization = bearer_authorization(key);
  key.clear();
  if (!authorization) co_return std::unexpected(std::move(authorization.error()));
  ConnectLimits limits{.timeout = services_.timings.connect,
                       .poll = services_.timings.supersede_poll,
                       .max_message_bytes = kMaxProviderMessageBytes};
  auto connecting = connect_provider(
      services_.provider, {std::string(provider_target(request.mode)), std::move(*authorization)},
      limits, [this, channel, generation] { return !is_current(channel, generation); });
  auto connected = co_await std::move(connecting);
  if (!connected) co_return std::unexpected(openai_connect_error(connected.error()));

  auto executor = co_await boost::asio::this_coro::executor;
  auto link = std::make_unique<ProviderLink>(std::move(*connected), executor);
  auto configured = [&]() -> common::Awaitable<Result> {
    auto created = wait_for_setup_event(*link, "session.created", channel, generation);
    if (auto ok = co_await std::move(created); !ok) co_return ok;
    auto update = session_update(channel, request.mode, request.target_language);
    if (!update) co_return std::unexpected(std::move(update.error()));
    auto sending = link->stream().send_text(std::move(*update));
    if (auto sent = co_await std::move(sending); !sent)
      co_return std::unexpected(std::string("Could not configure OpenAI Realtime"));
    auto updated = wait_for_setup_event(*link, "session.updated", channel, generation);
    co_return co_await std::move(updated);
  };
  auto configuring = configured();
  auto result = co_await std::move(configuring);
  if (result) co_return std::move(link);
  // A failed setup drops the connection without a Close frame.
  auto dropping = link->shut_down(false, services_.timings.graceful_close);
  co_await std::move(dropping);
  co_return std::unexpected(std::move(result.error()));
}

common::Awaitable<Result> RealtimeManager::wait_for_setup_event(ProviderLink& link,
                                                                std::string_view type,
                                                                RealtimeChannel channel,
                                                                std::uint64_t generation) {
  auto bell = std::make_shared<common::Doorbell>();
  link.frames().set_doorbell(bell);
  auto deadline = Clock::now() + services_.timings.setup_event;
  for (;;) {
    auto read = link.frames().try_receive();
    if (!read.has_value()) {
      if (!is_current(channel, generation)) co_return superseded();
      auto now = Clock::now();
      if (now >= deadline || read.is_closed())
        co_return std::unexpected(read.is_closed() ? std::string("OpenAI closed Realtime during setup")
                                                   : "OpenAI did not confirm " + std::string(type));
      auto step = std::min<Clock::duration>(services_.timings.supersede_poll, deadline - now);
      auto waiting = common::with_timeout(bell->wait(), step);
      co_await std::move(waiting);
      continue;
    }
    auto& got = *read.value;
    if (got.kind == ProviderRead::Kind::ended)
      co_return std::unexpected(std::string("OpenAI closed Realtime during setup"));
    if (got.kind == ProviderRead::Kind::failed)
      co_return std::unexpected("OpenAI Realtime setup failed: " + sanitize_message(got.error));
    auto event = decode_json_frame(got.frame);
    if (!event) co_return std::unexpected(std::move(event.error()));
    if (!*event) continue;
    if (auto error = provider_error(**event)) co_return std::unexpected(std::move(*error));
    const auto* event_type = common::json::find_member(**event, "type");
    if (event_type && event_type->is_string() && *event_type == type) co_return Result{};
  }
}

} // namespace realtime
