#pragma once
// The application's 27 commands as thin functions: each reads its arguments in order (state
// objects, then JSON keys), makes the main-window check, then hands over to the subsystem's
// service. An argument error therefore wins over the window refusal, and a refused call
// touches nothing.
#include "main/app_state.hpp"
#include "main/command_args.hpp"
#include "main/services.hpp"

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace app {

// Update commands use the window sentence without its final period.
inline constexpr std::string_view update_window_refused_text =
    "This command is not available to the current window";

enum class Refusal { account, plain, update, diagnostics };

// "state not managed for field `{key}` on command `{command}`. ..."
std::string state_not_managed_text(std::string_view key, std::string_view command);

// One call, as a command function sees it. Each reader gives the value or the call's answer,
// for `KT_TRY` / `KT_CO_TRY` below.
struct Invocation {
  CommandArgs args;
  std::string window_label;
  std::function<void()> open_devtools;
  std::shared_ptr<AppState> state;

  const std::string& command() const { return args.command(); }
  const AppHandle& app() const { return state->app; }

  // The shared object in `slot`; one set-up never filled is an argument error.
  template <class T>
  std::expected<std::shared_ptr<T>, Answer> service(const StateSlot<T>& slot) const {
    if (auto object = (*state).*slot.member) return object;
    return std::unexpected(Answer::error(state_not_managed_text(slot.key, command())));
  }

  // The JSON argument `key`, read with `read` (see `CommandArgs::get`).
  template <class F>
  auto arg(std::string_view key, F&& read) {
    auto value = args.get(key, std::forward<F>(read));
    using Value = std::expected<typename decltype(value)::value_type, Answer>;
    if (!value) return Value(std::unexpected(Answer::error(value.error())));
    return Value(std::move(*value));
  }
};

// The refusal of a call from a window other than "main", in the command's form; nullopt for "main".
std::optional<Answer> refuse_other_window(const Invocation& call, Refusal form);

// `KT_TRY(name, reader)` declares `name` as the reader's value, or returns the reader's answer
// from the command; `KT_CO_TRY` is the same for a command that runs as a task.
#define KT_TRY(name, ...) KT_TRY_WITH_(return, name, __VA_ARGS__)
#define KT_CO_TRY(name, ...) KT_TRY_WITH_(co_return, name, __VA_ARGS__)
#define KT_TRY_WITH_(return_keyword, name, ...)                                                    \
  auto name##_read_ = (__VA_ARGS__);                                                               \
  if (!name##_read_) return_keyword std::move(name##_read_).error();                               \
  auto name = std::move(*name##_read_)

namespace commands {

// Answered at once, on the thread that delivered the call.
Answer auth_status(Invocation& call);
Answer auth_open_legal_document(Invocation& call);
Answer audio_list_devices(Invocation& call);
Answer diagnostics_log_path(Invocation& call);
Answer diagnostics_open_devtools(Invocation& call);
Answer diagnostics_log_renderer(Invocation& call);

// Run as tasks on the async runtime.
Task<Answer> auth_methods(Invocation& call);
Task<Answer> auth_legal_documents(Invocation& call);
Task<Answer> auth_bootstrap(Invocation& call);
Task<Answer> auth_login(Invocation& call);
Task<Answer> auth_me(Invocation& call);
Task<Answer> auth_refresh(Invocation& call);
Task<Answer> auth_begin_oauth(Invocation& call);
Task<Answer> auth_cancel_oauth(Invocation& call);
Task<Answer> auth_logout(Invocation& call);
Task<Answer> auth_password_reset_request(Invocation& call);
Task<Answer> auth_password_reset_confirm(Invocation& call);
Task<Answer> openai_key_status(Invocation& call);
Task<Answer> openai_key_save(Invocation& call);
Task<Answer> openai_key_delete(Invocation& call);
Task<Answer> realtime_start(Invocation& call);
Task<Answer> realtime_set_playback_enabled(Invocation& call);
Task<Answer> realtime_set_playback_volume(Invocation& call);
Task<Answer> realtime_stop(Invocation& call);
Task<Answer> realtime_stop_all(Invocation& call);
// nullopt: installed and restarting, the call is never answered; null: installed, but the
// restart failed.
Task<std::optional<Answer>> install_app_update(Invocation& call);
Task<Answer> check_app_update(Invocation& call);

} // namespace commands
} // namespace app
