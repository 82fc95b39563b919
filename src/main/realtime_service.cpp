/*
 * Exposes the realtime manager's session commands as tasks that yield an Answer. A command is
 * passed to the manager first, then awaited; start and the playback commands convert the outcome
 * with answer_of, while the stops answer null. The manager works on objects held in parts_ and on
 * registry_, which are declared before it and so are built first and destroyed last.
 */
#include "main/realtime_service.hpp"

#include "realtime/device_audio_backend.hpp"
#include "realtime/stored_key_source.hpp"

namespace app {

// The events, keys and audio pointers are dereferenced here, so none of them may be null.
ManagedRealtime::ManagedRealtime(RealtimeParts parts)
    : parts_(std::move(parts)),
      manager_(realtime::RealtimeServices{*parts_.events, *parts_.keys, *parts_.audio, registry_, parts_.provider,
                                          parts_.network, parts_.timings}) {}

// A superseded start succeeds silently: the manager answers it as a success.
Task<Answer> ManagedRealtime::start(RealtimeStartRequest request) {
  auto starting = manager_.start(std::move(request));
  co_return answer_of(co_await std::move(starting));
}

Task<Answer> ManagedRealtime::set_playback_enabled(RealtimeChannel channel, bool enabled) {
  auto switching = manager_.set_playback_enabled(channel, enabled);
  co_return answer_of(co_await std::move(switching));
}

// The volume goes to the manager unchanged; no range is enforced here.
Task<Answer> ManagedRealtime::set_playback_volume(RealtimeChannel channel, float volume_db) {
  auto changing = manager_.set_playback_volume(channel, volume_db);
  co_return answer_of(co_await std::move(changing));
}

Task<Answer> ManagedRealtime::stop(RealtimeChannel channel) {
  auto stopping = manager_.stop(channel);
  co_await std::move(stopping);
  co_return Answer::null();
}

Task<Answer> ManagedRealtime::stop_all() {
  auto stopping = manager_.stop_all();
  co_await std::move(stopping);
  co_return Answer::null();
}

std::shared_ptr<ManagedRealtime> make_realtime_service(std::shared_ptr<common::EventSink> events,
                                                       std::shared_ptr<const secret_store::SecretStore> store) {
  // Provider, network and timings are not named, so they keep their `{}` defaults.
  return std::make_shared<ManagedRealtime>(
      RealtimeParts{.events = std::move(events),
                    .keys = std::make_shared<realtime::StoredKeySource>(std::move(store)),
                    .audio = std::make_shared<realtime::DeviceAudioBackend>()});
}

} // namespace app
