#pragma once
// The real main-thread executor: one FIFO drained on the GLib main context.
#include <memory>

#include "common/main_executor.hpp"

namespace webshell {

class GlibMainExecutor final : public common::MainExecutor {
public:
  GlibMainExecutor();
  ~GlibMainExecutor() override;
  GlibMainExecutor(const GlibMainExecutor&) = delete;
  GlibMainExecutor& operator=(const GlibMainExecutor&) = delete;

  // Safe from any thread, also from the main thread itself: `fn` always runs later.
  void post(std::function<void()> fn) override;

private:
  struct Queue;
  std::shared_ptr<Queue> queue_;
};

} // namespace webshell
