#pragma once
// The shared application state the commands reach: the application handle the shell supplies,
// and the long-lived service objects, one typed member each.
//
// Set-up fills it once, on the main thread, before the first command arrives; afterwards it is
// only read, so it needs no lock:
//   state->app.runtime = runtime.executor();  (and the shell's desktop services)
//   state->diagnostics = std::make_shared<diagnostics::DiagnosticsLog>(log);
//   state->auth = ...;  state->secrets = ...;  state->realtime = ...;  state->updates = ...;
// A member left empty is what a command reports as "state not managed", naming its key below.
#include "common/desktop.hpp"
#include "common/event_sink.hpp"

#include <boost/asio/any_io_executor.hpp>

#include <memory>
#include <string_view>

namespace diagnostics {
class DiagnosticsLog;
}

namespace app {

class AudioDevices;
class AuthService;
class RealtimeService;
class SecretsService;
class UpdateService;

// What a command's `app` argument gives: the runtime and the desktop services of the shell.
struct AppHandle {
  boost::asio::any_io_executor runtime; // where task commands and detached work run
  std::shared_ptr<common::EventSink> events;
  std::shared_ptr<common::WindowControl> windows;
  std::shared_ptr<common::LinkOpener> links;
  std::shared_ptr<common::Restarter> restarter;
  std::shared_ptr<AudioDevices> audio; // the device listing of `audio_list_devices`
};

struct AppState {
  AppHandle app;
  std::shared_ptr<AuthService> auth;
  std::shared_ptr<SecretsService> secrets;
  std::shared_ptr<RealtimeService> realtime;
  std::shared_ptr<UpdateService> updates;
  std::shared_ptr<diagnostics::DiagnosticsLog> diagnostics;
};

// A member of the state with the key its "state not managed" text names. The account manager
// and the updater share the key "manager": the key alone does not name a member.
template <class T>
struct StateSlot {
  std::shared_ptr<T> AppState::*member;
  std::string_view key;
};

// A command reads a member through its slot: `KT_CO_TRY(auth, call.service(auth_state));`.
inline constexpr StateSlot<AuthService> auth_state{&AppState::auth, "manager"};
inline constexpr StateSlot<SecretsService> secrets_state{&AppState::secrets, "secrets"};
inline constexpr StateSlot<RealtimeService> realtime_state{&AppState::realtime, "realtime"};
inline constexpr StateSlot<UpdateService> updates_state{&AppState::updates, "manager"};
inline constexpr StateSlot<diagnostics::DiagnosticsLog> diagnostics_state{&AppState::diagnostics,
                                                                          "diagnostics"};

} // namespace app
