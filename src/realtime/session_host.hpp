#pragma once
// What a running session uses of the one who started it, and the rule that keeps it valid.
//
// Contract: a host outlives every session it starts. Each session task holds a SessionTicket
// from its spawn to its last step; the host's destructor ends its sessions quietly and waits
// until every ticket is returned. A runtime that is destroyed first destroys the suspended
// tasks, which returns their tickets too.
#include "realtime/channel.hpp"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace realtime {

class AudioBackend;

// Where the session reads the time that spaces its level events.
using LevelClock = std::function<std::chrono::steady_clock::time_point()>;

// Every bound the live session keeps, with the documented defaults; tests shrink them.
struct Timings {
  std::chrono::milliseconds key_read{8000};
  std::chrono::milliseconds connect{15000};
  std::chrono::milliseconds setup_event{10000};
  std::chrono::milliseconds send_audio{10000};
  std::chrono::milliseconds graceful_close{3000};
  std::chrono::milliseconds stop_reply{5000};
  std::chrono::milliseconds playback_reply{10000};
  std::chrono::milliseconds supersede_poll{25};
  LevelClock level_clock = std::chrono::steady_clock::now; // tests set the levels' times
};

// Counts live session tasks.
class SessionTickets {
  struct State {
    std::mutex mutex;
    std::condition_variable returned;
    std::size_t out = 0;
  };

public:
  class Ticket {
  public:
    Ticket() = default;
    Ticket(Ticket&&) noexcept = default;
    Ticket& operator=(Ticket&& other) noexcept {
      if (this != &other) {
        give_back();
        state_ = std::move(other.state_);
      }
      return *this;
    }
    ~Ticket() { give_back(); }

  private:
    friend class SessionTickets;
    explicit Ticket(std::shared_ptr<State> state) : state_(std::move(state)) {}
    void give_back() {
      if (auto state = std::exchange(state_, nullptr)) {
        std::lock_guard lock(state->mutex);
        --state->out;
        state->returned.notify_all();
      }
    }
    std::shared_ptr<State> state_;
  };

  Ticket issue() {
    std::lock_guard lock(state_->mutex);
    ++state_->out;
    return Ticket(state_);
  }
  std::size_t outstanding() const {
    std::lock_guard lock(state_->mutex);
    return state_->out;
  }
  // Blocks until every ticket is back. Never call it from a runtime thread.
  void wait_for_none() {
    std::unique_lock lock(state_->mutex);
    state_->returned.wait(lock, [&] { return state_->out == 0; });
  }

private:
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

using SessionTicket = SessionTickets::Ticket;

class SessionHost {
public:
  virtual const Timings& timings() const = 0;
  virtual AudioBackend& audio() = 0;
  // The session's last step: frees its slot and route if they are still its own, then
  // announces the end (the failure, or "idle" after a stop) if its generation is current.
  virtual void finish_session(RealtimeChannel channel, std::uint64_t generation,
                              const std::optional<std::string>& failure, bool stop_requested) = 0;

protected:
  ~SessionHost() = default;
};

} // namespace realtime
