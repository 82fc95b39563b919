#pragma once
// What the command functions need of the other subsystems, one interface per shared object.
// Implementations live in src/main next to set-up and forward to the subsystem's own objects;
// tests use fakes.
//
// The command functions have read the arguments and passed the main-window check before any
// of these is called.
#include "auth/requests.hpp"
#include "common/runtime.hpp"
#include "main/answer.hpp"
#include "main/app_state.hpp"
#include "main/command_records.hpp"

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace app {

template <class T>
using Task = common::Awaitable<T>;

class RealtimeService;

// The account manager, `AppState::auth`.
class AuthService {
public:
  virtual ~AuthService() = default;
  // Calling thread: the AuthSnapshot, at once.
  virtual Answer snapshot() = 0;
  // Calling thread: opens a legal document of the maker's site in the system browser.
  virtual Answer open_legal_document(const AppHandle& app, std::string url) = 0;
  virtual Task<Answer> methods() = 0;
  virtual Task<Answer> legal_documents(std::string language) = 0;
  virtual Task<Answer> bootstrap(const AppHandle& app) = 0;
  virtual Task<Answer> login(const AppHandle& app, auth::LoginRequest request) = 0;
  virtual Task<Answer> me(const AppHandle& app) = 0;
  virtual Task<Answer> refresh(const AppHandle& app) = 0;
  virtual Task<Answer> begin_oauth(const AppHandle& app, OAuthProvider provider) = 0;
  virtual Task<Answer> cancel_oauth(const AppHandle& app) = 0;
  virtual Task<Answer> logout(const AppHandle& app, RealtimeService& realtime) = 0;
  virtual Task<Answer> password_reset_request(std::string email) = 0;
  virtual Task<Answer> password_reset_confirm(auth::PasswordResetConfirmRequest request) = 0;
  // The OAuth callback of a deep link; the deep-link intake spawns it on the runtime.
  virtual Task<void> handle_callback(const AppHandle& app, std::string url) = 0;
};

// The live translation sessions, `AppState::realtime`.
class RealtimeService {
public:
  virtual ~RealtimeService() = default;
  virtual Task<Answer> start(RealtimeStartRequest request) = 0;
  virtual Task<Answer> set_playback_enabled(RealtimeChannel channel, bool enabled) = 0;
  virtual Task<Answer> set_playback_volume(RealtimeChannel channel, float volume_db) = 0;
  virtual Task<Answer> stop(RealtimeChannel channel) = 0;
  virtual Task<Answer> stop_all() = 0;
};

// The OS credential store, `AppState::secrets`, with the provider-key commands.
class SecretsService {
public:
  virtual ~SecretsService() = default;
  virtual Task<Answer> openai_key_status() = 0;
  virtual Task<Answer> openai_key_save(RealtimeService& realtime, std::string api_key) = 0;
  virtual Task<Answer> openai_key_delete(RealtimeService& realtime) = 0;
};

// The updater, `AppState::updates`.
class UpdateService {
public:
  virtual ~UpdateService() = default;
  virtual Task<Answer> check(const AppHandle& app) = 0;
  // A successful install restarts the application, which leaves the call unanswered (nullopt);
  // null when the update is in place but the restart failed, so the user must start it again.
  virtual Task<std::optional<Answer>> install(const AppHandle& app) = 0;
  // Starts the one delayed check of this run, detached; set-up calls it once.
  virtual void start_background_check(const AppHandle& app) = 0;
};

// The audio device listing (not shared state: `audio_list_devices` takes no state argument).
class AudioDevices {
public:
  virtual ~AudioDevices() = default;
  // Calling thread: the AudioDeviceInventory.
  virtual Answer list() = 0;
};

} // namespace app
