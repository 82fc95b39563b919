/*
 * Wraps a command handler so that the first call of each command name gets a replacement
 * responder, which writes one log line and then passes the reply on. Repeated calls go to the
 * handler unchanged.
 */
#include "test_build/command_times.hpp"

#include "test_build/paint_probe.hpp"

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <set>
#include <string>

namespace webshell::test_build {
namespace {

// Calls come from the main thread; answers may come from any thread.
class FirstCalls {
public:
  bool first(const std::string& command) {
    std::lock_guard lock(mutex_);
    // insert yields true just for a new name, so a second call gets false even while the first is
    // unanswered.
    return seen_.insert(command).second;
  }

private:
  std::mutex mutex_;
  std::set<std::string> seen_;
};

} // namespace

InvokeHandler with_command_times(InvokeHandler app) {
  const char* log = std::getenv(kPaintLogVariable);
  if (log == nullptr || *log == '\0')
    return app;
  return [app = std::move(app), calls = std::make_shared<FirstCalls>()](IpcCall call) {
    if (!calls->first(call.command))
      return app(std::move(call));
    // The capture takes the old responder before the assignment replaces it, and reads the start
    // time before the handler runs.
    call.respond = [respond = std::move(call.respond), command = call.command, asked = epoch_ms()](IpcReply reply) {
      const nlohmann::json line = {{"command", command}, {"asked", asked}, {"answered", epoch_ms()}, {"ok", reply.ok}};
      append_to_paint_log(line.dump());
      respond(std::move(reply));
    };
    return app(std::move(call));
  };
}

} // namespace webshell::test_build
