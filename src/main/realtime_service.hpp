#pragma once
// The live-session commands on the realtime manager. The service owns the manager and what it
// works with (the event sink, the key source, the audio backend), so they outlive every session.
#include "main/services.hpp"
#include "realtime/manager.hpp"

#include <memory>

namespace realtime {
class AudioBackend;
class OpenAiKeySource;
} // namespace realtime

namespace secret_store {
class SecretStore;
} // namespace secret_store

namespace app {

struct RealtimeParts {
  std::shared_ptr<common::EventSink> events;
  std::shared_ptr<realtime::OpenAiKeySource> keys;
  std::shared_ptr<realtime::AudioBackend> audio;
  realtime::ProviderEndpoint provider = {};
  realtime::ProviderNetwork network = {};
  realtime::Timings timings = {};
};

class ManagedRealtime final : public RealtimeService {
public:
  explicit ManagedRealtime(RealtimeParts parts);

  Task<Answer> start(RealtimeStartRequest request) override;
  Task<Answer> set_playback_enabled(RealtimeChannel channel, bool enabled) override;
  Task<Answer> set_playback_volume(RealtimeChannel channel, float volume_db) override;
  Task<Answer> stop(RealtimeChannel channel) override;
  Task<Answer> stop_all() override;

  realtime::RealtimeManager& manager() { return manager_; }

private:
  RealtimeParts parts_;
  realtime::SessionRegistry registry_;
  realtime::RealtimeManager manager_;
};

// The manager over the real devices, reading the key from `store`, announcing on `events`.
std::shared_ptr<ManagedRealtime> make_realtime_service(std::shared_ptr<common::EventSink> events,
                                                       std::shared_ptr<const secret_store::SecretStore> store);

} // namespace app
