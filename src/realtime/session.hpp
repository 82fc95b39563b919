#pragma once
// One running live session: captured chunks to the provider, provider events to the window and
// to playback, levels to the window, and the commands of its queue, until a stop or a failure.
#include "common/channel.hpp"
#include "common/oneshot.hpp"
#include "common/runtime.hpp"
#include "realtime/audio_backend.hpp"
#include "realtime/channel.hpp"
#include "realtime/provider_link.hpp"
#include "realtime/session_command.hpp"

#include <memory>
#include <optional>
#include <string>

namespace realtime {

class RealtimeManager;

// Everything a session owns, handed over by the start.
struct SessionParts {
  RealtimeChannel channel = RealtimeChannel::microphone;
  std::uint64_t generation = 0;
  bool translate = false;
  std::unique_ptr<ProviderLink> link;
  std::unique_ptr<Capture> capture;
  std::unique_ptr<Playback> playback; // present while translated speech is played
  std::optional<std::string> output_device_id;
  float volume_db = 0;
  common::Receiver<PcmChunk> chunks;
  common::Receiver<float> levels;
  common::Receiver<SessionCommand> commands;
};

// Runs until the session ends, then frees its slot and route (if still its own) and announces
// the end. Never throws.
common::Awaitable<void> run_session(RealtimeManager& manager, SessionParts parts);

// The spawned session task: waits for the start to open the gate, or cleans up silently when
// the start drops it instead.
common::Awaitable<void> gated_session(RealtimeManager& manager,
                                      common::OneshotReceiver<common::Unit> gate,
                                      SessionParts parts);

// Stop a worker on the blocking pool, without a bound; the outcome is dropped.
common::Awaitable<void> stop_capture(std::unique_ptr<Capture> capture);
common::Awaitable<void> stop_playback(std::unique_ptr<Playback> playback);

inline constexpr std::size_t kMaxChunkSamples = 48000;

} // namespace realtime
