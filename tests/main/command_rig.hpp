#pragma once
// Runs the command functions as the dispatcher does, on a runtime of the test's own, and fakes
// the audio devices of a live session.
#include "main/commands.hpp"

#include "test_support/runtime.hpp"
#include "realtime/audio_backend.hpp"
#include "test_support/fake_audio_backend.hpp"

#include <boost/asio/strand.hpp>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

namespace test_support {

using CommandFunction = app::Task<app::Answer> (*)(app::Invocation&);

inline app::Answer call_command(common::Runtime& runtime, std::shared_ptr<app::AppState> state,
                                std::string command, CommandFunction function, std::string args,
                                std::string window = "main") {
  auto task = [](std::shared_ptr<app::AppState> state, std::string command, CommandFunction function,
                 std::string args, std::string window) -> app::Task<app::Answer> {
    app::Invocation call{app::CommandArgs(std::move(command), std::move(args)), std::move(window), {},
                         std::move(state)};
    auto running = function(call);
    co_return co_await std::move(running);
  };
  // On a strand of its own, as the dispatcher runs every task command.
  return run(boost::asio::make_strand(runtime.executor()), task(std::move(state), std::move(command), function, std::move(args),
                                      std::move(window)));
}

using realtime::test_support::CaptureLine;
using realtime::test_support::FakeAudioBackend;

} // namespace test_support
