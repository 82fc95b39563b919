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

#include <utility>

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
    co_await stop_session(registry_.take_older_than(channel, generation), services_.timings.stop_reply);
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

// What a start has built so far, each part with what undoes it.
struct RealtimeManager::StartWork {
  NormalizedRequest request;
  std::uint64_t generation = 0;
  std::string key = {};                    // dropped
  std::unique_ptr<ProviderLink> link = {}; // closed with a Close frame, or dropped without one
  bool close_link = true;                  // false after a failed playback start
  std::unique_ptr<Playback> playback = {}; // stopped
  std::unique_ptr<Capture> capture = {};   // stopped
  common::Receiver<PcmChunk> chunks = {};  // dropped
  common::Receiver<float> levels = {};     // dropped

  RealtimeChannel channel() const { return request.channel; }
};

common::Awaitable<Result> RealtimeManager::start_generation(NormalizedRequest request,
                                                            std::uint64_t generation) {
  static constexpr StartStep steps[] = {
      &RealtimeManager::stop_older_session, &RealtimeManager::read_key, &RealtimeManager::connect,
      &RealtimeManager::start_playback, &RealtimeManager::start_capture,
  };
  StartWork work{.request = std::move(request), .generation = generation};
  // A newer start or a stop is noticed between steps; the connect and its setup waits also
  // watch for it while they run.
  for (StartStep step : steps) {
    auto done = co_await (this->*step)(work);
    if (done && !registry_.is_current(work.channel(), generation)) done = superseded();
    if (!done) {
      co_await undo(work);
      co_return done;
    }
  }
  co_return co_await hand_over(work);
}

common::Awaitable<Result> RealtimeManager::stop_older_session(StartWork& work) {
  co_await stop_session(registry_.take_older_than(work.channel(), work.generation),
                        services_.timings.stop_reply);
  co_return Result{};
}

common::Awaitable<Result> RealtimeManager::read_key(StartWork& work) {
  auto key = co_await services_.keys.read_openai_api_key();
  if (!key) co_return std::unexpected(std::move(key.error()));
  work.key = std::move(*key);
  co_return Result{};
}

common::Awaitable<Result> RealtimeManager::connect(StartWork& work) {
  // The key leaves the work here (named first: see runtime.hpp).
  auto key = std::exchange(work.key, std::string());
  auto link = co_await connect_and_configure(work.request, std::move(key), work.generation);
  if (!link) co_return std::unexpected(std::move(link.error()));
  work.link = std::move(*link);
  co_return Result{};
}

common::Awaitable<Result> RealtimeManager::start_playback(StartWork& work) {
  if (!work.request.playback_enabled) co_return Result{};
  auto started = co_await start_playback_on_pool(services_.audio, work.request.output_device_id,
                                                 work.request.playback_volume_db);
  if (!started) {
    work.close_link = false;
    co_return std::unexpected(std::move(started.error()));
  }
  work.playback = std::move(*started);
  co_return Result{};
}

common::Awaitable<Result> RealtimeManager::start_capture(StartWork& work) {
  auto chunks = common::make_queue<PcmChunk>(kCaptureChunkCapacity);
  auto levels = common::make_unbounded_queue<float>();
  // The senders go to the worker only; the queues close when it ends.
  auto capture = co_await start_capture_on_pool(services_.audio, work.channel() == RealtimeChannel::system,
                                                work.request.input_device_id, std::move(chunks.sender),
                                                std::move(levels.sender));
  if (!capture) co_return std::unexpected(std::move(capture.error()));
  work.capture = std::move(*capture);
  work.chunks = std::move(chunks.receiver);
  work.levels = std::move(levels.receiver);
  co_return Result{};
}

// In the reverse order of the steps.
common::Awaitable<void> RealtimeManager::undo(StartWork& work) {
  co_await stop_capture(std::move(work.capture));
  co_await stop_playback(std::move(work.playback));
  if (work.link) co_await work.link->shut_down(work.close_link, services_.timings.graceful_close);
}

common::Awaitable<Result> RealtimeManager::hand_over(StartWork& work) {
  auto channel = work.channel();
  auto commands = common::make_queue<SessionCommand>(kSessionCommandCapacity);
  auto gate = common::make_oneshot<common::Unit>();
  auto control = std::make_shared<SessionControl>(events());
  SessionParts parts{.channel = channel,
                     .generation = work.generation,
                     .translate = work.request.mode == RealtimeMode::translate,
                     .control = control,
                     .link = std::move(work.link),
                     .capture = std::move(work.capture),
                     .playback = std::move(work.playback),
                     .output_device_id = work.request.output_device_id,
                     .volume_db = work.request.playback_volume_db,
                     .chunks = std::move(work.chunks),
                     .levels = std::move(work.levels),
                     .commands = std::move(commands.receiver),
                     .ticket = tickets_.issue()};
  auto executor = co_await boost::asio::this_coro::executor;
  common::spawn(executor, gated_session(*this, std::move(gate.receiver), std::move(parts)));
  // Recording announces "listening"; the gate opens after it, so the session's first level or
  // transcript never comes before it. A start superseded here drops the gate: the task undoes.
  ActiveSession record{std::move(commands.sender), work.generation, std::move(control)};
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
  auto connected = co_await connect_provider(services_.provider, services_.network,
                                             std::move(connect_request), limits, is_superseded);
  if (!connected) co_return std::unexpected(openai_connect_error(connected.error()));

  auto executor = co_await boost::asio::this_coro::executor;
  // The session's transcript rows start as its tracker does (see run_session).
  SegmentTracker rows;
  rows.generation = generation;
  rows.translate_mode = request.mode == RealtimeMode::translate;
  auto link = std::make_unique<ProviderLink>(std::move(*connected), executor,
                                             FrameMask(std::move(key_mask), std::move(rows)));
  auto poll = services_.timings.supersede_poll;
  // Each wait has its own bound; a newer start or a stop gives any of them up.
  auto give_up = [&] { return common::GiveUp(Clock::now() + services_.timings.setup_event, is_superseded, poll); };
  auto created = give_up();
  auto result = co_await wait_for_setup_event(link->frames(), "session.created", std::move(created));
  if (result) {
    auto update = session_update(channel, request.mode, request.target_language);
    if (!update) co_return std::unexpected(std::move(update.error()));
    // The send shares the setup bound, and a stop gives it up at once.
    SendLimits send_limits{.timeout = services_.timings.setup_event, .poll = poll, .abandon = is_superseded};
    auto sent = co_await link->stream().send_text(std::move(*update), std::move(send_limits));
    if (!sent)
      result = std::unexpected(std::string("Could not configure OpenAI Realtime"));
    else {
      auto updated = give_up();
      result = co_await wait_for_setup_event(link->frames(), "session.updated", std::move(updated));
    }
  }
  if (result) co_return std::move(link);
  // A failed setup drops the connection without a Close frame.
  co_await link->shut_down(false, services_.timings.graceful_close);
  co_return std::unexpected(std::move(result.error()));
}

} // namespace realtime
