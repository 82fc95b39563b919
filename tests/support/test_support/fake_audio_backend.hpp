#pragma once
// Fake audio devices for live sessions: a capture the test feeds by hand and playbacks that all
// record into one `FakePlayback`.
#include "realtime/audio_backend.hpp"
#include "test_support/fake_playback.hpp"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <chrono>
#include <functional>

namespace realtime::test_support {

// What the fake capture feeds; the test pushes chunks and levels through it.
struct CaptureLine {
  std::mutex mutex;
  common::Sender<PcmChunk> chunks;
  common::Sender<float> levels;
  std::atomic<bool> running = false;
  std::atomic<int> starts = 0;
  std::chrono::steady_clock::time_point stopped_at; // of the latest stop, under `mutex`

  common::SendResult push(PcmChunk chunk) {
    std::lock_guard lock(mutex);
    return chunks.try_send(std::move(chunk));
  }
};

class FakeAudioBackend final : public AudioBackend {
public:
  std::expected<std::unique_ptr<Playback>, std::string> start_playback(const std::optional<std::string>&,
                                                                       float) override {
    ++playback_starts;
    if (while_playback_starts) while_playback_starts();
    if (playback_start_delay.count() > 0) std::this_thread::sleep_for(playback_start_delay);
    if (playback_throws) throw std::runtime_error("worker could not be created");
    if (playback_error) return std::unexpected(*playback_error);
    return std::make_unique<SharedPlayback>(playback);
  }
  std::expected<std::unique_ptr<Capture>, std::string> start_capture(bool, const std::optional<std::string>&,
                                                                     common::Sender<PcmChunk> chunks,
                                                                     common::Sender<float> levels) override {
    if (while_capture_starts) while_capture_starts();
    if (capture_error) return std::unexpected(*capture_error);
    std::lock_guard lock(line->mutex);
    line->chunks = std::move(chunks);
    line->levels = std::move(levels);
    line->running = true;
    const int start = ++line->starts;
    return std::make_unique<LineCapture>(line, start, capture_stop_delay);
  }

  std::shared_ptr<FakePlayback> playback = std::make_shared<FakePlayback>();
  std::shared_ptr<CaptureLine> line = std::make_shared<CaptureLine>();
  std::optional<std::string> playback_error;
  std::optional<std::string> capture_error;
  std::atomic<bool> playback_throws = false;
  std::atomic<int> playback_starts = 0;
  std::chrono::milliseconds playback_start_delay{0}; // set before the start it should slow
  std::chrono::milliseconds capture_stop_delay{0};   // set before the capture starts
  // Run inside the start (on the blocking pool), before it succeeds or fails; set beforehand.
  std::function<void()> while_playback_starts;
  std::function<void()> while_capture_starts;

private:
  class LineCapture final : public Capture {
  public:
    LineCapture(std::shared_ptr<CaptureLine> line, int start, std::chrono::milliseconds delay)
        : line_(std::move(line)), start_(start), delay_(delay) {}
    std::expected<void, std::string> stop() override {
      if (delay_.count() > 0) std::this_thread::sleep_for(delay_);
      std::lock_guard lock(line_->mutex);
      // A later capture on the same line owns it now: stopping an older one must not end it.
      if (line_->starts != start_) return {};
      line_->chunks = {};
      line_->levels = {};
      line_->running = false;
      line_->stopped_at = std::chrono::steady_clock::now();
      return {};
    }

  private:
    std::shared_ptr<CaptureLine> line_;
    int start_;
    std::chrono::milliseconds delay_;
  };

  class SharedPlayback final : public Playback {
  public:
    explicit SharedPlayback(std::shared_ptr<FakePlayback> fake) : fake_(std::move(fake)) {}
    std::expected<void, PushRefused> push_pcm16(std::span<const std::uint8_t> bytes) override {
      return fake_->push_pcm16(bytes);
    }
    void set_volume_db(float volume_db) override { fake_->set_volume_db(volume_db); }
    std::expected<void, std::string> stop() override { return fake_->stop(); }

  private:
    std::shared_ptr<FakePlayback> fake_;
  };
};

} // namespace realtime::test_support
