/*
 * Runs worker bodies on named threads and holds the starter until a worker answers, ends or runs
 * out of time. start_worker moves a promise into the body, which answers through offer_readiness;
 * the starter gets back a thread handle or an error text. The stop flag and error slot are shared
 * with the worker, so they carry the stop request and its first failure across threads.
 */
#include "audio/worker.hpp"

#include <pthread.h>

#include <system_error>
#include <utility>

namespace audio {

void ErrorSlot::set_first_error(std::string message) {
  std::lock_guard lock(mutex_);
  if (!message_) message_ = std::move(message);
}

std::optional<std::string> ErrorSlot::peek_error() const {
  std::lock_guard lock(mutex_);
  return message_;
}

std::optional<std::string> ErrorSlot::take_error() {
  std::lock_guard lock(mutex_);
  return std::exchange(message_, std::nullopt);
}

void offer_readiness(ReadinessSender& sender, Readiness readiness) {
  try {
    sender.set_value(std::move(readiness));
  } catch (const std::future_error&) {
    // Already answered once; the starter keeps the first answer.
  }
}

std::expected<WorkerThread, std::string> WorkerThread::spawn(std::string_view name, std::move_only_function<void()> body) {
  WorkerThread worker;
  // Shared with the thread, because a detached worker can outlive this handle and still store into
  // the flag.
  worker.panicked_ = std::make_shared<std::atomic<bool>>(false);
  const std::string os_name(name.substr(0, 15));
  try {
    worker.thread_ = std::thread([os_name, body = std::move(body), panicked = worker.panicked_]() mutable {
      pthread_setname_np(pthread_self(), os_name.c_str());
      try {
        body();
      } catch (...) {
        // An exception leaving a thread's function would terminate the process, so it ends here as
        // a flag that join() reads.
        panicked->store(true);
      }
    });
  } catch (const std::system_error& e) {
    return std::unexpected(std::string(e.code().message()));
  }
  return worker;
}

WorkerThread& WorkerThread::operator=(WorkerThread&& other) noexcept {
  if (this != &other) {
    // Assigning over a joinable std::thread calls std::terminate, so the old worker is let go
    // first.
    if (thread_.joinable()) thread_.detach();
    thread_ = std::move(other.thread_);
    panicked_ = std::move(other.panicked_);
  }
  return *this;
}

WorkerThread::~WorkerThread() {
  if (thread_.joinable()) thread_.detach();
}

WorkerThread::Outcome WorkerThread::join() {
  if (thread_.joinable()) thread_.join();
  // A default-made or moved-from handle has no flag and counts as clean.
  return panicked_ && panicked_->load() ? Outcome::panicked : Outcome::clean;
}

std::expected<WorkerThread, std::string> start_worker(std::string_view thread_name, const StartTexts& texts,
                                                      const StopFlag& stop, const SharedErrorSlot& slot,
                                                      std::move_only_function<void(ReadinessSender)> body,
                                                      std::chrono::milliseconds timeout) {
  ReadinessSender sender;
  auto reply = sender.get_future();
  auto worker = WorkerThread::spawn(thread_name, [body = std::move(body), sender = std::move(sender)]() mutable {
    body(std::move(sender));
  });
  if (!worker) return std::unexpected(std::string(texts.spawn_failed) + worker.error());

  auto fail = [&](std::string message) -> std::expected<WorkerThread, std::string> {
    // Raised before the join, which would otherwise wait on a worker nobody had told to stop.
    stop->store(true);
    worker->join();
    return std::unexpected(std::move(message));
  };
  if (reply.wait_for(timeout) != std::future_status::ready) return fail(std::string(texts.timed_out));
  try {
    Readiness readiness = reply.get();
    if (!readiness) return fail(std::move(readiness.error()));
  } catch (const std::future_error&) {
    // The worker ended without answering.
    stop->store(true);
    // Joined before the slot is read, so an error recorded just before the worker ended is found.
    worker->join();
    return std::unexpected(slot->take_error().value_or(std::string(texts.ended_without_reply)));
  }
  return std::move(*worker);
}

} // namespace audio
