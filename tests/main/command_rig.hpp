#pragma once
// Runs the command functions as the dispatcher does, on a runtime of the test's own, and fakes
// the audio devices of a live session.
#include "main/commands.hpp"

#include "common/runtime_test_support.hpp"
#include "realtime/audio_backend.hpp"
#include "realtime/fake_playback.hpp"

#include <boost/asio/strand.hpp>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

namespace test_support {

using CommandFunction = app::Task<app::Answer> (*)(app::Invocation&);

inline app::Answer call_command(common::Runtime& runtime, std::shared_ptr<app::AppState> state,
                                std::string command, CommandFunction function, std::string args,
                                std::string window = "main") {
  auto task = [](std::shared_ptr<app::AppState> state, std::string command, CommandFunction function,
                 std::string args, std::string window) -> app::Task<app::Answer> {
    app::Invocation call{app::CommandArgs(std::move(command), std::move(args)), std::move(window), {},
                         std::move(state)};
    auto running = function(call);
    co_return co_await std::move(running);
  };
  // On a strand of its own, as the dispatcher runs every task command.
  return run(boost::asio::make_strand(runtime.executor()), task(std::move(state), std::move(command), function, std::move(args),
                                      std::move(window)));
}

// A capture whose chunks and levels the test feeds by hand.
struct CaptureLine {
  std::mutex mutex;
  common::Sender<realtime::PcmChunk> chunks;
  common::Sender<float> levels;
  std::atomic<bool> running = false;
  std::atomic<int> starts = 0;

  common::SendResult push(realtime::PcmChunk chunk) {
    std::lock_guard lock(mutex);
    return chunks.try_send(std::move(chunk));
  }
};

class FakeAudioBackend final : public realtime::AudioBackend {
public:
  std::expected<std::unique_ptr<realtime::Playback>, std::string> start_playback(
      const std::optional<std::string>&, float) override {
    ++playback_starts;
    return std::make_unique<SharedPlayback>(playback);
  }
  std::expected<std::unique_ptr<realtime::Capture>, std::string> start_capture(
      bool, const std::optional<std::string>&, common::Sender<realtime::PcmChunk> chunks,
      common::Sender<float> levels) override {
    if (capture_error) return std::unexpected(*capture_error);
    std::lock_guard lock(line->mutex);
    line->chunks = std::move(chunks);
    line->levels = std::move(levels);
    line->running = true;
    ++line->starts;
    return std::make_unique<LineCapture>(line);
  }

  std::shared_ptr<realtime::testing::FakePlayback> playback =
      std::make_shared<realtime::testing::FakePlayback>();
  std::shared_ptr<CaptureLine> line = std::make_shared<CaptureLine>();
  std::optional<std::string> capture_error;
  std::atomic<int> playback_starts = 0;

private:
  class LineCapture final : public realtime::Capture {
  public:
    explicit LineCapture(std::shared_ptr<CaptureLine> line) : line_(std::move(line)) {}
    std::expected<void, std::string> stop() override {
      std::lock_guard lock(line_->mutex);
      line_->chunks = {};
      line_->levels = {};
      line_->running = false;
      return {};
    }

  private:
    std::shared_ptr<CaptureLine> line_;
  };

  class SharedPlayback final : public realtime::Playback {
  public:
    explicit SharedPlayback(std::shared_ptr<realtime::testing::FakePlayback> fake) : fake_(std::move(fake)) {}
    std::expected<void, PushRefused> push_pcm16(std::span<const std::uint8_t> bytes) override {
      return fake_->push_pcm16(bytes);
    }
    void set_volume_db(float volume_db) override { fake_->set_volume_db(volume_db); }
    std::expected<void, std::string> stop() override { return fake_->stop(); }

  private:
    std::shared_ptr<realtime::testing::FakePlayback> fake_;
  };
};

} // namespace test_support
