#pragma once
// The async runtime: one io_context run by a group of threads, and detached task spawn.
// Everything that is not GTK runs here as coroutines; blocking calls go to the blocking pool.
//
// g++ 12 fault to code around, and the only reason to name an awaitable first: in a statement
// that contains `co_await`, a temporary of aggregate type (a braced struct such as `Stop{reply}`)
// or a lambda that captures by value is destroyed twice, the second time from a stale copy, so a
// shared_ptr or a queue end inside it is released twice. Name such values first and move them
// in:
//
//   auto read = [entry] { return entry.read(); };          // not inside the co_await
//   auto key = co_await common::run_blocking(std::move(read));
//   SessionCommand stop = Stop{std::move(reply_tx)};
//   co_await commands.async_send(std::move(stop));
//
// Everything else is safe inside the statement and is written one line per step: temporaries
// made by a constructor (std::string(...), an optional, an awaitable), aggregates returned by a
// function or moved from a named value, and lambdas that capture only references or nothing.
// tests/common/coroutine_temporaries_test.cpp pins the fault's shape; once it reports the fault
// gone, this rule can go.
//
// A second fault: a `co_await` whose result is not trivially destructible (an optional of a
// record, say) must not be a loop's condition (`while (co_await rx.async_receive())`); the frame
// is then read uninitialised in some builds. Name the result in the loop's body instead.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <cstddef>
#include <thread>
#include <vector>

namespace common {

template <class T = void>
using Awaitable = boost::asio::awaitable<T>;
using Executor = boost::asio::any_io_executor;

class Runtime {
public:
  // Two: a task that blocks for a moment by mistake cannot stall the rest. No more: the work here
  // is short (TLS, JSON, Base64, events), and every post wakes an idle thread, so each further
  // thread only adds wake-ups with nothing to do, which two live sessions make hundreds a second.
  static std::size_t default_thread_count();

  explicit Runtime(std::size_t threads = default_thread_count());
  // Stops the context and joins its threads; tasks still suspended are destroyed.
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  Executor executor();
  // A strand on this runtime: handlers on it never run concurrently (a session and its reader).
  Executor make_strand();
  boost::asio::io_context& context() { return context_; }
  std::size_t thread_count() const { return threads_.size(); }

  // Stops the context and joins its threads; idempotent, called by the destructor.
  // Called from a task, it cannot wait for its own thread; destroy the Runtime elsewhere.
  void stop();

  // The process-wide runtime, started on first use.
  static Runtime& global();

private:
  boost::asio::io_context context_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::vector<std::thread> threads_;
};

// Starts `task` detached on `executor`. An exception that leaves the task is reported on stderr
// and goes no further.
void spawn(const Executor& executor, Awaitable<void> task);
// Starts `task` detached on a strand of its own on `runtime`: the task and the operations it
// starts in parallel (a parallel group, a time-out race) never run on two threads at once,
// which Asio's parallel group needs.
inline void spawn(Runtime& runtime, Awaitable<void> task) {
  spawn(runtime.make_strand(), std::move(task));
}

} // namespace common
