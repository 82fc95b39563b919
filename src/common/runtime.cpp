#include "common/runtime.hpp"

#include "common/runtime_waiter.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <mutex>
#include <unordered_set>

namespace common {

namespace {

void report_escaped_exception(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kelvara-tolkaro: task failed: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "kelvara-tolkaro: task failed with a non-standard exception\n");
  }
}

void run_until_stopped(boost::asio::io_context& context) {
  for (;;) {
    try {
      context.run();
      return;
    } catch (...) {
      // A plain handler threw; keep the thread serving the others.
      report_escaped_exception(std::current_exception());
    }
  }
}

} // namespace

std::size_t Runtime::default_thread_count() { return 2; }

Runtime::Runtime(std::size_t threads)
    : context_(static_cast<int>(std::max<std::size_t>(threads, 1))),
      work_(boost::asio::make_work_guard(context_)) {
  threads_.reserve(threads);
  for (std::size_t i = 0; i < std::max<std::size_t>(threads, 1); ++i)
    threads_.emplace_back([this] { run_until_stopped(context_); });
}

Runtime::~Runtime() { stop(); }

Executor Runtime::executor() { return context_.get_executor(); }

Executor Runtime::make_strand() { return boost::asio::make_strand(context_); }

void Runtime::stop() {
  work_.reset();
  context_.stop();
  for (auto& thread : threads_) {
    // From one of our own threads (a task stopping the runtime) that thread cannot be joined
    // now; the destructor joins it later.
    if (thread.joinable() && thread.get_id() != std::this_thread::get_id())
      thread.join();
  }
}

Runtime& Runtime::global() {
  static Runtime runtime;
  return runtime;
}

void spawn(const Executor& executor, Awaitable<void> task) {
  boost::asio::co_spawn(executor, std::move(task), [](std::exception_ptr error) {
    if (error)
      report_escaped_exception(error);
  });
}

// ---- Waiter ---------------------------------------------------------------------------------

namespace detail {

struct WaiterRegistry {
  std::mutex mutex;
  bool shut_down = false;
  std::unordered_set<Waiter*> parked;

  // Called when the io_context is destroyed: the parked coroutines go with it.
  void shut_down_all() {
    std::vector<Waiter::Handler> handlers;
    std::vector<Executor> work;
    {
      std::lock_guard lock(mutex);
      shut_down = true;
      for (Waiter* waiter : parked) {
        handlers.push_back(std::move(waiter->handler_));
        waiter->handler_ = nullptr;
        work.push_back(std::move(waiter->work_));
        waiter->work_ = Executor();
      }
      parked.clear();
    }
    // Destroyed outside the lock: a coroutine's frame may own queues or guards of the kit.
  }
};

namespace {

class WaiterRegistryService : public boost::asio::execution_context::service {
public:
  using key_type = WaiterRegistryService;
  static inline boost::asio::execution_context::id id;

  explicit WaiterRegistryService(boost::asio::execution_context& context)
      : service(context), registry(std::make_shared<WaiterRegistry>()) {}

  // Runs before the scheduler's own shutdown (services stop newest first), so destroying a
  // handler here can still post the destruction of its coroutine frame.
  void shutdown() override { registry->shut_down_all(); }

  std::shared_ptr<WaiterRegistry> registry;
};

} // namespace

Waiter::Waiter(const Executor& executor, Handler handler)
    : registry_(boost::asio::use_service<WaiterRegistryService>(
                    boost::asio::query(executor, boost::asio::execution::context))
                    .registry),
      work_(boost::asio::prefer(executor, boost::asio::execution::outstanding_work.tracked)),
      handler_(std::move(handler)) {
  std::lock_guard lock(registry_->mutex);
  if (registry_->shut_down) {
    // Cannot happen while the context runs the coroutine that parks; be safe anyway.
    handler_ = nullptr;
    work_ = Executor();
    return;
  }
  registry_->parked.insert(this);
}

Waiter::~Waiter() {
  Handler handler;
  Executor work;
  {
    std::lock_guard lock(registry_->mutex);
    if (!handler_)
      return;
    registry_->parked.erase(this);
    handler = std::move(handler_);
    work = std::move(work_);
  }
  // The owner dropped a waiter that was never woken: the parked coroutine is abandoned.
}

bool Waiter::parked() const {
  std::lock_guard lock(registry_->mutex);
  return static_cast<bool>(handler_);
}

bool Waiter::complete(boost::system::error_code ec) {
  std::lock_guard lock(registry_->mutex);
  if (!handler_)
    return false;
  registry_->parked.erase(this);
  Handler handler = std::move(handler_);
  handler_ = nullptr;
  Executor executor = std::move(work_);
  work_ = Executor();
  // Posting under the registry lock keeps the context's destruction from overtaking the post.
  boost::asio::post(executor, [handler = std::move(handler), ec]() mutable { handler(ec); });
  return true;
}

} // namespace detail

} // namespace common
