/*
 * Adapts the account manager to the command layer: each method passes its arguments to the shared
 * auth::AuthManager and turns what comes back into an Answer. Calls that need the desktop get an
 * auth::Desktop built from the AppHandle by desktop_of. Snapshots and document lists go out as
 * their own JSON text, while profile and void outcomes pass through answer_of, which picks an
 * error, a value or null. make_auth_service creates the manager first and wraps it only if that
 * succeeded.
 */
#include "main/auth_service.hpp"

#include "auth/legal.hpp"
#include "secret_store/secret_store.hpp"

namespace app {
namespace {

auth::Desktop desktop_of(const AppHandle& app) { return {app.events, app.links, app.windows}; }

// Maps name by name instead of casting, so the two enums need not list their providers in the same
// order. A value outside the three enumerators ends up as google.
auth::OAuthProvider to_auth(OAuthProvider provider) {
  switch (provider) {
  case OAuthProvider::google: return auth::OAuthProvider::google;
  case OAuthProvider::github: return auth::OAuthProvider::github;
  case OAuthProvider::yandex: return auth::OAuthProvider::yandex;
  }
  return auth::OAuthProvider::google;
}

// Callers pass text that is already JSON, so it goes in directly and not through Answer::value.
Answer json_text(std::string text) { return Answer{true, std::move(text)}; }

Answer answer_of(const auth::Outcome<auth::Profile>& profile) {
  if (!profile) return Answer::error(profile.error());
  // The arrow reaches through the outcome, so value() is the profile's own method.
  return Answer::value(profile->value());
}

Answer answer_of(const auth::Outcome<void>& done) {
  if (!done) return Answer::error(done.error());
  return Answer::null();
}

// The live sessions as the account manager ends them on sign-out.
class RealtimeStopper final : public auth::LiveSessions {
public:
  explicit RealtimeStopper(RealtimeService& realtime) : realtime_(realtime) {}
  common::Awaitable<void> stop_all() override {
    // The Answer from stop_all is dropped, so an error answer from it does not reach the manager
    // that is signing out.
    auto stopping = realtime_.stop_all();
    (void)co_await std::move(stopping);
  }

private:
  // Not owned: the service must outlive this object, which the manager receives as a shared_ptr.
  RealtimeService& realtime_;
};

} // namespace

ManagedAuth::ManagedAuth(std::shared_ptr<auth::AuthManager> manager) : manager_(std::move(manager)) {}

Answer ManagedAuth::snapshot() { return json_text(manager_->snapshot().to_json()); }

Answer ManagedAuth::open_legal_document(const AppHandle& app, std::string url) {
  // The links object is dereferenced below, so a null one is answered here with the same kind of
  // error as a failed browser launch.
  if (!app.links) return Answer::error(auth::browser_open_failed(auth::msg::legal_document_open_failed));
  return answer_of(auth::open_legal_document(*app.links, url));
}

Task<Answer> ManagedAuth::methods() {
  auto methods = co_await manager_->methods();
  if (!methods) co_return Answer::error(methods.error());
  co_return json_text(methods->to_json());
}

Task<Answer> ManagedAuth::legal_documents(std::string language) {
  auto documents = co_await manager_->legal_documents(std::move(language));
  if (!documents) co_return Answer::error(documents.error());
  co_return json_text(auth::legal_documents_json(*documents));
}

Task<Answer> ManagedAuth::bootstrap(const AppHandle& app) {
  // This gives a snapshot and not an outcome, so there is no error to test, unlike in begin_oauth.
  auto snapshot = co_await manager_->bootstrap(desktop_of(app));
  co_return json_text(snapshot.to_json());
}

Task<Answer> ManagedAuth::login(const AppHandle& app, auth::LoginRequest request) {
  co_return answer_of(co_await manager_->login(desktop_of(app), std::move(request)));
}

Task<Answer> ManagedAuth::me(const AppHandle& app) { co_return answer_of(co_await manager_->me(desktop_of(app))); }

Task<Answer> ManagedAuth::refresh(const AppHandle& app) {
  co_return answer_of(co_await manager_->refresh(desktop_of(app)));
}

Task<Answer> ManagedAuth::begin_oauth(const AppHandle& app, OAuthProvider provider) {
  auto snapshot = co_await manager_->begin_oauth(desktop_of(app), to_auth(provider));
  if (!snapshot) co_return Answer::error(snapshot.error());
  co_return json_text(snapshot->to_json());
}

Task<Answer> ManagedAuth::cancel_oauth(const AppHandle& app) {
  auto snapshot = co_await manager_->cancel_oauth(desktop_of(app));
  co_return json_text(snapshot.to_json());
}

Task<Answer> ManagedAuth::logout(const AppHandle& app, RealtimeService& realtime) {
  auto live = std::make_shared<RealtimeStopper>(realtime);
  co_return answer_of(co_await manager_->logout(desktop_of(app), std::move(live)));
}

Task<Answer> ManagedAuth::password_reset_request(std::string email) {
  co_return answer_of(co_await manager_->password_reset_request(std::move(email)));
}

Task<Answer> ManagedAuth::password_reset_confirm(auth::PasswordResetConfirmRequest request) {
  co_return answer_of(co_await manager_->password_reset_confirm(std::move(request)));
}

Task<void> ManagedAuth::handle_callback(const AppHandle& app, std::string url) {
  auth::Desktop desktop = desktop_of(app);
  // Cleared on this call's own copy, so app.windows stays as it is for other calls.
  desktop.windows = nullptr;
  co_await manager_->handle_callback(std::move(desktop), std::move(url));
}

std::expected<std::shared_ptr<ManagedAuth>, std::string> make_auth_service(
    config::AuthConfig config, std::shared_ptr<const secret_store::SecretStore> store) {
  auto manager = auth::AuthManager::create(std::move(config), auth::ManagerParts{std::move(store)});
  if (!manager) return std::unexpected(manager.error());
  return std::make_shared<ManagedAuth>(std::move(*manager));
}

} // namespace app
