#include "main/commands.hpp"

#include "main/diagnostics_commands.hpp"
#include "main/window_check.hpp"

namespace app {

std::string state_not_managed_text(std::string_view key, std::string_view command) {
  return "state not managed for field `" + std::string(key) + "` on command `" + std::string(command) +
         "`. You must call `.manage()` before using this command";
}

std::optional<Answer> refuse_other_window(const Invocation& call, Refusal form) {
  auto checked = ensure_main_window(call.window_label);
  if (checked) return std::nullopt;
  switch (form) {
  case Refusal::account: return Answer::error(checked.error());
  case Refusal::plain: return Answer::error(checked.error().message);
  case Refusal::update: return Answer::error(update_window_refused_text);
  case Refusal::diagnostics: return Answer::error(diagnostics::window_refused_text);
  }
  return Answer::error(checked.error());
}

namespace commands {
namespace {

using common::json::read_bool;
using common::json::read_f32;
using common::json::read_string;

template <class T>
Answer answer_of(const std::expected<T, std::string>& result) {
  if (!result) return Answer::error(result.error());
  if constexpr (std::is_void_v<T>) {
    return Answer::null();
  } else {
    return Answer::value(nlohmann::json(*result));
  }
}

} // namespace

// --- answered at once ----------------------------------------------------------------------

Answer auth_status(Invocation& call) {
  auto manager = call.state_arg<AuthService>("manager");
  if (!manager) return Answer::error(manager.error());
  if (auto refused = refuse_other_window(call, Refusal::account)) return *refused;
  return (*manager)->snapshot();
}

Answer auth_open_legal_document(Invocation& call) {
  auto url = call.args.get("url", read_string);
  if (!url) return Answer::error(url.error());
  if (auto refused = refuse_other_window(call, Refusal::account)) return *refused;
  auto manager = call.state->get<AuthService>("manager");
  if (!manager) return not_available_yet();
  return manager->open_legal_document(call.state->app, std::move(*url));
}

Answer audio_list_devices(Invocation& call) {
  if (auto refused = refuse_other_window(call, Refusal::plain)) return *refused;
  if (!call.state->app.audio) return not_available_yet();
  return call.state->app.audio->list();
}

Answer diagnostics_log_path(Invocation& call) {
  auto log = call.state_arg<diagnostics::DiagnosticsLog>("diagnostics");
  if (!log) return Answer::error(log.error());
  return answer_of(diagnostics::diagnostics_log_path(call.window_label, **log));
}

Answer diagnostics_open_devtools(Invocation& call) {
  return answer_of(diagnostics::diagnostics_open_devtools(call.window_label, call.open_devtools));
}

Answer diagnostics_log_renderer(Invocation& call) {
  auto log = call.state_arg<diagnostics::DiagnosticsLog>("diagnostics");
  if (!log) return Answer::error(log.error());
  auto event = call.args.get("event", diagnostics::read_renderer_event);
  if (!event) return Answer::error(event.error());
  return answer_of(diagnostics::diagnostics_log_renderer(call.window_label, **log, *event));
}

// --- account ---------------------------------------------------------------------------------

Task<Answer> auth_methods(Invocation& call) {
  auto manager = call.state_arg<AuthService>("manager");
  if (!manager) co_return Answer::error(manager.error());
  if (auto refused = refuse_other_window(call, Refusal::account)) co_return *refused;
  co_return co_await (*manager)->methods();
}

Task<Answer> auth_legal_documents(Invocation& call) {
  auto manager = call.state_arg<AuthService>("manager");
  if (!manager) co_return Answer::error(manager.error());
  auto language = call.args.get("language", read_string);
  if (!language) co_return Answer::error(language.error());
  if (auto refused = refuse_other_window(call, Refusal::account)) co_return *refused;
  co_return co_await (*manager)->legal_documents(std::move(*language));
}

Task<Answer> auth_bootstrap(Invocation& call) {
  auto manager = call.state_arg<AuthService>("manager");
  if (!manager) co_return Answer::error(manager.error());
  if (auto refused = refuse_other_window(call, Refusal::account)) co_return *refused;
  co_return co_await (*manager)->bootstrap(call.state->app);
}

Task<Answer> auth_login(Invocation& call) {
  auto manager = call.state_arg<AuthService>("manager");
  if (!manager) co_return Answer::error(manager.error());
  auto request = call.args.get("request", auth::LoginRequest::read);
  if (!request) co_return Answer::error(request.error());
  if (auto refused = refuse_other_window(call, Refusal::account)) co_return *refused;
  co_return co_await (*manager)->login(call.state->app, std::move(*request));
}

Task<Answer> auth_me(Invocation& call) {
  auto manager = call.state_arg<AuthService>("manager");
  if (!manager) co_return Answer::error(manager.error());
  if (auto refused = refuse_other_window(call, Refusal::account)) co_return *refused;
  co_return co_await (*manager)->me(call.state->app);
}

Task<Answer> auth_refresh(Invocation& call) {
  auto manager = call.state_arg<AuthService>("manager");
  if (!manager) co_return Answer::error(manager.error());
  if (auto refused = refuse_other_window(call, Refusal::account)) co_return *refused;
  co_return co_await (*manager)->refresh(call.state->app);
}

Task<Answer> auth_begin_oauth(Invocation& call) {
  auto manager = call.state_arg<AuthService>("manager");
  if (!manager) co_return Answer::error(manager.error());
  auto provider = call.args.get("provider", read_oauth_provider);
  if (!provider) co_return Answer::error(provider.error());
  if (auto refused = refuse_other_window(call, Refusal::account)) co_return *refused;
  co_return co_await (*manager)->begin_oauth(call.state->app, *provider);
}

Task<Answer> auth_cancel_oauth(Invocation& call) {
  auto manager = call.state_arg<AuthService>("manager");
  if (!manager) co_return Answer::error(manager.error());
  if (auto refused = refuse_other_window(call, Refusal::account)) co_return *refused;
  co_return co_await (*manager)->cancel_oauth(call.state->app);
}

Task<Answer> auth_logout(Invocation& call) {
  auto manager = call.state_arg<AuthService>("manager");
  if (!manager) co_return Answer::error(manager.error());
  auto realtime = call.state_arg<RealtimeService>("realtime");
  if (!realtime) co_return Answer::error(realtime.error());
  if (auto refused = refuse_other_window(call, Refusal::account)) co_return *refused;
  co_return co_await (*manager)->logout(call.state->app, **realtime);
}

Task<Answer> auth_password_reset_request(Invocation& call) {
  auto manager = call.state_arg<AuthService>("manager");
  if (!manager) co_return Answer::error(manager.error());
  auto email = call.args.get("email", read_string);
  if (!email) co_return Answer::error(email.error());
  if (auto refused = refuse_other_window(call, Refusal::account)) co_return *refused;
  co_return co_await (*manager)->password_reset_request(std::move(*email));
}

Task<Answer> auth_password_reset_confirm(Invocation& call) {
  auto manager = call.state_arg<AuthService>("manager");
  if (!manager) co_return Answer::error(manager.error());
  auto request = call.args.get("request", auth::PasswordResetConfirmRequest::read);
  if (!request) co_return Answer::error(request.error());
  if (auto refused = refuse_other_window(call, Refusal::account)) co_return *refused;
  co_return co_await (*manager)->password_reset_confirm(std::move(*request));
}

// --- provider key ----------------------------------------------------------------------------

Task<Answer> openai_key_status(Invocation& call) {
  auto secrets = call.state_arg<SecretsService>("secrets");
  if (!secrets) co_return Answer::error(secrets.error());
  if (auto refused = refuse_other_window(call, Refusal::plain)) co_return *refused;
  co_return co_await (*secrets)->openai_key_status();
}

Task<Answer> openai_key_save(Invocation& call) {
  auto secrets = call.state_arg<SecretsService>("secrets");
  if (!secrets) co_return Answer::error(secrets.error());
  auto realtime = call.state_arg<RealtimeService>("realtime");
  if (!realtime) co_return Answer::error(realtime.error());
  auto api_key = call.args.get("apiKey", read_string);
  if (!api_key) co_return Answer::error(api_key.error());
  if (auto refused = refuse_other_window(call, Refusal::plain)) co_return *refused;
  co_return co_await (*secrets)->openai_key_save(call.state->app, **realtime, std::move(*api_key));
}

Task<Answer> openai_key_delete(Invocation& call) {
  auto secrets = call.state_arg<SecretsService>("secrets");
  if (!secrets) co_return Answer::error(secrets.error());
  auto realtime = call.state_arg<RealtimeService>("realtime");
  if (!realtime) co_return Answer::error(realtime.error());
  if (auto refused = refuse_other_window(call, Refusal::plain)) co_return *refused;
  co_return co_await (*secrets)->openai_key_delete(call.state->app, **realtime);
}

// --- live sessions ---------------------------------------------------------------------------

Task<Answer> realtime_start(Invocation& call) {
  auto secrets = call.state_arg<SecretsService>("secrets");
  if (!secrets) co_return Answer::error(secrets.error());
  auto realtime = call.state_arg<RealtimeService>("realtime");
  if (!realtime) co_return Answer::error(realtime.error());
  auto request = call.args.get("request", read_realtime_start_request);
  if (!request) co_return Answer::error(request.error());
  if (auto refused = refuse_other_window(call, Refusal::plain)) co_return *refused;
  co_return co_await (*realtime)->start(call.state->app, **secrets, std::move(*request));
}

Task<Answer> realtime_set_playback_enabled(Invocation& call) {
  auto realtime = call.state_arg<RealtimeService>("realtime");
  if (!realtime) co_return Answer::error(realtime.error());
  auto channel = call.args.get("channel", read_realtime_channel);
  if (!channel) co_return Answer::error(channel.error());
  auto enabled = call.args.get("enabled", read_bool);
  if (!enabled) co_return Answer::error(enabled.error());
  if (auto refused = refuse_other_window(call, Refusal::plain)) co_return *refused;
  co_return co_await (*realtime)->set_playback_enabled(*channel, *enabled);
}

Task<Answer> realtime_set_playback_volume(Invocation& call) {
  auto realtime = call.state_arg<RealtimeService>("realtime");
  if (!realtime) co_return Answer::error(realtime.error());
  auto channel = call.args.get("channel", read_realtime_channel);
  if (!channel) co_return Answer::error(channel.error());
  auto volume = call.args.get("volumeDb", read_f32);
  if (!volume) co_return Answer::error(volume.error());
  if (auto refused = refuse_other_window(call, Refusal::plain)) co_return *refused;
  co_return co_await (*realtime)->set_playback_volume(*channel, *volume);
}

Task<Answer> realtime_stop(Invocation& call) {
  auto realtime = call.state_arg<RealtimeService>("realtime");
  if (!realtime) co_return Answer::error(realtime.error());
  auto channel = call.args.get("channel", read_realtime_channel);
  if (!channel) co_return Answer::error(channel.error());
  if (auto refused = refuse_other_window(call, Refusal::plain)) co_return *refused;
  co_return co_await (*realtime)->stop(call.state->app, *channel);
}

Task<Answer> realtime_stop_all(Invocation& call) {
  auto realtime = call.state_arg<RealtimeService>("realtime");
  if (!realtime) co_return Answer::error(realtime.error());
  if (auto refused = refuse_other_window(call, Refusal::plain)) co_return *refused;
  co_return co_await (*realtime)->stop_all(call.state->app);
}

// --- updates ---------------------------------------------------------------------------------

Task<std::optional<Answer>> install_app_update(Invocation& call) {
  auto manager = call.state_arg<UpdateService>("manager");
  if (!manager) co_return Answer::error(manager.error());
  if (auto refused = refuse_other_window(call, Refusal::update)) co_return *refused;
  co_return co_await (*manager)->install(call.state->app);
}

Task<Answer> check_app_update(Invocation& call) {
  auto manager = call.state_arg<UpdateService>("manager");
  if (!manager) co_return Answer::error(manager.error());
  if (auto refused = refuse_other_window(call, Refusal::update)) co_return *refused;
  co_return co_await (*manager)->check(call.state->app);
}

} // namespace commands
} // namespace app
