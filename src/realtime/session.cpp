#include "realtime/session.hpp"

#include <nlohmann/json.hpp>

#include "common/blocking_pool.hpp"
#include "common/doorbell.hpp"
#include "common/event_backlog.hpp"
#include "common/timeout.hpp"
#include "realtime/events.hpp"
#include "realtime/provider_events.hpp"
#include "realtime/provider_protocol.hpp"
#include "realtime/start_request.hpp"

#include <array>
#include <cmath>
#include <random>

namespace realtime {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kLevelInterval = std::chrono::milliseconds(50);
constexpr std::string_view kFinalTranscript = "conversation.item.input_audio_transcription.completed";

using Reply = std::expected<void, std::string>;

// What the main loop waits on, in the order it polls them after its random start.
enum class Source { commands, chunks, levels, provider };
constexpr std::array kSources{Source::commands, Source::chunks, Source::levels, Source::provider};

class SessionTask {
public:
  SessionTask(SessionHost& host, SessionParts parts) : host_(host), parts_(std::move(parts)) {
    tracker_.generation = parts_.generation;
    tracker_.translate_mode = parts_.translate;
  }

  common::Awaitable<void> run() {
    parts_.commands.set_doorbell(bell_);
    parts_.chunks.set_doorbell(bell_);
    parts_.levels.set_doorbell(bell_);
    parts_.link->frames().set_doorbell(bell_);
    backlog_ = events().backlog(kMainWindow);
    std::minstd_rand random{std::random_device{}()};
    while (!ended()) {
      // Start at a random source each time, so none can starve the others.
      bool handled = false;
      auto first = random() % kSources.size();
      for (std::size_t k = 0; k < kSources.size() && !handled; ++k)
        handled = co_await poll(kSources[(first + k) % kSources.size()]);
      if (!handled && !ended()) co_await bell_->wait();
    }
    co_await close_down();
  }

private:
  bool ended() const { return failure_.has_value() || stop_requested_; }
  void fail(std::string text) {
    if (!failure_) failure_ = std::move(text);
  }
  // Every emission goes through the session's control, which the stopper can silence.
  common::EventSink& events() { return parts_.control->events(); }
  const Timings& timings() const { return host_.timings(); }
  // While the window's backlog is full the provider is not read (its frames wait in the
  // link's small queue, then in TCP); the bell rings once there is room.
  bool window_has_room() { return !backlog_ || backlog_->has_room(bell_); }
  common::Awaitable<void> wait_for_window() {
    while (!window_has_room()) co_await bell_->wait();
  }
  RealtimeMode mode() const { return parts_.translate ? RealtimeMode::translate : RealtimeMode::transcribe; }

  // An audio send gives up when the stopper has given up on this session.
  SendLimits audio_send_limits() const {
    return {.timeout = timings().send_audio,
            .poll = timings().supersede_poll,
            .abandon = [control = parts_.control] { return control->silenced(); }};
  }

  // Handles `source` if it has something; false when it had nothing to handle.
  common::Awaitable<bool> poll(Source source) {
    switch (source) {
    case Source::commands: {
      auto command = parts_.commands.try_receive();
      if (command.is_empty()) co_return false;
      if (command.is_closed()) {
        fail("Realtime controller stopped unexpectedly");
        co_return true;
      }
      co_await handle_command(std::move(*command.value));
      co_return true;
    }
    case Source::chunks: {
      if (!parts_.capture) co_return false;
      auto chunk = parts_.chunks.try_receive();
      if (chunk.is_empty()) co_return false;
      if (chunk.is_closed()) {
        fail("Audio capture stopped unexpectedly");
        co_return true;
      }
      co_await send_chunk(std::move(*chunk.value));
      co_return true;
    }
    case Source::levels: {
      auto level = parts_.levels.try_receive();
      if (!level.has_value()) co_return false; // a closed level queue has nothing to handle
      handle_level(*level.value);
      co_return true;
    }
    case Source::provider: {
      if (!window_has_room()) co_return false;
      auto read = parts_.link->frames().try_receive();
      if (!read.has_value()) co_return false;
      handle_read(std::move(*read.value));
      co_return true;
    }
    }
    co_return false;
  }

