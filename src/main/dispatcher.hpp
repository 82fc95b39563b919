#pragma once
// The one entry of every page command: matches the name against the application's 27
// commands, answers the six quick ones at once on the delivering (main) thread and runs every
// other one as a task on the async runtime. The dispatcher keeps no state and takes no lock.
#include "main/app_state.hpp"
#include "webshell/ipc_call.hpp"

#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace app {

// False when `call.command` is not one of the application's commands: nothing is answered,
// and the shell rejects the call with its "Command {} not found".
bool invoke_handler(const std::shared_ptr<AppState>& state, webshell::IpcCall call);

// The handler the shell registers.
webshell::InvokeHandler make_invoke_handler(std::shared_ptr<AppState> state);

enum class RunsOn { calling_thread, task };

struct CommandInfo {
  std::string_view name;
  RunsOn runs_on;
};

// The 27 commands, in table order.
std::span<const CommandInfo> command_table();

} // namespace app
