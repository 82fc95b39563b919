/*
 * Runs sign-in, restore, renewal, profile reads and sign-out against the account service, keeping
 * the secret store and the in-memory state in step. A flow holds operation_lock_ across its
 * network and store waits, and takes state_mutex_ only for brief access to state_. Password login,
 * the browser callback and renewal each obtain a token pair and finish in accept_tokens, which
 * saves the refresh token, fetches the profile and only then marks the state authenticated.
 * Browser sign-in spans two flows: begin_oauth stores an attempt, and a later callback takes it.
 * Methods ending in _locked need the caller to hold operation_lock_ and leave the event to it.
 */
#include "auth/manager.hpp"

// g++ 12 pairs Asio's aligned coroutine-frame allocation with the sized delete once it inlines
// both, and warns although they match (the frame allocator frees with aligned_delete).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <array>

#include <nlohmann/json.hpp>

#include "auth/oauth_url.hpp"
#include "auth/tokens.hpp"
#include "common/blocking_pool.hpp"
#include "secret_store/validators.hpp"

namespace auth {
namespace {

using common::Awaitable;
using secret_store::StoredSession;

// Password and browser sessions have separate paths for profile and sign-out, which is one reason
// the kind is saved beside the refresh token.
constexpr std::string_view login_path = "auth/token/login/";
constexpr std::string_view native_refresh_path = "auth/token/refresh/";
constexpr std::string_view native_logout_path = "auth/token/logout/";
constexpr std::string_view revoke_path = "auth/oauth2/revoke/";
constexpr std::string_view password_profile_path = "auth/me/";
constexpr std::string_view oauth_profile_path = "auth/oauth2/userinfo/";
constexpr std::string_view reset_request_path = "auth/password/reset/request/";
constexpr std::string_view reset_confirm_path = "auth/password/reset/confirm/";

constexpr std::array<std::string_view, 5> revoked_codes = {"refresh_token_invalid", "refresh_token_expired",
                                                           "refresh_token_reused", "invalid_grant", "invalid_token"};

// The store has its own enum; any value but password becomes o_auth2, so a third kind would need a
// case here and in from_store.
secret_store::StoredSessionKind to_store(StoredSessionKind kind) {
  return kind == StoredSessionKind::password ? secret_store::StoredSessionKind::password
                                             : secret_store::StoredSessionKind::o_auth2;
}

StoredSessionKind from_store(secret_store::StoredSessionKind kind) {
  return kind == secret_store::StoredSessionKind::password ? StoredSessionKind::password : StoredSessionKind::o_auth2;
}

// Takes the result of get_json whole, so a failed request passes its error through unchanged and
// callers need only one check.
Outcome<TokenPair> native_tokens(const Outcome<std::string>& body) {
  if (!body) return std::unexpected(body.error());
  auto read = read_success<NativeTokenResponse>(*body);
  if (!read) return std::unexpected(read.error());
  return validate_token_pair(std::move(read->access_token), std::move(read->refresh_token));
}

} // namespace

// True means the saved session is finished and may be erased; false means it is worth another try.
// Status 400 with "invalid_grant" is true through its code, while a status 0 "network_error" is
// false, so a lost connection does not cost the user the saved session.
bool is_revoked_refresh(const ApiError& error) {
  if (error.status == 401) return true;
  return std::find(revoked_codes.begin(), revoked_codes.end(), error.code) != revoked_codes.end();
}

std::expected<std::shared_ptr<AuthManager>, std::string> AuthManager::create(config::AuthConfig config,
                                                                             ManagerParts parts) {
  auto http = make_curl_client();
  if (!http) return std::unexpected(std::string(http_client_failed_text) + http.error());
  return std::make_shared<AuthManager>(AccountClient(std::move(config), std::move(*http)), std::move(parts));
}

AuthManager::AuthManager(AccountClient client, ManagerParts parts)
    : client_(std::move(client)), parts_(std::move(parts)) {}

// The braces evaluate left to right, so the mutex is held before the reference is formed. In a
// call such as lock_state()->snapshot() the temporary holds it to the end of the full expression.
// The mutex is not recursive: calling snapshot, fail or set_signed_out while a LockedState is
// alive in the same scope would deadlock.
AuthManager::LockedState AuthManager::lock_state() { return {std::unique_lock(state_mutex_), state_}; }

AuthSnapshot AuthManager::snapshot() { return lock_state()->snapshot(); }

void AuthManager::set_signed_out() { lock_state()->set_signed_out(); }

void AuthManager::fail(std::string_view message) { lock_state()->fail(message); }

// Takes a finished snapshot, so the event sink runs without the state mutex. Without a sink the
// event is skipped.
void AuthManager::emit(const Desktop& desktop, const AuthSnapshot& snapshot) {
  if (desktop.events) desktop.events->emit_all(CHANGED_EVENT, snapshot.to_json());
}

// ---- Requests that change nothing ----

Awaitable<Outcome<AuthMethods>> AuthManager::methods() const {
  auto body = co_await client_.get_json(AccountClient::get_url(client_.config().methods_endpoint()));
  if (!body) co_return std::unexpected(body.error());
  auto read = read_success<MethodsResponse>(*body);
  if (!read) co_return std::unexpected(read.error());
  co_return std::move(*read).validate();
}

Awaitable<Outcome<std::vector<LegalDocument>>> AuthManager::legal_documents(std::string language) const {
  // Checked before the endpoint is built, so a bad language costs no request. The string is a
  // by-value parameter because the coroutine frame must own it across the waits.
  if (auto valid = validate_legal_documents_language(language); !valid) co_return std::unexpected(valid.error());
  auto url = client_.config().legal_documents_endpoint(language);
  auto body = co_await client_.get_json(AccountClient::get_url(url));
  if (!body) co_return std::unexpected(body.error());
  co_return read_legal_documents(*body);
}

Awaitable<Outcome<void>> AuthManager::password_reset_request(std::string email) const {
  if (auto valid = validate_email(email); !valid) co_return std::unexpected(valid.error());
  nlohmann::json body = {{"email", email}};
  co_return co_await client_.expect_success(client_.post_json(reset_request_path, body));
}

Awaitable<Outcome<void>> AuthManager::password_reset_confirm(PasswordResetConfirmRequest request) const {
  if (auto valid = validate_password_reset_confirm(request); !valid) co_return std::unexpected(valid.error());
  nlohmann::json body = {{"code", request.code}, {"email", request.email}, {"password", request.password}};
  co_return co_await client_.expect_success(client_.post_json(reset_confirm_path, body));
}

// ---- Tokens, profile, renewal (under the operation lock) ----

Awaitable<Outcome<Profile>> AuthManager::fetch_profile(StoredSessionKind kind, std::string access_token) const {
  // The kind picks both the path and the way normalize_profile reads the answer. Nothing is stored
  // here, so each caller decides what a 401 means: accept_tokens ends the session, me_locked tries
  // a renewal.
  auto path = kind == StoredSessionKind::password ? password_profile_path : oauth_profile_path;
  auto body = co_await client_.get_json(client_.get(path, std::move(access_token)));
  if (!body) co_return std::unexpected(body.error());
  auto value = read_any_json(*body);
  if (!value) co_return std::unexpected(value.error());
  co_return normalize_profile(kind, std::move(*value));
}

Awaitable<Outcome<Profile>> AuthManager::accept_tokens(StoredSessionKind kind, TokenPair tokens) {
  // A refresh token the store's rule refuses stops here, before the saved session or the state is
  // touched.
  if (!secret_store::validate_refresh_token(tokens.refresh_token)) co_return std::unexpected(invalid_error_response());
  StoredSession stored{secret_store::stored_session_version, to_store(kind), tokens.refresh_token};
  // Saved before the profile is fetched, so if that request fails for a passing reason the newest
  // refresh token is already in the store for the next restore.
  auto saved = co_await parts_.secrets->set_session(std::move(stored));
  if (!saved) {
    set_signed_out();
    co_return std::unexpected(credential_store_unavailable(msg::session_store_failed));
  }
  auto profile = co_await fetch_profile(kind, tokens.access_token);
  // A 401 for a token just issued means the session is unusable, so the saved copy goes too. The
  // result of the clear is ignored, as the outcome is signed out either way.
  if (!profile && profile.error().status == 401) {
    (void)co_await parts_.secrets->clear_session();
    set_signed_out();
    co_return std::unexpected(not_authenticated());
  }
  // Any other failure, such as status 0, signs out in memory only; the saved token stays and a
  // later refresh can still succeed.
  if (!profile) {
    set_signed_out();
    co_return std::unexpected(profile.error());
  }
  // Comes last so that no snapshot shows an authenticated state without its profile. The fetch
  // above was given a copy of the access token because the original is moved in here.
  lock_state()->set_authenticated(kind, std::move(tokens.access_token), *profile);
  co_return std::move(*profile);
}

Awaitable<Outcome<TokenPair>> AuthManager::renew_tokens(const StoredSession& stored) const {
  // The stored kind decides the protocol: a JSON body to the native path, or a refresh_token grant
  // sent as a form. Only tokens are returned; saving them is left to accept_tokens.
  if (stored.kind == secret_store::StoredSessionKind::password) {
    nlohmann::json body = {{"refresh_token", stored.refresh_token}};
    auto request = client_.post_json(native_refresh_path, body);
    co_return native_tokens(co_await client_.get_json(std::move(request)));
  }
  common::FormPairs form = {{"grant_type", "refresh_token"},
                            {"client_id", std::string(OAUTH_CLIENT_ID)},
                            {"refresh_token", stored.refresh_token},
                            {"scope", std::string(OAUTH_SCOPE)}};
  co_return co_await client_.request_oauth_tokens(std::move(form));
}

Awaitable<Outcome<Profile>> AuthManager::refresh_stored(StoredSession stored) {
  auto tokens = co_await renew_tokens(stored);
  if (tokens) co_return co_await accept_tokens(from_store(stored.kind), std::move(*tokens));
  // A failure that is not a revocation changes neither store nor state, so a user whose renewal
  // meets a network error keeps the session held in memory.
  if (!is_revoked_refresh(tokens.error())) co_return std::unexpected(tokens.error());
  (void)co_await parts_.secrets->clear_session();
  set_signed_out();
  co_return std::unexpected(not_authenticated());
}

Awaitable<Outcome<Profile>> AuthManager::renew_saved(bool restoring) {
  auto saved = co_await parts_.secrets->get_session();
  // The outer level is a store that could not be read, the inner one a store with nothing saved.
  // An unreadable store signs out only when restoring; a plain refresh keeps the session it
  // already has.
  if (!saved) {
    if (restoring) set_signed_out();
    co_return std::unexpected(credential_store_unavailable(msg::session_read_failed));
  }
  if (!*saved) {
    set_signed_out();
    co_return std::unexpected(not_authenticated());
  }
  co_return co_await refresh_stored(std::move(**saved));
}

Awaitable<Outcome<Profile>> AuthManager::refresh_locked() { return renew_saved(false); }

Awaitable<Outcome<Profile>> AuthManager::restore_locked() { return renew_saved(true); }

// ---- Session flows ----

// `flow` has not started yet (an awaitable runs only once awaited): it runs under the operation
// lock, and the state it leaves is announced after the lock is let go.
template <class T>
Awaitable<T> AuthManager::locked_flow(const Desktop& desktop, Awaitable<T> flow) {
  // The caller's frame owns the Desktop behind the reference and stays alive while it awaits this.
  // The snapshot is taken after the unlock, so if another flow has already moved on, the event
  // carries that newer state.
  auto guard = co_await operation_lock_.acquire();
  auto result = co_await std::move(flow);
  guard.unlock();
  emit(desktop, snapshot());
  co_return result;
}

Awaitable<AuthSnapshot> AuthManager::bootstrap(Desktop desktop) {
  auto guard = co_await operation_lock_.acquire();
  {
    // The inner block ends the mutex hold before the restore below starts to wait.
    auto state = lock_state();
    state->attempt.reset();
    state->session.reset();
    state->last_error.reset();
    state->bootstrapping = true;
  }
  auto restored = co_await restore_locked();
  // Having no usable session is an ordinary start and shows no error; any other failure, such as
  // an unreachable service, puts its message into the state.
  if (!restored && restored.error().code == code::not_authenticated) set_signed_out();
  if (!restored && restored.error().code != code::not_authenticated) fail(restored.error().message);
  // Taken while the operation lock is still held, so the returned and the announced snapshot are
  // the same and reflect this flow alone.
  AuthSnapshot result = snapshot();
  guard.unlock();
  emit(desktop, result);
  co_return result;
}

Awaitable<Outcome<Profile>> AuthManager::login(Desktop desktop, LoginRequest request) {
  // Checked before the lock, so a bad request does not queue behind a running flow. The event is
  // still sent, with the state unchanged.
  if (auto valid = validate_login(request); !valid) {
    emit(desktop, snapshot());
    co_return std::unexpected(valid.error());
  }
  auto guard = co_await operation_lock_.acquire();
  auto tokens = native_tokens(co_await client_.get_json(client_.post_json_text(login_path, login_body(request))));
  // Without tokens the result keeps the login error and accept_tokens is not run; with them, the
  // next line replaces this value.
  Outcome<Profile> result = std::unexpected(tokens ? ApiError{} : tokens.error());
  if (tokens) result = co_await accept_tokens(StoredSessionKind::password, std::move(*tokens));
  guard.unlock();
  emit(desktop, snapshot());
  co_return result;
}

Awaitable<Outcome<Profile>> AuthManager::me_locked() {
  auto current = session_for_me(*lock_state());
  if (!current) co_return std::unexpected(current.error());
  // No session in memory and no error means the saved one is tried, as at start-up.
  if (!*current) co_return co_await restore_locked();
  Session session = std::move(**current);
  auto profile = co_await fetch_profile(session.kind, session.access_token);
  if (profile) {
    lock_state()->set_authenticated(session.kind, std::move(session.access_token), *profile);
    co_return std::move(*profile);
  }
  // An access token refused with 401 gets one renewal. There is no loop: refresh_locked ends in
  // accept_tokens, where a second 401 signs out. Other errors leave the session as it was.
  if (profile.error().status == 401) co_return co_await refresh_locked();
  co_return std::unexpected(profile.error());
}

Awaitable<Outcome<Profile>> AuthManager::me(Desktop desktop) {
  co_return co_await locked_flow(desktop, me_locked());
}

Awaitable<Outcome<Profile>> AuthManager::refresh(Desktop desktop) {
  co_return co_await locked_flow(desktop, refresh_locked());
}

Awaitable<void> AuthManager::notify_logout(const StoredSession& stored, std::optional<Session> memory) const {
  // The service is told on a best-effort basis: both branches drop the result, so a refusal or a
  // lost connection does not stop the local sign-out.
  if (stored.kind == secret_store::StoredSessionKind::o_auth2) {
    common::FormPairs form = {{"client_id", std::string(OAUTH_CLIENT_ID)},
                              {"token", stored.refresh_token},
                              {"token_type_hint", "refresh_token"}};
    (void)co_await client_.expect_success(client_.post_form(revoke_path, form));
    co_return;
  }
  std::optional<std::string> bearer;
  // The memory session can be absent or of the other kind; the request then goes without a bearer
  // and is identified by the refresh token alone.
  if (memory && memory->kind == StoredSessionKind::password) bearer = std::move(memory->access_token);
  nlohmann::json body = {{"refresh_token", stored.refresh_token}};
  auto request = client_.post_json(native_logout_path, body, std::move(bearer));
  (void)co_await client_.expect_success(std::move(request));
}

Awaitable<Outcome<void>> AuthManager::logout(Desktop desktop, std::shared_ptr<LiveSessions> live) {
  // Done before the lock is awaited, so live sessions end without waiting behind a running flow.
  if (live) co_await live->stop_all();
  auto guard = co_await operation_lock_.acquire();
  // An unreadable store counts as nothing saved: the sign-out goes on locally.
  auto saved = co_await parts_.secrets->get_session();
  // Copied out, since the notice below waits on the network and the mutex must not be held across
  // it.
  std::optional<Session> memory = lock_state()->session;
  if (saved && *saved) co_await notify_logout(**saved, std::move(memory));
  // The store is cleared whatever the notice brought, and the outcome of the clear decides the
  // result returned to the caller.
  auto cleared = co_await parts_.secrets->clear_session();
  Outcome<void> result;
  {
    auto state = lock_state();
    result = apply_logout_clear_result(state.state, cleared);
  }
  guard.unlock();
  emit(desktop, snapshot());
  co_return result;
}

// ---- Browser sign-in ----

Awaitable<Outcome<AuthSnapshot>> AuthManager::begin_locked(const Desktop& desktop, OAuthProvider provider) {
  // Everything that can be refused before the browser opens comes first, so a failure up to the
  // URL leaves the previous state untouched.
  if (auto allowed = ensure_oauth_start_allowed(*lock_state()); !allowed) co_return std::unexpected(allowed.error());
  auto state = random_base64_url(*parts_.random, OAUTH_STATE_BYTES);
  if (!state) co_return std::unexpected(state.error());
  auto verifier = random_base64_url(*parts_.random, OAUTH_VERIFIER_BYTES);
  if (!verifier) co_return std::unexpected(verifier.error());
  // Only the challenge derived from the verifier goes into the URL; the verifier itself stays in
  // memory for the token request. It is read here before being moved into the attempt below.
  auto url = build_oauth_browser_login_url(client_.config(), provider, *state, code_challenge_for(*verifier));
  if (!url) co_return std::unexpected(url.error());
  {
    auto locked = lock_state();
    // In place before the browser opens. A callback that arrives early waits for the operation
    // lock and then finds the attempt.
    locked->attempt = AuthAttempt{std::move(*state), std::move(*verifier), parts_.clock->now()};
    locked->session.reset();
    locked->last_error.reset();
    locked->bootstrapping = false;
  }
  // The opener returns once the browser is launched, never waiting for it to close.
  auto open = [links = desktop.links, href = url->href()]() -> std::expected<void, std::string> {
    // The lambda owns the opener pointer and the text, as it runs on the blocking pool. A missing
    // opener becomes an ordinary failure.
    if (!links) return std::unexpected(std::string("no link opener"));
    return links->open_url(href);
  };
  auto opened = co_await common::run_blocking(std::move(open));
  if (!opened) {
    fail(msg::sign_in_page_open_failed);
    co_return std::unexpected(browser_open_failed(msg::sign_in_page_open_failed));
  }
  co_return snapshot();
}

Awaitable<Outcome<AuthSnapshot>> AuthManager::begin_oauth(Desktop desktop, OAuthProvider provider) {
  co_return co_await locked_flow(desktop, begin_locked(desktop, provider));
}

Awaitable<AuthSnapshot> AuthManager::cancel_oauth(Desktop desktop) {
  auto guard = co_await operation_lock_.acquire();
  AuthSnapshot result;
  {
    auto state = lock_state();
    // With a session present nothing is cancelled and the current state is simply announced again.
    if (!state->session) {
      state->attempt.reset();
      state->last_error.reset();
      state->bootstrapping = false;
    }
    result = state->snapshot();
  }
  guard.unlock();
  emit(desktop, result);
  co_return result;
}

// True when the state changed.
Awaitable<bool> AuthManager::callback_locked(std::string url) {
  auto parsed = parse_callback(url);
  if (!parsed) co_return false;
  CallbackAttemptResult taken;
  {
    auto state = lock_state();
    taken = take_callback_attempt(state.state, parsed->state(), parts_.clock->now());
  }
  // A link that belongs to no attempt returns false, so no event goes out; an expired attempt
  // returns true and is announced.
  if (taken.kind == CallbackAttemptResult::Kind::NoMatch) co_return false;
  if (taken.kind == CallbackAttemptResult::Kind::Expired) co_return true;
  const auto* code = std::get_if<ParsedCallback::Code>(&parsed->value);
  // The answer is looked at only after its state has matched, so a denial from an unrelated link
  // cannot fail the sign-in in progress.
  if (code == nullptr) {
    fail(msg::authorization_denied);
    co_return true;
  }
  common::FormPairs form = {{"grant_type", "authorization_code"},
                            {"client_id", std::string(OAUTH_CLIENT_ID)},
                            {"code", code->code},
                            {"redirect_uri", std::string(OAUTH_REDIRECT_URI)},
                            {"code_verifier", taken.attempt->code_verifier}};
  auto tokens = co_await client_.request_oauth_tokens(std::move(form));
  if (!tokens) {
    fail(tokens.error().message);
    co_return true;
  }
  auto profile = co_await accept_tokens(StoredSessionKind::o_auth2, std::move(*tokens));
  // Set after accept_tokens, so the message is not lost to a sign-out made in there.
  if (!profile) fail(profile.error().message);
  co_return true;
}

Awaitable<void> AuthManager::handle_callback(Desktop desktop, std::string url) {
  auto guard = co_await operation_lock_.acquire();
  // Emitted with the operation lock still held, so no other flow can change the state between the
  // callback and its event. Failures reach the window only through this snapshot, as the method
  // returns nothing.
  if (co_await callback_locked(std::move(url))) emit(desktop, snapshot());
  guard.unlock();
  if (desktop.windows) desktop.windows->show_main_window();
}

} // namespace auth
