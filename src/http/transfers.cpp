#include "http/transfers.hpp"

#include <pthread.h>

#include <cstdio>
#include <exception>

namespace http {
namespace {

// The longest the thread sleeps with nothing to do; libcurl's own timers wake it sooner.
constexpr int kIdleWaitMs = 60'000;

// No exception may end the transfers' thread.
void report(CURL* handle, Transfers::Done& done, CURLcode result) {
  try {
    done(result);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "http: a transfer's end handler failed on %p: %s\n", static_cast<void*>(handle),
                 error.what());
  } catch (...) {
    std::fprintf(stderr, "http: a transfer's end handler failed on %p\n", static_cast<void*>(handle));
  }
}

} // namespace

Transfers& Transfers::global() {
  // libcurl's process-wide set-up comes before the multi handle; thread-safe in this libcurl.
  static const CURLcode started = curl_global_init(CURL_GLOBAL_DEFAULT);
  (void)started;
  static Transfers* const transfers = new Transfers();
  return *transfers;
}

Transfers::Transfers() : multi_(curl_multi_init()) {
  if (multi_ == nullptr) return;
  thread_ = std::thread([this] { run(); });
  pthread_setname_np(thread_.native_handle(), "kt-transfers");
  thread_.detach();
}

void Transfers::start(CURL* handle, Done done) {
  if (multi_ == nullptr) {
    done(CURLE_FAILED_INIT);
    return;
  }
  {
    std::lock_guard lock(mutex_);
    started_.emplace_back(handle, std::move(done));
  }
  curl_multi_wakeup(multi_);
}

void Transfers::resume(CURL* handle) {
  {
    std::lock_guard lock(mutex_);
    resumed_.push_back(handle);
  }
  curl_multi_wakeup(multi_);
}

void Transfers::run() {
  for (;;) {
    add_started();
    resume_paused();
    int running = 0;
    curl_multi_perform(multi_, &running);
    end_finished();
    // Returns at once after a wake-up that came while the thread was busy.
    curl_multi_poll(multi_, nullptr, 0, kIdleWaitMs, nullptr);
  }
}

void Transfers::add_started() {
  std::vector<std::pair<CURL*, Done>> started;
  {
    std::lock_guard lock(mutex_);
    started.swap(started_);
  }
  for (auto& [handle, done] : started) {
    if (curl_multi_add_handle(multi_, handle) != CURLM_OK) {
      report(handle, done, CURLE_FAILED_INIT);
      continue;
    }
    running_.emplace(handle, std::move(done));
  }
}

void Transfers::resume_paused() {
  std::vector<CURL*> resumed;
  {
    std::lock_guard lock(mutex_);
    resumed.swap(resumed_);
  }
  // May hand the bytes held back to the write callback at once.
  for (CURL* handle : resumed)
    if (running_.contains(handle)) curl_easy_pause(handle, CURLPAUSE_CONT);
}

void Transfers::end_finished() {
  int left = 0;
  while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
    if (message->msg != CURLMSG_DONE) continue;
    CURL* const handle = message->easy_handle;
    const CURLcode result = message->data.result;
    curl_multi_remove_handle(multi_, handle);
    auto found = running_.find(handle);
    if (found == running_.end()) continue;
    Done done = std::move(found->second);
    running_.erase(found);
    report(handle, done, result);
  }
}

} // namespace http
