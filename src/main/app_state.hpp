#pragma once
// The shared application state the commands reach: the application handle the shell supplies,
// and the long-lived service objects, looked up by state key and type ("manager" holds both the
// account manager and the update manager, so the key alone does not name an object).
//
// Set-up fills it once, on the main thread, before any command arrives:
//   state->app.runtime = runtime.executor();  (and the shell's desktop services)
//   state->manage("diagnostics", std::make_shared<diagnostics::DiagnosticsLog>(log));
//   state->manage<app::AuthService>("manager", ...);
//   state->manage<app::SecretsService>("secrets", ...);
//   state->manage<app::RealtimeService>("realtime", ...);
//   state->manage<app::UpdateService>("manager", ...);
#include "common/desktop.hpp"
#include "common/event_sink.hpp"
#include "common/main_executor.hpp"

#include <boost/asio/any_io_executor.hpp>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <typeindex>
#include <utility>

namespace app {

class AudioDevices;

// What a command's `app` argument gives: the runtime and the desktop services of the shell.
struct AppHandle {
  boost::asio::any_io_executor runtime; // where task commands and detached work run
  std::shared_ptr<common::MainExecutor> main;
  std::shared_ptr<common::EventSink> events;
  std::shared_ptr<common::WindowControl> windows;
  std::shared_ptr<common::LinkOpener> links;
  std::shared_ptr<common::Restarter> restarter;
  std::shared_ptr<AudioDevices> audio; // the device listing of `audio_list_devices`
};

class AppState {
public:
  AppHandle app;

  // Registers `object` under `key` for its type T. Returns false, and keeps the first, when an
  // object of that type is already registered under the key.
  template <class T>
  bool manage(std::string_view key, std::shared_ptr<T> object) {
    std::lock_guard lock(mutex_);
    return objects_.emplace(Slot{std::string(key), typeid(T)}, std::move(object)).second;
  }

  // The object of type T under `key`, or nullptr.
  template <class T>
  std::shared_ptr<T> get(std::string_view key) const {
    std::lock_guard lock(mutex_);
    const auto it = objects_.find(Slot{std::string(key), typeid(T)});
    if (it == objects_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }

private:
  using Slot = std::pair<std::string, std::type_index>;
  mutable std::mutex mutex_;
  std::map<Slot, std::shared_ptr<void>> objects_;
};

} // namespace app
