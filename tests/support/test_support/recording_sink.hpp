#pragma once
// An event sink that keeps every emission, for tests that check what the window would see.
#include "common/event_sink.hpp"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace realtime::test_support {

struct Emission {
  std::string window;
  std::string event;
  std::string payload;
  std::string state_key = {}; // set when a newer one of the key may replace it
};

class RecordingSink final : public common::EventSink {
public:
  void emit_to(std::string_view window, std::string_view event, std::string payload) override {
    if (hold_errors_for.count() > 0 && payload.find("\"kind\":\"error\"") != std::string::npos) {
      // Stands for a slow delivery: the error is recorded only after the hold.
      {
        std::lock_guard lock(mutex_);
        holding_ = true;
      }
      changed_.notify_all();
      std::this_thread::sleep_for(hold_errors_for);
    }
    {
      std::lock_guard lock(mutex_);
      emissions_.push_back({std::string(window), std::string(event), std::move(payload)});
    }
    changed_.notify_all();
  }
  void emit_all(std::string_view event, std::string payload) override {
    emit_to("*", event, std::move(payload));
  }
  void emit_state_to(std::string_view window, std::string_view event, std::string_view key,
                     std::string payload) override {
    {
      std::lock_guard lock(mutex_);
      emissions_.push_back({std::string(window), std::string(event), std::move(payload), std::string(key)});
    }
    changed_.notify_all();
  }

  std::vector<Emission> emissions() const {
    std::lock_guard lock(mutex_);
    return emissions_;
  }
  // Just the payloads, in order.
  std::vector<std::string> payloads() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& e : emissions_) out.push_back(e.payload);
    return out;
  }
  bool wait_for_count(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return emissions_.size() >= count; });
  }
  bool wait_until_holding(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return holding_; });
  }
  void clear() {
    std::lock_guard lock(mutex_);
    emissions_.clear();
  }

  // Above 0: each error emission waits this long before it is recorded.
  std::chrono::milliseconds hold_errors_for{0};

private:
  bool holding_ = false;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<Emission> emissions_;
};

// The payload of a status event, as the window receives it.
inline std::string status_json(std::string_view channel, std::string_view status) {
  return "{\"channel\":\"" + std::string(channel) + "\",\"kind\":\"status\",\"status\":\"" +
         std::string(status) + "\"}";
}

} // namespace realtime::test_support