  common::Awaitable<void> send_chunk(PcmChunk chunk) {
    // Once a stop is under way no audio goes out, also what was captured before it.
    if (chunk.empty() || parts_.control->stop_requested()) co_return;
    if (chunk.size() > kMaxChunkSamples) co_return fail("Audio capture returned an oversized chunk");
    // Once the connection has ended, its end is the session's failure: the link brings it.
    if (connection_ended_) co_return;
    auto sent = co_await parts_.link->stream().send_text(audio_append_event(mode(), chunk), audio_send_limits());
    if (sent) co_return;
    if (sent.error().connection_ended) {
      connection_ended_ = true;
      co_return;
    }
    fail("Could not send audio to OpenAI Realtime: " + sanitize_message(sent.error().text));
  }

  void handle_level(float level) {
    auto now = timings().level_clock();
    if (last_level_ && now - *last_level_ < kLevelInterval) return;
    last_level_ = now;
    float shown = std::isfinite(level) ? std::clamp(level, 0.0f, 1.0f) : 0.0f;
    emit_event(events(), {.channel = parts_.channel, .kind = EventKind::level, .segment_id = {},
                          .delta = {}, .text = {}, .status = {}, .level = shown, .message = {}});
  }

  void handle_read(ProviderRead read) {
    switch (read.kind) {
    case ProviderRead::Kind::ended:
      return fail("OpenAI Realtime connection closed unexpectedly");
    case ProviderRead::Kind::failed:
      return fail("OpenAI Realtime connection failed: " + sanitize_message(read.error));
    case ProviderRead::Kind::oversized:
      return fail(std::string(kOversizedEventText));
    case ProviderRead::Kind::frame:
      break;
    }
    auto event = decode_json_frame(read.frame);
    if (!event) return fail(std::move(event.error()));
    if (!*event) return;
    auto outcome = process_provider_event(events(), parts_.channel, **event, parts_.playback.get(),
                                          tracker_);
    if (!outcome) return fail(std::move(outcome.error()));
    if (*outcome == ProviderOutcome::closed) fail("OpenAI Realtime session closed unexpectedly");
  }

  common::Awaitable<void> handle_command(SessionCommand command) {
    if (auto* stop = std::get_if<StopCommand>(&command)) {
      co_await stop_sequence(std::move(stop->reply));
    } else if (auto* enable = std::get_if<SetPlaybackEnabledCommand>(&command)) {
      // The requester gave up and has already put the route back: acting now would leave the
      // playback out of step with the route that the feedback-loop check reads.
      if (enable->reply.is_closed()) co_return;
      auto reply = co_await set_playback_enabled(enable->enabled);
      // A start can outlast the requester's wait, which then restores the route: undo the
      // playback again rather than play while the route says it does not.
      if (!enable->reply.send(std::move(reply)) && enable->enabled)
        co_await stop_playback(std::move(parts_.playback));
    } else if (auto* volume = std::get_if<SetPlaybackVolumeCommand>(&command)) {
      volume->reply.send(set_playback_volume(volume->volume_db));
    }
  }

  common::Awaitable<void> stop_sequence(common::OneshotSender<common::Unit> reply) {
    stop_requested_ = true;
    emit_status(events(), parts_.channel, SessionStatus::stopping);
    // From here on the chunk queue is never read: queued chunks and the last short one are
    // never sent.
    co_await stop_capture(std::move(parts_.capture));
    // Sent also when the stopper has given up meanwhile, but within the close bound.
    SendLimits limits{.timeout = timings().graceful_close, .poll = timings().supersede_poll};
    // The drain runs also when that send failed: the link may already hold the provider's last
    // transcript, read just before the provider ended the connection; the stream's end follows.
    co_await parts_.link->stream().send_text(close_or_commit_event(mode()), std::move(limits));
    co_await common::with_timeout(drain(), timings().graceful_close);
    co_await stop_playback(std::move(parts_.playback));
    reply.send();
  }

  // Reads the provider's last events after the close or commit, as the main loop does.
  common::Awaitable<void> drain() {
    for (;;) {
      co_await wait_for_window();
      auto read = co_await parts_.link->frames().async_receive();
      if (!read || read->kind != ProviderRead::Kind::frame) co_return;
      auto event = decode_json_frame(read->frame);
      if (!event || !*event) continue; // a Close frame is followed by the stream's end
      auto outcome = process_provider_event(events(), parts_.channel, **event,
                                            parts_.playback.get(), tracker_);
      if (!outcome || *outcome == ProviderOutcome::closed) co_return;
      const auto* type = common::json::find_member(**event, "type");
      if (!parts_.translate && type && type->is_string() && *type == kFinalTranscript) co_return;
    }
  }

