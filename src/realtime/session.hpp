#pragma once
// One running live session: captured chunks to the provider, provider events to the window and
// to playback, levels to the window, and the commands of its queue, until a stop or a failure.
#include "common/oneshot.hpp"
#include "common/queue.hpp"
#include "common/runtime.hpp"
#include "realtime/audio_backend.hpp"
#include "realtime/channel.hpp"
#include "realtime/provider_link.hpp"
#include "realtime/session_command.hpp"
#include "realtime/session_control.hpp"
#include "realtime/session_host.hpp"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace realtime {

// Everything a session owns, handed over by the start.
struct SessionParts {
  RealtimeChannel channel = RealtimeChannel::microphone;
  std::uint64_t generation = 0;
  bool translate = false;
  std::shared_ptr<SessionControl> control; // shared with the stopper
  std::unique_ptr<ProviderLink> link;
  std::unique_ptr<Capture> capture;
  std::unique_ptr<Playback> playback; // present while translated speech is played
  std::optional<std::string> output_device_id;
  float volume_db = 0;
  common::Receiver<PcmChunk> chunks;
  common::Receiver<float> levels;
  common::Receiver<SessionCommand> commands;
  SessionTicket ticket; // held until the task's last step
};

// Runs until the session ends, then frees its slot and route (if still its own) and announces
// the end through `host`. Never throws.
common::Awaitable<void> run_session(SessionHost& host, SessionParts parts);

// The spawned session task: waits for the start to open the gate, or cleans up silently when
// the start drops it instead.
common::Awaitable<void> gated_session(SessionHost& host,
                                      common::OneshotReceiver<common::Unit> gate,
                                      SessionParts parts);

// Stop a worker on the blocking pool, without a bound; the outcome is dropped.
common::Awaitable<void> stop_capture(std::unique_ptr<Capture> capture);
common::Awaitable<void> stop_playback(std::unique_ptr<Playback> playback);

// Start a worker on the blocking pool. A start that throws is reported as a failed worker, so the
// caller still undoes what it built and the window hears of it.
common::Awaitable<std::expected<std::unique_ptr<Playback>, std::string>>
start_playback_on_pool(AudioBackend& audio, std::optional<std::string> device_id, float volume_db);
common::Awaitable<std::expected<std::unique_ptr<Capture>, std::string>>
start_capture_on_pool(AudioBackend& audio, bool system, std::optional<std::string> device_id,
                      common::Sender<PcmChunk> chunks, common::Sender<float> levels);

inline constexpr std::string_view kPlaybackWorkerFailed = "Audio playback worker terminated unexpectedly";
inline constexpr std::string_view kCaptureWorkerFailed = "Audio capture worker terminated unexpectedly";

inline constexpr std::size_t kMaxChunkSamples = 48000;

} // namespace realtime
