// RealtimeManager::start: from a request to a running session task.
#include "realtime/manager.hpp"

#include "common/oneshot.hpp"
#include "realtime/audio_backend.hpp"
#include "realtime/key_source.hpp"
#include "realtime/provider_events.hpp"
#include "realtime/provider_link.hpp"
#include "realtime/provider_protocol.hpp"
#include "realtime/session.hpp"
#include "realtime/setup_wait.hpp"

#include <boost/asio/this_coro.hpp>

// g++ 12 pairs the coroutine frames' own operator new and delete wrongly once it inlines them
// here, and warns of a mismatch the frames do not have.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace realtime {
namespace {

using Result = std::expected<void, std::string>;
using Clock = std::chrono::steady_clock;

std::unexpected<std::string> superseded() { return std::unexpected(std::string(kSupersededText)); }

} // namespace

common::Awaitable<Result> RealtimeManager::start(RealtimeStartRequest request) {
  auto normalized = normalize_request(std::move(request));
  if (!normalized) co_return std::unexpected(std::move(normalized.error()));
  auto channel = normalized->channel;
  auto generation = registry_.advance(channel);
  emit_status(events(), channel, SessionStatus::starting);

  ReservedRoute candidate{.input_device_id = normalized->input_device_id,
                          .output_device_id = normalized->output_device_id,
                          .generation = generation,
                          .translate_mode = normalized->mode == RealtimeMode::translate,
                          .playback_enabled = normalized->playback_enabled};
  if (auto reserved = registry_.reserve_route(channel, std::move(candidate)); !reserved) {
    // Only what is older than this request goes: a newer start keeps its route and session.
    registry_.clear_route_up_to(channel, generation);
    co_await stop_session(registry_.take_older_than(channel, generation));
    emit_error(events(), channel, reserved.error());
    co_return reserved;
  }

  auto started = co_await start_generation(std::move(*normalized), generation);
  if (started) co_return Result{};
  registry_.clear_route_if_current(channel, generation);
  // Checked and announced in one step under the slot lock, so a stop in between cannot be
  // followed by this error.
  if (!registry_.announce_if_current(channel, generation,
                                     [&] { emit_error(events(), channel, started.error()); }))
    co_return Result{};
  co_return started;
}

common::Awaitable<Result> RealtimeManager::start_generation(NormalizedRequest request,
                                                            std::uint64_t generation) {
  auto channel = request.channel;
  co_await stop_session(registry_.take_older_than(channel, generation));
  if (!registry_.is_current(channel, generation)) co_return superseded();

  auto key = co_await services_.keys.read_openai_api_key();
  if (!key) co_return std::unexpected(std::move(key.error()));
  if (!registry_.is_current(channel, generation)) co_return superseded();

  auto link = co_await connect_and_configure(request, std::move(*key), generation);
  if (!link) co_return std::unexpected(std::move(link.error()));

  auto& audio = services_.audio;
  std::unique_ptr<Playback> playback;
  if (request.playback_enabled) {
    auto started = co_await start_playback_on_pool(audio, request.output_device_id,
                                                   request.playback_volume_db);
    if (!started) {
      co_await (*link)->shut_down(false, services_.timings.graceful_close);
      co_return std::unexpected(std::move(started.error()));
    }
    playback = std::move(*started);
  }

  // Undoes what is built so far, closing the stream with a Close frame. (A capturing lambda
  // is named before it is awaited: see runtime.hpp.)
  auto undo = [this](std::unique_ptr<ProviderLink>& owned, std::unique_ptr<Capture> capture,
                     std::unique_ptr<Playback> player) -> common::Awaitable<void> {
    co_await stop_capture(std::move(capture));
    co_await stop_playback(std::move(player));
    co_await owned->shut_down(true, services_.timings.graceful_close);
  };

  if (!registry_.is_current(channel, generation)) {
    co_await undo(*link, nullptr, std::move(playback));
    co_return superseded();
  }

  auto chunks = common::make_channel<PcmChunk>(kCaptureChunkCapacity);
  auto levels = common::make_unbounded_channel<float>();
  // The senders go to the worker only; the channels close when it ends.
  auto capture = co_await start_capture_on_pool(audio, channel == RealtimeChannel::system,
                                                request.input_device_id, std::move(chunks.sender),
                                                std::move(levels.sender));
  if (!capture) {
    co_await undo(*link, nullptr, std::move(playback));
    co_return std::unexpected(std::move(capture.error()));
  }
  if (!registry_.is_current(channel, generation)) {
    co_await undo(*link, std::move(*capture), std::move(playback));
    co_return superseded();
  }

  auto commands = common::make_channel<SessionCommand>(kSessionCommandCapacity);
  auto gate = common::make_oneshot<common::Unit>();
  auto control = std::make_shared<SessionControl>(events());
  SessionParts parts{.channel = channel,
                     .generation = generation,
                     .translate = request.mode == RealtimeMode::translate,
                     .control = control,
                     .link = std::move(*link),
                     .capture = std::move(*capture),
                     .playback = std::move(playback),
                     .output_device_id = request.output_device_id,
                     .volume_db = request.playback_volume_db,
                     .chunks = std::move(chunks.receiver),
                     .levels = std::move(levels.receiver),
                     .commands = std::move(commands.receiver),
                     .ticket = tickets_.issue()};
  auto executor = co_await boost::asio::this_coro::executor;
  common::spawn(executor, gated_session(*this, std::move(gate.receiver), std::move(parts)));
  // Recording announces "listening"; the gate opens after it, so the session's first level or
  // transcript never comes before it. A start superseded here drops the gate: the task undoes.
  ActiveSession record{std::move(commands.sender), generation, std::move(control)};
  if (!registry_.record(channel, std::move(record),
                        [&] { emit_status(events(), channel, SessionStatus::listening); }))
    co_return superseded();
  gate.sender.send();
  co_return Result{};
}