  common::Awaitable<Reply> set_playback_enabled(bool enabled) {
    if (!parts_.translate)
      co_return std::unexpected(std::string("Speech playback is only available for translation"));
    if (!enabled) {
      co_await stop_playback(std::move(parts_.playback));
      co_return Reply{};
    }
    if (parts_.playback) co_return Reply{};
    auto started = co_await start_playback_on_pool(host_.audio(), parts_.output_device_id,
                                                   parts_.volume_db);
    if (!started) co_return std::unexpected(std::move(started.error()));
    parts_.playback = std::move(*started);
    co_return Reply{};
  }

  Reply set_playback_volume(float volume_db) {
    parts_.volume_db = volume_db;
    if (!parts_.playback) return {};
    if (auto checked = check_volume_db(volume_db); !checked) return checked;
    parts_.playback->set_volume_db(volume_db);
    return {};
  }

  common::Awaitable<void> close_down() {
    co_await stop_capture(std::move(parts_.capture));
    co_await stop_playback(std::move(parts_.playback));
    co_await parts_.link->shut_down(true, timings().graceful_close);
    host_.finish_session(parts_.channel, parts_.generation, failure_, stop_requested_);
  }

  SessionHost& host_;
  SessionParts parts_;
  // Rung by every source, and by the window's backlog once it has room again.
  std::shared_ptr<common::Doorbell> bell_ = std::make_shared<common::Doorbell>();
  std::shared_ptr<common::EventBacklog> backlog_; // none: the sink keeps no count
  SegmentTracker tracker_;
  std::optional<std::string> failure_;
  bool stop_requested_ = false;
  // A send was refused because the peer had closed the connection or it had dropped.
  bool connection_ended_ = false;
  std::optional<Clock::time_point> last_level_; // none sent yet: the first level passes
};

template <class Started>
common::Awaitable<Started> or_worker_failure(common::Awaitable<Started> starting,
                                             std::string_view failure) {
  try {
    co_return co_await std::move(starting);
  } catch (...) {
    co_return std::unexpected(std::string(failure));
  }
}

} // namespace

common::Awaitable<std::expected<std::unique_ptr<Playback>, std::string>>
start_playback_on_pool(AudioBackend& audio, std::optional<std::string> device_id, float volume_db) {
  auto* backend = &audio;
  // (Capturing lambdas are named before the co_await: see runtime.hpp.)
  auto start = [backend, device = std::move(device_id), volume_db] {
    return backend->start_playback(device, volume_db);
  };
  co_return co_await or_worker_failure(common::run_blocking(std::move(start)), kPlaybackWorkerFailed);
}

common::Awaitable<std::expected<std::unique_ptr<Capture>, std::string>>
start_capture_on_pool(AudioBackend& audio, bool system, std::optional<std::string> device_id,
                      common::Sender<PcmChunk> chunks, common::Sender<float> levels) {
  auto* backend = &audio;
  auto start = [backend, system, device = std::move(device_id), chunks = std::move(chunks),
                levels = std::move(levels)]() mutable {
    return backend->start_capture(system, device, std::move(chunks), std::move(levels));
  };
  co_return co_await or_worker_failure(common::run_blocking(std::move(start)), kCaptureWorkerFailed);
}

common::Awaitable<void> stop_capture(std::unique_ptr<Capture> capture) {
  if (!capture) co_return;
  std::shared_ptr<Capture> owned(std::move(capture));
  auto stop = [owned] { return owned->stop(); };
  co_await common::run_blocking(std::move(stop));
}

common::Awaitable<void> stop_playback(std::unique_ptr<Playback> playback) {
  if (!playback) co_return;
  std::shared_ptr<Playback> owned(std::move(playback));
  auto stop = [owned] { return owned->stop(); };
  co_await common::run_blocking(std::move(stop));
}

common::Awaitable<void> run_session(SessionHost& host, SessionParts parts) {
  SessionTask task(host, std::move(parts));
  co_await task.run();
}

common::Awaitable<void> gated_session(SessionHost& host,
                                      common::OneshotReceiver<common::Unit> gate,
                                      SessionParts parts) {
  auto opened = co_await gate.async_wait();
  if (opened.has_value()) co_return co_await run_session(host, std::move(parts));
  // The start was superseded before it recorded this session: undo silently.
  co_await stop_capture(std::move(parts.capture));
  co_await stop_playback(std::move(parts.playback));
  co_await parts.link->shut_down(true, host.timings().graceful_close);
}

} // namespace realtime
