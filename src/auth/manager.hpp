#pragma once
// The account manager: the sign-in state, the operation lock that runs the account flows one
// after the other, and the flows themselves. The state mutex is held only for a field update or
// a snapshot, never across a wait, so `snapshot` answers at once while a flow waits on the
// network. The access token lives only here, in memory; the refresh token only in the store.
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "auth/account_client.hpp"
#include "auth/callback.hpp"
#include "auth/clock.hpp"
#include "auth/legal.hpp"
#include "auth/methods.hpp"
#include "auth/oauth_constants.hpp"
#include "auth/random_source.hpp"
#include "auth/requests.hpp"
#include "auth/state.hpp"
#include "common/async_lock.hpp"
#include "common/desktop.hpp"
#include "common/event_sink.hpp"
#include "common/runtime.hpp"
#include "secret_store/secret_store.hpp"

namespace auth {

inline constexpr std::string_view CHANGED_EVENT = "auth:changed";
inline constexpr std::string_view http_client_failed_text = "Could not initialize the HTTP client: ";

// What the flows ask of the desktop: window events, the system browser, the main window.
struct Desktop {
  std::shared_ptr<common::EventSink> events;
  std::shared_ptr<common::LinkOpener> links;
  std::shared_ptr<common::WindowControl> windows;
};

// The live translation sessions, which a sign-out ends first.
class LiveSessions {
public:
  virtual ~LiveSessions() = default;
  virtual common::Awaitable<void> stop_all() = 0;
};

struct ManagerParts {
  std::shared_ptr<const secret_store::SecretStore> secrets;
  std::shared_ptr<const Clock> clock = std::make_shared<SteadyClock>();
  std::shared_ptr<RandomSource> random = std::make_shared<SystemRandom>();
};

class AuthManager {
public:
  // The manager of the application: the client with the shipped settings.
  static std::expected<std::shared_ptr<AuthManager>, std::string> create(config::AuthConfig config, ManagerParts parts);
  // Any prepared client (tests reach the fake service through it).
  AuthManager(AccountClient client, ManagerParts parts);

  // The state under its lock; the guard must not live across a wait.
  struct LockedState {
    std::unique_lock<std::mutex> lock;
    AuthState& state;
    AuthState* operator->() { return &state; }
    AuthState& operator*() { return state; }
  };
  LockedState lock_state();
  AuthSnapshot snapshot();

  // Lock-free and state-free: the sign-in methods, the documents, the password reset.
  common::Awaitable<Outcome<AuthMethods>> methods() const;
  common::Awaitable<Outcome<std::vector<LegalDocument>>> legal_documents(std::string language) const;
  common::Awaitable<Outcome<void>> password_reset_request(std::string email) const;
  common::Awaitable<Outcome<void>> password_reset_confirm(PasswordResetConfirmRequest request) const;

  // The flows under the operation lock; each ends with one "auth:changed".
  common::Awaitable<AuthSnapshot> bootstrap(Desktop desktop);
  common::Awaitable<Outcome<Profile>> login(Desktop desktop, LoginRequest request);
  common::Awaitable<Outcome<Profile>> me(Desktop desktop);
  common::Awaitable<Outcome<Profile>> refresh(Desktop desktop);
  common::Awaitable<Outcome<void>> logout(Desktop desktop, std::shared_ptr<LiveSessions> live);
  common::Awaitable<Outcome<AuthSnapshot>> begin_oauth(Desktop desktop, OAuthProvider provider);
  common::Awaitable<AuthSnapshot> cancel_oauth(Desktop desktop);
  // One deep link: emits only when the state changed, shows the main window in every case.
  common::Awaitable<void> handle_callback(Desktop desktop, std::string url);

private:
  common::Awaitable<Outcome<Profile>> accept_tokens(StoredSessionKind kind, TokenPair tokens);
  common::Awaitable<Outcome<Profile>> fetch_profile(StoredSessionKind kind, std::string access_token) const;
  common::Awaitable<Outcome<Profile>> refresh_stored(secret_store::StoredSession stored);
  common::Awaitable<Outcome<TokenPair>> renew_tokens(const secret_store::StoredSession& stored) const;
  common::Awaitable<Outcome<Profile>> refresh_locked();
  common::Awaitable<Outcome<Profile>> restore_locked();
  common::Awaitable<Outcome<Profile>> renew_saved(bool restoring);
  common::Awaitable<Outcome<Profile>> me_locked();
  common::Awaitable<Outcome<AuthSnapshot>> begin_locked(const Desktop& desktop, OAuthProvider provider);
  common::Awaitable<bool> callback_locked(std::string url);
  common::Awaitable<void> notify_logout(const secret_store::StoredSession& stored, std::optional<Session> memory) const;
  template <class T>
  common::Awaitable<T> locked_flow(const Desktop& desktop, common::Awaitable<T> flow);

  void set_signed_out();
  void fail(std::string_view message);
  static void emit(const Desktop& desktop, const AuthSnapshot& snapshot);

  AccountClient client_;
  ManagerParts parts_;
  std::mutex state_mutex_;
  AuthState state_;
  common::AsyncLock operation_lock_;
};

// The revoked rule of a refresh: 401, or one of the five codes (exactly as written).
bool is_revoked_refresh(const ApiError& error);

} // namespace auth
