#pragma once
// A gate for a test to hold a piece of the code under test at, and what holds there: a name
// lookup that does not answer until the test lets it.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "http/lookup.hpp"

namespace test_support {

// A gate that one side waits at until the other opens it; it tells when someone waits there.
class Gate {
public:
  // Waits until opened; false when not within `patience`.
  bool pass(std::chrono::milliseconds patience = std::chrono::minutes(2)) {
    std::unique_lock lock(mutex_);
    ++waiting_;
    changed_.notify_all();
    const bool opened = changed_.wait_for(lock, patience, [&] { return open_; });
    --waiting_;
    ++passed_;
    changed_.notify_all();
    return opened;
  }
  bool wait_for_someone(std::chrono::milliseconds patience) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, patience, [&] { return waiting_ > 0 || passed_ > 0; });
  }
  // The gate's user gone past it: none there now, and someone was.
  bool wait_empty(std::chrono::milliseconds patience) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, patience, [&] { return waiting_ == 0 && passed_ > 0; });
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  // Someone held at the gate right now.
  bool someone_waiting() {
    std::lock_guard lock(mutex_);
    return waiting_ > 0;
  }

private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int waiting_ = 0, passed_ = 0;
  bool open_ = false;
};

// A name lookup that answers nothing until its gate opens: a name server that does not answer.
// The lookup's thread is left behind by the request, so what it uses is shared with it.
inline http::Resolver held_at(std::shared_ptr<Gate> gate) {
  return [gate](const std::string&) -> std::optional<http::Addresses> {
    gate->pass();
    return std::nullopt;
  };
}

} // namespace test_support
