#pragma once
// What a running session shares with whoever stops it: the stop flag, checked before every
// audio send, and the session's voice towards the window, which the stopper takes away once it
// has given up on the session, so nothing of it can follow the "idle" already announced.
#include "common/event_sink.hpp"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace realtime {

class SessionControl {
public:
  explicit SessionControl(common::EventSink& events) : voice_(events) {}
  SessionControl(const SessionControl&) = delete;
  SessionControl& operator=(const SessionControl&) = delete;

  // Set by the stopper before it queues Stop: no audio is sent from then on.
  void request_stop() { stop_requested_ = true; }
  bool stop_requested() const { return stop_requested_; }

  // From the moment this returns the session emits nothing; an emission under way has finished.
  void silence() { voice_.silence(); }
  bool silenced() const { return voice_.silenced(); }

  // Every emission of the session goes through here.
  common::EventSink& events() { return voice_; }

private:
  class Voice final : public common::EventSink {
  public:
    explicit Voice(common::EventSink& target) : target_(target) {}
    void emit_to(std::string_view window, std::string_view event, std::string payload) override {
      // Emission only posts to the window, so holding the lock through it is cheap; it is what
      // orders every emission before the silence.
      std::lock_guard lock(mutex_);
      if (!silenced_) target_.emit_to(window, event, std::move(payload));
    }
    void emit_all(std::string_view event, std::string payload) override {
      std::lock_guard lock(mutex_);
      if (!silenced_) target_.emit_all(event, std::move(payload));
    }
    void emit_state_to(std::string_view window, std::string_view event, std::string_view key,
                       std::string payload) override {
      std::lock_guard lock(mutex_);
      if (!silenced_) target_.emit_state_to(window, event, key, std::move(payload));
    }
    std::shared_ptr<common::EventBacklog> backlog(std::string_view window) override {
      return target_.backlog(window);
    }
    void silence() {
      std::lock_guard lock(mutex_);
      silenced_ = true;
    }
    bool silenced() const {
      std::lock_guard lock(mutex_);
      return silenced_;
    }

  private:
    common::EventSink& target_;
    mutable std::mutex mutex_;
    bool silenced_ = false;
  };

  std::atomic<bool> stop_requested_ = false;
  Voice voice_;
};

} // namespace realtime
