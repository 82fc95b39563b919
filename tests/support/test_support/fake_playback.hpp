/*
 * Keeps pushed audio chunks, volume changes and the time of the latest stop for a test to inspect.
 * Nothing here drains the chunks, so the queue fills up unless the test empties it under the
 * mutex.
 */
#pragma once
// A playback that records what it is given and refuses as the real one does.
#include "realtime/audio_edge.hpp"

#include <atomic>
#include <chrono>
#include <mutex>
#include <vector>

namespace realtime::test_support {

class FakePlayback final : public Playback {
public:
  std::expected<void, PushRefused> push_pcm16(std::span<const std::uint8_t> bytes) override {
    std::lock_guard lock(mutex);
    // Checked before the queue's state, so a 3-byte chunk is invalid even when the queue is full.
    if (bytes.empty() || bytes.size() % 2 != 0 || bytes.size() > kMaxPlaybackChunkBytes)
      return std::unexpected(PushRefused{false, "Invalid playback PCM16 chunk"});
    // Counts chunks, not bytes: at the default capacity the 25th push is refused. Only this
    // refusal carries true.
    if (chunks.size() >= capacity) return std::unexpected(PushRefused{true, "Audio playback queue is full"});
    if (failure) return std::unexpected(PushRefused{false, *failure});
    chunks.emplace_back(bytes.begin(), bytes.end());
    return {};
  }
  void set_volume_db(float volume_db) override {
    std::lock_guard lock(mutex);
    volumes.push_back(volume_db);
  }
  std::expected<void, std::string> stop() override {
    {
      std::lock_guard lock(mutex);
      stopped_at = std::chrono::steady_clock::now();
    }
    // Set after the time, so whoever sees true finds stopped_at filled in.
    stopped = true;
    return {};
  }

  std::mutex mutex;
  std::vector<std::vector<std::uint8_t>> chunks;
  std::vector<float> volumes;
  std::size_t capacity = 24;
  std::optional<std::string> failure;
  std::atomic<bool> stopped = false;
  std::chrono::steady_clock::time_point stopped_at; // of the latest stop, under `mutex`
};

} // namespace realtime::test_support
