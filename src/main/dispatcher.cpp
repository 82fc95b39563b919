/*
 * Looks up a page call by name in a constant table and runs the function found there. A quick
 * command runs and answers inside invoke_handler; the others are wrapped in command_task and
 * spawned on the runtime, where the answer is sent once the body ends. Both paths turn an escaped
 * exception into an error answer and reply through send. A command may also end without an answer,
 * but only through the function type that returns an optional one.
 */
#include "main/dispatcher.hpp"

#include <boost/asio/strand.hpp>

#include "main/commands.hpp"

#include "common/runtime.hpp"

#include <array>
#include <exception>
#include <variant>

namespace app {
namespace {

using QuickCommand = Answer (*)(Invocation&);
using TaskCommand = Task<Answer> (*)(Invocation&);
using MaybeSilentTaskCommand = Task<std::optional<Answer>> (*)(Invocation&);
using Run = std::variant<QuickCommand, TaskCommand, MaybeSilentTaskCommand>;

// Pairs what command_table() reports with the function that is run.
struct Entry {
  CommandInfo info;
  Run run;
};

constexpr RunsOn now = RunsOn::calling_thread;
constexpr RunsOn task = RunsOn::task;

// The signature of the function picks the variant alternative, and that alone decides how a
// command runs; the RunsOn value is only reported. Change both together when a command moves from
// one kind to the other.
constexpr auto entries = std::to_array<Entry>({
    {{"auth_status", now}, commands::auth_status},
    {{"auth_methods", task}, commands::auth_methods},
    {{"auth_legal_documents", task}, commands::auth_legal_documents},
    {{"auth_bootstrap", task}, commands::auth_bootstrap},
    {{"auth_login", task}, commands::auth_login},
    {{"auth_me", task}, commands::auth_me},
    {{"auth_refresh", task}, commands::auth_refresh},
    {{"auth_begin_oauth", task}, commands::auth_begin_oauth},
    {{"auth_cancel_oauth", task}, commands::auth_cancel_oauth},
    {{"auth_logout", task}, commands::auth_logout},
    {{"auth_password_reset_request", task}, commands::auth_password_reset_request},
    {{"auth_password_reset_confirm", task}, commands::auth_password_reset_confirm},
    {{"auth_open_legal_document", now}, commands::auth_open_legal_document},
    {{"openai_key_status", task}, commands::openai_key_status},
    {{"openai_key_save", task}, commands::openai_key_save},
    {{"openai_key_delete", task}, commands::openai_key_delete},
    {{"audio_list_devices", now}, commands::audio_list_devices},
    {{"realtime_start", task}, commands::realtime_start},
    {{"realtime_set_playback_enabled", task}, commands::realtime_set_playback_enabled},
    {{"realtime_set_playback_volume", task}, commands::realtime_set_playback_volume},
    {{"realtime_stop", task}, commands::realtime_stop},
    {{"realtime_stop_all", task}, commands::realtime_stop_all},
    {{"install_app_update", task}, commands::install_app_update},
    {{"check_app_update", task}, commands::check_app_update},
    {{"diagnostics_log_path", now}, commands::diagnostics_log_path},
    {{"diagnostics_open_devtools", now}, commands::diagnostics_open_devtools},
    {{"diagnostics_log_renderer", now}, commands::diagnostics_log_renderer},
});

// A copy of the info parts in static storage, built at compile time, so the span from
// command_table() stays valid for the whole run.
constexpr auto infos = [] {
  std::array<CommandInfo, entries.size()> out{};
  for (std::size_t i = 0; i < entries.size(); ++i) out[i] = entries[i].info;
  return out;
}();

// The pointer leads into the constant table and never expires. Names must match exactly, and with
// a duplicate name the first row would win.
const Entry* find_entry(std::string_view name) {
  for (const Entry& entry : entries) {
    if (entry.info.name == name) return &entry;
  }
  return nullptr;
}

// A call without a respond function is run all the same; its answer is dropped.
void send(const std::function<void(webshell::IpcReply)>& respond, const Answer& answer) {
  if (respond) respond(webshell::IpcReply{answer.ok, answer.json});
}

// A failure that escaped a command body still answers the page, so its promise never hangs.
Answer internal_error(std::exception_ptr error) {
  // An exception_ptr cannot be inspected directly, so it is thrown again to reach what().
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return Answer::error(std::string("Internal error: ") + e.what());
  } catch (...) {
    return Answer::error("Internal error");
  }
}

// Brings both task types to one result: a plain Answer is wrapped in the optional, an empty
// optional passes through. Quick commands must not get here, as std::get would throw for them. The
// references stay valid because command_task's frame holds run and call while it awaits this.
Task<std::optional<Answer>> run_task(const Run& run, Invocation& call) {
  if (const auto* command = std::get_if<TaskCommand>(&run)) co_return co_await (*command)(call);
  co_return co_await std::get<MaybeSilentTaskCommand>(run)(call);
}

// The whole call moves into the task, which reads the arguments there.
Task<void> command_task(Run run, Invocation call, std::function<void(webshell::IpcReply)> respond) {
  std::optional<Answer> answer;
  try {
    answer = co_await run_task(run, call);
  } catch (...) {
    answer = internal_error(std::current_exception());
  }
  // An empty optional sends nothing. Sending stands outside the try block, so a respond that
  // throws is not answered a second time.
  if (answer) send(respond, *answer);
}

} // namespace

std::span<const CommandInfo> command_table() { return infos; }

bool invoke_handler(const std::shared_ptr<AppState>& state, webshell::IpcCall call) {
  // The lookup needs call.command and so must come before the name is moved into the invocation.
  // An unknown name returns here, before anything is run or answered.
  const Entry* entry = find_entry(call.command);
  if (entry == nullptr) return false;

  // Takes everything from the call but respond, which both paths below still need.
  Invocation invocation{CommandArgs(std::move(call.command), std::move(call.payload)),
                        std::move(call.window_label), std::move(call.open_devtools), state};
  if (const auto* quick = std::get_if<QuickCommand>(&entry->run)) {
    Answer answer;
    try {
      answer = (*quick)(invocation);
    } catch (...) {
      answer = internal_error(std::current_exception());
    }
    send(call.respond, answer);
    return true;
  }
  // Detached: the task owns the call until it answers. Each task gets a strand of its own, so
  // the races inside a body (time-outs, stopping both channels) never run on two threads at once.
  common::spawn(boost::asio::make_strand(state->app.runtime),
                command_task(entry->run, std::move(invocation), std::move(call.respond)));
  return true;
}

webshell::InvokeHandler make_invoke_handler(std::shared_ptr<AppState> state) {
  // The handler holds a share of the state, which therefore lives at least as long as the handler.
  return [state = std::move(state)](webshell::IpcCall call) { return invoke_handler(state, std::move(call)); };
}

} // namespace app
