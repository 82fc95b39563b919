#pragma once
// Test builds only: when each command was first asked for and answered, in the paint probe's log,
// so the benchmarks can show where a start-up waits (the account, the devices, the keyring).
#include "webshell/ipc_call.hpp"

namespace webshell::test_build {

// `app`, appending {"command": name, "asked": ms, "answered": ms, "ok": bool} to the paint probe's
// log (times since the epoch) when the first call of each command is answered; `app` itself when
// KELVARA_TEST_PAINT_LOG is not set.
InvokeHandler with_command_times(InvokeHandler app);

} // namespace webshell::test_build
