#pragma once
// What the web process sandbox leaves behind: for each web process it starts, the engine writes a
// record for the desktop portal, `<runtime folder>/.flatpak/webkit-<PID>-<N>/bwrapinfo.json`
// (PID this process), and never removes it. The runtime folder is GLib's: XDG_RUNTIME_DIR, which
// the session empties at log-out, or, where it is unset (root on a console, a service), the cache
// folder, where one pair a run would pile up for good.
#include <filesystem>

#include <sys/types.h>

namespace app {

// Removes the records of the web processes that process `pid` started under `runtime_folder`: a
// folder `webkit-<pid>-<digits>` holding nothing but its record, a regular file. Anything else
// stays, as does a record that cannot be removed; a symlink, for `.flatpak` or for a record
// folder, is never followed. Call it as the application ends, once no web process of it will
// ask the portal for anything more.
void remove_sandbox_records(const std::filesystem::path& runtime_folder, pid_t pid);

} // namespace app
