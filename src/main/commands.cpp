/*
 * Connects each command's Invocation to the service that does the work. A KT_TRY or KT_CO_TRY line
 * leaves the function at the first failed read with that read's answer, so the order of these
 * lines decides which error the caller sees. refuse_other_window then gives a refusal or nullopt,
 * and only on nullopt does the service run. A service taken from a slot is held by a local
 * shared_ptr, which keeps it alive while a task waits on it.
 */
#include "main/commands.hpp"

#include "main/diagnostics_commands.hpp"
#include "main/window_check.hpp"

namespace app {

// Invocation::service answers with this when a slot is still null; `key` comes from the slot.
std::string state_not_managed_text(std::string_view key, std::string_view command) {
  return "state not managed for field `" + std::string(key) + "` on command `" + std::string(command) +
         "`. You must call `.manage()` before using this command";
}

// An engaged result is the finished answer, so callers return it at once; nullopt lets the call go
// on.
std::optional<Answer> refuse_other_window(const Invocation& call, Refusal form) {
  auto checked = ensure_main_window(call.window_label);
  if (checked) return std::nullopt;
  // The forms differ in what the caller receives: account sends the whole error object, plain
  // sends just its message, and the other two send a fixed sentence in place of the error.
  switch (form) {
  case Refusal::account: return Answer::error(checked.error());
  case Refusal::plain: return Answer::error(checked.error().message);
  case Refusal::update: return Answer::error(update_window_refused_text);
  case Refusal::diagnostics: return Answer::error(diagnostics::window_refused_text);
  }
  // Reached only when `form` holds none of the four enumerators; it then answers in the account
  // form.
  return Answer::error(checked.error());
}

namespace commands {
namespace {

using common::json::read_bool;
using common::json::read_f32;
using common::json::read_string;

} // namespace

// --- answered at once ----------------------------------------------------------------------

Answer auth_status(Invocation& call) {
  // The slot is read before the window check, so a call from another window while the slot is
  // empty gets the "state not managed" text and not the refusal.
  KT_TRY(auth, call.service(auth_state));
  if (auto refused = refuse_other_window(call, Refusal::account)) return *refused;
  return auth->snapshot();
}

// Takes no state argument, so it reads the account manager without the slot check.
Answer auth_open_legal_document(Invocation& call) {
  KT_TRY(url, call.arg("url", read_string));
  if (auto refused = refuse_other_window(call, Refusal::account)) return *refused;
  return call.state->auth->open_legal_document(call.app(), std::move(url));
}

Answer audio_list_devices(Invocation& call) {
  // There is no slot or JSON argument to read here, so the window check comes first.
  if (auto refused = refuse_other_window(call, Refusal::plain)) return *refused;
  return call.app().audio->list();
}

// The diagnostics commands make their own window check, in their own words.
Answer diagnostics_log_path(Invocation& call) {
  KT_TRY(log, call.service(diagnostics_state));
  // The window label goes along because the check is made inside the called function. `log` can be
  // dereferenced, since KT_TRY has already returned if the slot was null.
  return answer_of(diagnostics::diagnostics_log_path(call.window_label, *log));
}

Answer diagnostics_open_devtools(Invocation& call) {
  // The function that opens the devtools travels with the call, so this command needs no slot.
  return answer_of(diagnostics::diagnostics_open_devtools(call.window_label, call.open_devtools));
}

Answer diagnostics_log_renderer(Invocation& call) {
  KT_TRY(log, call.service(diagnostics_state));
  // Read after the log slot, so an empty slot is reported ahead of a malformed event.
  KT_TRY(event, call.arg("event", diagnostics::read_renderer_event));
  return answer_of(diagnostics::diagnostics_log_renderer(call.window_label, *log, event));
}

// --- account ---------------------------------------------------------------------------------

Task<Answer> auth_methods(Invocation& call) {
  // A coroutine may not use a plain return, which is why the tasks use KT_CO_TRY. It stores the
  // reader's result in auth_read_, leaves with its error if there is one, and otherwise moves the
  // shared_ptr into `auth`.
  KT_CO_TRY(auth, call.service(auth_state));
  if (auto refused = refuse_other_window(call, Refusal::account)) co_return *refused;
  co_return co_await auth->methods();
}

Task<Answer> auth_legal_documents(Invocation& call) {
  KT_CO_TRY(auth, call.service(auth_state));
  KT_CO_TRY(language, call.arg("language", read_string));
  if (auto refused = refuse_other_window(call, Refusal::account)) co_return *refused;
  co_return co_await auth->legal_documents(std::move(language));
}

Task<Answer> auth_bootstrap(Invocation& call) {
  KT_CO_TRY(auth, call.service(auth_state));
  if (auto refused = refuse_other_window(call, Refusal::account)) co_return *refused;
  co_return co_await auth->bootstrap(call.app());
}

Task<Answer> auth_login(Invocation& call) {
  KT_CO_TRY(auth, call.service(auth_state));
  // A request that cannot be read ends the command here with an "invalid args" text naming
  // `request`, before any login work has started.
  KT_CO_TRY(request, call.arg("request", auth::LoginRequest::read));
  if (auto refused = refuse_other_window(call, Refusal::account)) co_return *refused;
  co_return co_await auth->login(call.app(), std::move(request));
}

Task<Answer> auth_me(Invocation& call) {
  KT_CO_TRY(auth, call.service(auth_state));
  if (auto refused = refuse_other_window(call, Refusal::account)) co_return *refused;
  co_return co_await auth->me(call.app());
}

Task<Answer> auth_refresh(Invocation& call) {
  KT_CO_TRY(auth, call.service(auth_state));
  if (auto refused = refuse_other_window(call, Refusal::account)) co_return *refused;
  co_return co_await auth->refresh(call.app());
}

Task<Answer> auth_begin_oauth(Invocation& call) {
  KT_CO_TRY(auth, call.service(auth_state));
  // Turns a name such as "github" into the command layer's own enum; ManagedAuth maps that to the
  // auth module's enum later.
  KT_CO_TRY(provider, call.arg("provider", read_oauth_provider));
  if (auto refused = refuse_other_window(call, Refusal::account)) co_return *refused;
  co_return co_await auth->begin_oauth(call.app(), provider);
}

Task<Answer> auth_cancel_oauth(Invocation& call) {
  KT_CO_TRY(auth, call.service(auth_state));
  if (auto refused = refuse_other_window(call, Refusal::account)) co_return *refused;
  co_return co_await auth->cancel_oauth(call.app());
}

Task<Answer> auth_logout(Invocation& call) {
  KT_CO_TRY(auth, call.service(auth_state));
  // Sign-out also needs the live-session service, so an empty realtime slot fails the command
  // before the account manager is called. With both slots empty, the caller hears about the
  // account slot.
  KT_CO_TRY(realtime, call.service(realtime_state));
  if (auto refused = refuse_other_window(call, Refusal::account)) co_return *refused;
  // The service is passed by reference; the local `realtime` keeps it alive until the awaited
  // sign-out has finished.
  co_return co_await auth->logout(call.app(), *realtime);
}

Task<Answer> auth_password_reset_request(Invocation& call) {
  KT_CO_TRY(auth, call.service(auth_state));
  KT_CO_TRY(email, call.arg("email", read_string));
  if (auto refused = refuse_other_window(call, Refusal::account)) co_return *refused;
  co_return co_await auth->password_reset_request(std::move(email));
}

Task<Answer> auth_password_reset_confirm(Invocation& call) {
  KT_CO_TRY(auth, call.service(auth_state));
  KT_CO_TRY(request, call.arg("request", auth::PasswordResetConfirmRequest::read));
  if (auto refused = refuse_other_window(call, Refusal::account)) co_return *refused;
  co_return co_await auth->password_reset_confirm(std::move(request));
}

// --- provider key ----------------------------------------------------------------------------

Task<Answer> openai_key_status(Invocation& call) {
  KT_CO_TRY(secrets, call.service(secrets_state));
  if (auto refused = refuse_other_window(call, Refusal::plain)) co_return *refused;
  co_return co_await secrets->openai_key_status();
}

Task<Answer> openai_key_save(Invocation& call) {
  KT_CO_TRY(secrets, call.service(secrets_state));
  // The secrets service is handed the live-session service as well, so both slots must be filled
  // before a key can be saved.
  KT_CO_TRY(realtime, call.service(realtime_state));
  // The JSON key is `apiKey`, although the local variable is api_key.
  KT_CO_TRY(api_key, call.arg("apiKey", read_string));
  if (auto refused = refuse_other_window(call, Refusal::plain)) co_return *refused;
  co_return co_await secrets->openai_key_save(*realtime, std::move(api_key));
}

Task<Answer> openai_key_delete(Invocation& call) {
  KT_CO_TRY(secrets, call.service(secrets_state));
  // Deleting needs the live-session service just as saving does, and the key itself is not an
  // argument.
  KT_CO_TRY(realtime, call.service(realtime_state));
  if (auto refused = refuse_other_window(call, Refusal::plain)) co_return *refused;
  co_return co_await secrets->openai_key_delete(*realtime);
}

// --- live sessions ---------------------------------------------------------------------------

Task<Answer> realtime_start(Invocation& call) {
  KT_CO_TRY(realtime, call.service(realtime_state));
  KT_CO_TRY(request, call.arg("request", realtime::read_start_request));
  if (auto refused = refuse_other_window(call, Refusal::plain)) co_return *refused;
  co_return co_await realtime->start(std::move(request));
}

Task<Answer> realtime_set_playback_enabled(Invocation& call) {
  KT_CO_TRY(realtime, call.service(realtime_state));
  KT_CO_TRY(channel, call.arg("channel", read_realtime_channel));
  // Read after the channel, so when both arguments are bad the error names `channel`.
  KT_CO_TRY(enabled, call.arg("enabled", read_bool));
  if (auto refused = refuse_other_window(call, Refusal::plain)) co_return *refused;
  co_return co_await realtime->set_playback_enabled(channel, enabled);
}

Task<Answer> realtime_set_playback_volume(Invocation& call) {
  KT_CO_TRY(realtime, call.service(realtime_state));
  KT_CO_TRY(channel, call.arg("channel", read_realtime_channel));
  // Read as a 32-bit float and handed to the service as it is; this function sets no limits of its
  // own.
  KT_CO_TRY(volume_db, call.arg("volumeDb", read_f32));
  if (auto refused = refuse_other_window(call, Refusal::plain)) co_return *refused;
  co_return co_await realtime->set_playback_volume(channel, volume_db);
}

Task<Answer> realtime_stop(Invocation& call) {
  KT_CO_TRY(realtime, call.service(realtime_state));
  KT_CO_TRY(channel, call.arg("channel", read_realtime_channel));
  if (auto refused = refuse_other_window(call, Refusal::plain)) co_return *refused;
  co_return co_await realtime->stop(channel);
}

Task<Answer> realtime_stop_all(Invocation& call) {
  KT_CO_TRY(realtime, call.service(realtime_state));
  if (auto refused = refuse_other_window(call, Refusal::plain)) co_return *refused;
  // The same service call that a sign-out makes through RealtimeStopper; here its answer goes back
  // to the caller.
  co_return co_await realtime->stop_all();
}

// --- updates ---------------------------------------------------------------------------------

Task<std::optional<Answer>> install_app_update(Invocation& call) {
  // An Answer returned from here or from the refusal below becomes an engaged optional, so these
  // errors are answered. Only the result of install can be nullopt.
  KT_CO_TRY(updates, call.service(updates_state));
  if (auto refused = refuse_other_window(call, Refusal::update)) co_return *refused;
  co_return co_await updates->install(call.app());
}

Task<Answer> check_app_update(Invocation& call) {
  // Same steps as install_app_update, but the result is a plain Answer, so a finished check has an
  // answer to deliver.
  KT_CO_TRY(updates, call.service(updates_state));
  if (auto refused = refuse_other_window(call, Refusal::update)) co_return *refused;
  co_return co_await updates->check(call.app());
}

} // namespace commands
} // namespace app
