#pragma once
// Every transfer of the process on one curl multi handle that one thread owns: the connections,
// their TLS state and the DNS answers live in the multi and are touched by that thread alone, as
// libcurl requires (it does not support a connection cache shared by threads that run at the
// same time). Any thread hands a configured easy handle over and is told on that thread when its
// transfer has ended; until then only the transfers' thread touches the handle.
#include <curl/curl.h>

#include <functional>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace http {

class Transfers {
public:
  // Called on the transfers' thread once the handle is out of the multi again.
  using Done = std::move_only_function<void(CURLcode)>;

  // The process's, started at its first use. Never destroyed: a transfer still running when the
  // process leaves holds nothing up.
  static Transfers& global();

  // Runs `handle`'s transfer. The handle and what its callbacks use must stay until `done`.
  void start(CURL* handle, Done done);
  // Lifts the pause of `handle`'s transfer on the transfers' thread (libcurl wants a handle used
  // by one thread at a time); nothing once the transfer has ended.
  void resume(CURL* handle);

  Transfers(const Transfers&) = delete;
  Transfers& operator=(const Transfers&) = delete;

private:
  Transfers();
  [[noreturn]] void run();
  void add_started();
  void resume_paused();
  void end_finished();

  CURLM* const multi_;
  std::mutex mutex_;
  std::vector<std::pair<CURL*, Done>> started_; // handed over, not in the multi yet
  std::vector<CURL*> resumed_;                  // to be unpaused
  std::unordered_map<CURL*, Done> running_;     // the thread's alone
  std::thread thread_;
};

} // namespace http
