#pragma once
// Work that must run on the main (GTK) thread is posted through this interface. The shell's
// implementation runs on the GLib main context; tests use a queue they drain themselves.
#include <functional>

namespace common {

class MainExecutor {
public:
  virtual ~MainExecutor() = default;
  // Runs `fn` on the main thread, later, in posting order. Safe from any thread.
  virtual void post(std::function<void()> fn) = 0;
};

} // namespace common
