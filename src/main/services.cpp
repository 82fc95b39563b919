/*
 * Gives functions of the service interfaces a fallback body that ignores its arguments and answers
 * with not_available_yet(). Plain functions return that answer directly, while coroutines deliver
 * it through their task, so a caller sees it by awaiting. Nothing here keeps state, so the order
 * of calls does not matter.
 */
#include "main/services.hpp"

namespace app {

// The interface declares this pure virtual, which still allows a body: a derived class has to
// override it and can reach this one only by the qualified name.
Answer AuthService::snapshot() { return not_available_yet(); }
Answer AuthService::open_legal_document(const AppHandle&, std::string) { return not_available_yet(); }
Task<Answer> AuthService::methods() { co_return not_available_yet(); }
Task<Answer> AuthService::legal_documents(std::string) { co_return not_available_yet(); }
Task<Answer> AuthService::bootstrap(const AppHandle&) { co_return not_available_yet(); }
Task<Answer> AuthService::login(const AppHandle&, auth::LoginRequest) { co_return not_available_yet(); }
Task<Answer> AuthService::me(const AppHandle&) { co_return not_available_yet(); }
Task<Answer> AuthService::refresh(const AppHandle&) { co_return not_available_yet(); }
Task<Answer> AuthService::begin_oauth(const AppHandle&, OAuthProvider) { co_return not_available_yet(); }
Task<Answer> AuthService::cancel_oauth(const AppHandle&) { co_return not_available_yet(); }
Task<Answer> AuthService::logout(const AppHandle&, RealtimeService&) { co_return not_available_yet(); }
Task<Answer> AuthService::password_reset_request(std::string) { co_return not_available_yet(); }
Task<Answer> AuthService::password_reset_confirm(auth::PasswordResetConfirmRequest) {
  co_return not_available_yet();
}
// The task carries no answer, so it simply finishes. The co_return is what makes this a coroutine;
// an empty body would return no task at all.
Task<void> AuthService::handle_callback(const AppHandle&, std::string) { co_return; }

Task<Answer> RealtimeService::start(const AppHandle&, SecretsService&, RealtimeStartRequest) {
  co_return not_available_yet();
}
Task<Answer> RealtimeService::set_playback_enabled(RealtimeChannel, bool) { co_return not_available_yet(); }
Task<Answer> RealtimeService::set_playback_volume(RealtimeChannel, float) { co_return not_available_yet(); }
Task<Answer> RealtimeService::stop(const AppHandle&, RealtimeChannel) { co_return not_available_yet(); }
Task<Answer> RealtimeService::stop_all(const AppHandle&) { co_return not_available_yet(); }

Task<Answer> SecretsService::openai_key_status() { co_return not_available_yet(); }
Task<Answer> SecretsService::openai_key_save(const AppHandle&, RealtimeService&, std::string) {
  co_return not_available_yet();
}
Task<Answer> SecretsService::openai_key_delete(const AppHandle&, RealtimeService&) {
  co_return not_available_yet();
}

Task<Answer> UpdateService::check(const AppHandle&) { co_return not_available_yet(); }
// The optional holds an answer here, so the caller does not take it for the nullopt of a restart.
Task<std::optional<Answer>> UpdateService::install(const AppHandle&) { co_return not_available_yet(); }
void UpdateService::start_background_check(const AppHandle&) {}

Answer AudioDevices::list() { return not_available_yet(); }

} // namespace app
