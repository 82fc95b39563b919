#pragma once
// What capture and playback workers share: the first-error slot, the stop flag, a named worker
// thread that records an escaped failure, and the bounded start handshake.
#include <atomic>
#include <chrono>
#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace audio {

// Only the first message recorded stays.
class ErrorSlot {
public:
  void set_first_error(std::string message);
  std::optional<std::string> peek_error() const;
  std::optional<std::string> take_error();

private:
  mutable std::mutex mutex_;
  std::optional<std::string> message_;
};

using SharedErrorSlot = std::shared_ptr<ErrorSlot>;
using StopFlag = std::shared_ptr<std::atomic<bool>>;

// Success, or the text of a failed start.
using Readiness = std::expected<void, std::string>;
using ReadinessSender = std::promise<Readiness>;

// Offers the worker's readiness without waiting; a starter that gave up is not an error.
void offer_readiness(ReadinessSender& sender, Readiness readiness);

class WorkerThread {
public:
  enum class Outcome { clean, panicked };

  // Linux keeps 15 bytes of a thread name; longer names are cut.
  static std::expected<WorkerThread, std::string> spawn(std::string_view name, std::move_only_function<void()> body);

  WorkerThread() = default;
  WorkerThread(WorkerThread&&) noexcept = default;
  WorkerThread& operator=(WorkerThread&&) noexcept;
  ~WorkerThread(); // detaches: a handle dropped without a join lets the worker end by itself

  Outcome join();
  bool joinable() const { return thread_.joinable(); }

private:
  std::thread thread_;
  std::shared_ptr<std::atomic<bool>> panicked_;
};

struct StartTexts {
  std::string_view spawn_failed;         // followed by the system's error text
  std::string_view timed_out;
  std::string_view ended_without_reply;
};

inline constexpr auto worker_start_timeout = std::chrono::seconds(5);

// Spawns `body`, which must offer its readiness once, and waits for it at most `timeout`. After a
// failed start the worker has always ended before this returns.
std::expected<WorkerThread, std::string> start_worker(std::string_view thread_name, const StartTexts& texts,
                                                      const StopFlag& stop, const SharedErrorSlot& slot,
                                                      std::move_only_function<void(ReadinessSender)> body,
                                                      std::chrono::milliseconds timeout = worker_start_timeout);

} // namespace audio