common::Awaitable<std::expected<std::unique_ptr<ProviderLink>, std::string>>
RealtimeManager::connect_and_configure(const NormalizedRequest& request, std::string key,
                                       std::uint64_t generation) {
  auto channel = request.channel;
  KeyMask key_mask(key);
  auto authorization = bearer_authorization(key);
  key.clear();
  if (!authorization) co_return std::unexpected(std::move(authorization.error()));
  auto is_superseded = [this, channel, generation] { return !registry_.is_current(channel, generation); };
  ConnectLimits limits{.timeout = services_.timings.connect,
                       .poll = services_.timings.supersede_poll,
                       .max_message_bytes = kMaxProviderMessageBytes};
  ConnectRequest connect_request{std::string(provider_target(request.mode)), std::move(*authorization)};
  auto connected = co_await connect_provider(services_.provider, std::move(connect_request), limits,
                                             is_superseded);
  if (!connected) co_return std::unexpected(openai_connect_error(connected.error()));

  auto executor = co_await boost::asio::this_coro::executor;
  auto link = std::make_unique<ProviderLink>(std::move(*connected), executor, std::move(key_mask));
  auto deadline_of = [this] { return Clock::now() + services_.timings.setup_event; };
  auto poll = services_.timings.supersede_poll;
  auto result = co_await wait_for_setup_event(link->frames(), "session.created", deadline_of(),
                                              is_superseded, poll);
  if (result) {
    auto update = session_update(channel, request.mode, request.target_language);
    if (!update) co_return std::unexpected(std::move(update.error()));
    // The send shares the setup bound, and a stop gives it up at once.
    SendLimits send_limits{.timeout = services_.timings.setup_event, .poll = poll, .abandon = is_superseded};
    auto sent = co_await link->stream().send_text(std::move(*update), std::move(send_limits));
    if (!sent)
      result = std::unexpected(std::string("Could not configure OpenAI Realtime"));
    else
      result = co_await wait_for_setup_event(link->frames(), "session.updated", deadline_of(),
                                             is_superseded, poll);
  }
  if (result) co_return std::move(link);
  // A failed setup drops the connection without a Close frame.
  co_await link->shut_down(false, services_.timings.graceful_close);
  co_return std::unexpected(std::move(result.error()));
}

} // namespace realtime
