// Generations, routes and stopping, with scripted sessions standing in for session tasks.
#include "realtime/manager.hpp"

#include "realtime/audio_backend.hpp"
#include "realtime/key_source.hpp"

#include "test_support/runtime.hpp"
#include "common/timeout.hpp"
#include "test_support/recording_sink.hpp"

#include <gtest/gtest.h>

namespace realtime {
namespace {

using namespace std::chrono_literals;
using test_support::status_json;

// Every read of the key fails. The tests here never start a session through the manager; they
// record scripted ones in the registry, so no key is needed.
class NoKeys final : public OpenAiKeySource {
public:
  common::Awaitable<std::expected<std::string, std::string>> read_openai_api_key() override {
    co_return std::unexpected(std::string("OpenAI API key is not configured"));
  }
};

// Playback and capture both fail at once with an error text, so a test needs no sound device.
class NoAudio final : public AudioBackend {
public:
  std::expected<std::unique_ptr<Playback>, std::string> start_playback(
      const std::optional<std::string>&, float) override {
    return std::unexpected(std::string("No default audio output is available"));
  }
  std::expected<std::unique_ptr<Capture>, std::string> start_capture(
      bool, const std::optional<std::string>&, common::Sender<PcmChunk>,
      common::Sender<float>) override {
    return std::unexpected(std::string("No default microphone is available"));
  }
};

// How a scripted session answers Stop.
enum class Answer { reply_after_delay, never, drop_reply };

// Fixture whose registry is handed to the manager, so a session or route a test puts there is the
// one the manager later stops. Scripted tasks run on the runtime's executor and talk to the
// manager only through the command queue, the reply and the sink.
class Manager : public ::testing::Test {
protected:
  Manager() : runtime_(2) {}
  // Runs before any member is destroyed, so the runtime is stopped while the sink and the registry
  // still exist.
  ~Manager() override { runtime_.stop(); }

  // Builds the manager on the first call, copying stop_bound_ into its timings. A test that wants
  // another bound must set it before the first call of manager() or host(); a later change would
  // not reach the manager.
  RealtimeManager& manager() {
    if (!manager_) {
      Timings timings;
      timings.stop_reply = stop_bound_;
      manager_.emplace(RealtimeServices{sink_, keys_, audio_, registry_, {}, {}, timings});
    }
    return *manager_;
  }

  // Blocks the test thread until the task has finished and hands back its result, so clock
  // readings taken around it measure the whole stop.
  template <class T> T run(common::Awaitable<T> task) {
    return ::test_support::run(runtime_.executor(), std::move(task));
  }

  SessionHost& host() { return manager(); }
  // The manager's channel table, where the scripted sessions are recorded.
  SessionRegistry& registry() { return registry_; }
  // Takes the sender by value and moves it into the record. Once a caller has moved its only
  // sender in, releasing the record closes the queue, which is how the tests see that a session
  // was let go.
  ActiveSession record_of(common::Sender<SessionCommand> tx, std::uint64_t generation) {
    return {std::move(tx), generation, std::make_shared<SessionControl>(sink_)};
  }
  // The registry runs the callback only when it accepts the session, so a refused record returns
  // false and leaves no "listening" in the sink.
  bool record(RealtimeChannel channel, ActiveSession session) {
    return registry().record(channel, std::move(session),
                             [&] { emit_status(sink_, channel, SessionStatus::listening); });
  }

  // A session task of `generation` recorded in the channel's slot, answering Stop as told.
  // `queue_closed` is set once the stopper has released the last sender.
  std::shared_ptr<std::atomic<bool>> start_session(RealtimeChannel channel, std::uint64_t generation,
                                                   Answer answer) {
    // The sender goes into the slot and the receiver to the scripted task. The generation has to
    // be the channel's current one, or the record is refused. An accepted record emits
    // "listening", which is why tests that compare the full list of payloads clear the sink
    // afterwards.
    auto [tx, rx] = common::make_queue<SessionCommand>(kSessionCommandCapacity);
    EXPECT_TRUE(record(channel, record_of(std::move(tx), generation)));
    auto closed = std::make_shared<std::atomic<bool>>(false);
    common::spawn(runtime_.executor(), scripted(channel, std::move(rx), answer, closed));
    return closed;
  }

  // Plays a session's side of the stop handshake: waits for one command, emits its own "stopping",
  // answers as told, then holds the queue open until the senders are gone. If the queue closes
  // first or another command arrives, it returns and `closed` stays false.
  common::Awaitable<void> scripted(RealtimeChannel channel, common::Receiver<SessionCommand> rx,
                                   Answer answer, std::shared_ptr<std::atomic<bool>> closed) {
    auto command = co_await rx.async_receive();
    if (!command) co_return;
    // Points into `command`, which lives until the coroutine ends. With Answer::never the reply
    // therefore stays alive and unanswered, and the stopper has to run into its bound; letting it
    // go early would look like drop_reply.
    auto* stop = std::get_if<StopCommand>(&*command);
    if (stop == nullptr) co_return;
    emit_status(sink_, channel, SessionStatus::stopping);
    if (answer == Answer::reply_after_delay) {
      co_await common::sleep_for(reply_delay_);
      stop->reply.send();
    } else if (answer == Answer::drop_reply) {
      // Destroys the reply without sending, so the stopper's wait ends although the session task
      // is still running.
      stop->reply.reset();
    }
    // Receives until the queue reports closed, which happens only after the last sender is
    // released. Setting the flag any earlier would prove nothing about the stopper.
    for (;;) {
      auto next = co_await rx.async_receive();
      if (!next) break;
    }
    *closed = true;
  }

  // Must stay well above reply_delay_: a stop that takes at least 150 ms but less than 600 ms was
  // ended by the reply and not by the bound.
  std::chrono::milliseconds stop_bound_ = 600ms;
  std::chrono::milliseconds reply_delay_ = 150ms;
  test_support::RecordingSink sink_;
  NoKeys keys_;
  NoAudio audio_;
  SessionRegistry registry_;
  // Declared after the services it is built from, so it is destroyed before them.
  std::optional<RealtimeManager> manager_;
  // Last, so it goes first: scripted sessions never outlive what they use.
  common::Runtime runtime_;
};

const auto mic = RealtimeChannel::microphone;
const auto sys = RealtimeChannel::system;

// The callers look only at the generation or at whether a route is present; the other fields are
// filler, with playback off.
ReservedRoute route_of(std::uint64_t generation) {
  return {.input_device_id = std::nullopt, .output_device_id = "out", .generation = generation,
          .translate_mode = true, .playback_enabled = false};
}

// The counter starts at 0 and advance returns the new value. The stop takes it to 1, so the next
// two calls give 2 and 3, while the system channel still starts at 1.
TEST_F(Manager, GenerationSequence) {
  EXPECT_EQ(registry().generation(mic), 0u);
  run(manager().stop(mic));
  EXPECT_EQ(registry().advance(mic), 2u) << "a stop before any start moves the counter";
  EXPECT_EQ(registry().advance(mic), 3u);
  EXPECT_EQ(registry().advance(sys), 1u) << "channels count apart";
}

TEST_F(Manager, StopWithNothingRunningEmitsStoppingThenIdle) {
  run(manager().stop(sys));
  EXPECT_EQ(sink_.payloads(), (std::vector<std::string>{status_json("system", "stopping"),
                                                        status_json("system", "idle")}));
  auto emissions = sink_.emissions();
  EXPECT_EQ(emissions[0].window, "main");
  EXPECT_EQ(emissions[0].event, "realtime:event");
}

// The old generation is 1 and the new one 2. Clearing "if current" with 1 does nothing, and
// clearing up to 1 spares the route of 2; clearing up to 2 includes its own limit and removes it.
TEST_F(Manager, RoutesOfNewerGenerationsSurvive) {
  auto old_generation = registry().advance(mic);
  ASSERT_TRUE(registry().reserve_route(mic, route_of(old_generation)));
  auto new_generation = registry().advance(mic);
  ASSERT_TRUE(registry().reserve_route(mic, route_of(new_generation)));
  registry().clear_route_if_current(mic, old_generation);
  ASSERT_TRUE(registry().route(mic));
  EXPECT_EQ(registry().route(mic)->generation, new_generation);
  registry().clear_route_up_to(mic, old_generation);
  EXPECT_TRUE(registry().route(mic)) << "an older remover leaves a newer route alone";
  registry().clear_route_up_to(mic, new_generation);
  EXPECT_FALSE(registry().route(mic));
}

// The system route captures the monitor of output "A", and the microphone route would play its
// translation into "A", so the second reservation is refused. The same route is accepted once the
// system route is gone.
TEST_F(Manager, ReserveRouteRunsTheFeedbackCheck) {
  ReservedRoute capture{.input_device_id = std::string(kMonitorPrefix) + "A",
                        .output_device_id = std::nullopt, .generation = 1,
                        .translate_mode = false, .playback_enabled = false};
  ASSERT_TRUE(registry().reserve_route(sys, capture));
  ReservedRoute plays_into_it{.input_device_id = std::nullopt, .output_device_id = "A",
                              .generation = 1, .translate_mode = true, .playback_enabled = true};
  EXPECT_EQ(registry().reserve_route(mic, plays_into_it).error(),
            "The selected translation output is routed into active system-audio capture");
  EXPECT_FALSE(registry().route(mic)) << "a refused route is not stored";
  run(manager().stop(sys));
  EXPECT_FALSE(registry().route(sys));
  EXPECT_TRUE(registry().reserve_route(mic, plays_into_it)) << "the stop freed the system route";
}

// The microphone gets generation 1 and the stop moves the counter to 2, so a late announcement or
// record for 1 is turned away without emitting anything. The next advance gives 3, which is
// accepted.
TEST_F(Manager, StatusForAGenerationAndRecordingAfterAStop) {
  auto generation = registry().advance(mic);
  run(manager().stop(mic));
  sink_.clear();
  registry().announce_if_current(mic, generation, [&] { emit_status(sink_, mic, SessionStatus::listening); });
  auto [tx, rx] = common::make_queue<SessionCommand>(kSessionCommandCapacity);
  EXPECT_FALSE(record(mic, record_of(std::move(tx), generation)));
  EXPECT_FALSE(registry().has_session(mic));
  EXPECT_TRUE(sink_.payloads().empty());

  auto current = registry().advance(mic);
  registry().announce_if_current(mic, current, [&] { emit_status(sink_, mic, SessionStatus::listening); });
  auto [tx2, rx2] = common::make_queue<SessionCommand>(kSessionCommandCapacity);
  // Emits the second "listening"; the first came from the announcement above.
  EXPECT_TRUE(record(mic, record_of(std::move(tx2), current)));
  EXPECT_TRUE(registry().has_session(mic));
  EXPECT_EQ(sink_.payloads(), (std::vector<std::string>{status_json("microphone", "listening"),
                                                        status_json("microphone", "listening")}));
}

TEST_F(Manager, StopWaitsForTheSessionsReply) {
  auto generation = registry().advance(mic);
  auto closed = start_session(mic, generation, Answer::reply_after_delay);
  // Drops the "listening" from recording. What follows is the manager's "stopping" and "idle" plus
  // the session's own "stopping", hence two equal entries in the list.
  sink_.clear();
  auto begin = std::chrono::steady_clock::now();
  run(manager().stop(mic));
  auto took = std::chrono::steady_clock::now() - begin;
  EXPECT_EQ(sink_.payloads(), (std::vector<std::string>{status_json("microphone", "stopping"),
                                                        status_json("microphone", "stopping"),
                                                        status_json("microphone", "idle")}));
  EXPECT_GE(took, reply_delay_);
  EXPECT_LT(took, stop_bound_);
  EXPECT_FALSE(registry().has_session(mic));
  // Polls, because the scripted task notices the closed queue on the runtime, possibly after stop
  // has already returned.
  EXPECT_TRUE(::test_support::eventually([&] { return closed->load(); }))
      << "the stopper released the queue";
}

TEST_F(Manager, StopGivesUpAfterTheBoundWhenNoReplyComes) {
  auto closed = start_session(sys, registry().advance(sys), Answer::never);
  auto begin = std::chrono::steady_clock::now();
  run(manager().stop(sys));
  EXPECT_GE(std::chrono::steady_clock::now() - begin, stop_bound_);
  EXPECT_EQ(sink_.payloads().back(), status_json("system", "idle"));
  EXPECT_TRUE(::test_support::eventually([&] { return closed->load(); }));
}

TEST_F(Manager, ADroppedReplyOrAGoneSessionEndsTheWaitAtOnce) {
  // Set before the manager is built, and far above the 2 s limits below, so a stop that finishes
  // within them cannot have waited for the bound.
  stop_bound_ = 5s;
  start_session(sys, registry().advance(sys), Answer::drop_reply);
  auto begin = std::chrono::steady_clock::now();
  run(manager().stop(sys));
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 2s);

  auto [tx, rx] = common::make_queue<SessionCommand>(kSessionCommandCapacity);
  ASSERT_TRUE(record(mic, record_of(std::move(tx), registry().advance(mic))));
  rx.close(); // the session task has ended, its record is still in the slot
  sink_.clear();
  begin = std::chrono::steady_clock::now();
  run(manager().stop(mic));
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 2s);
  // Just one "stopping" here: no task is left to add its own.
  EXPECT_EQ(sink_.payloads(), (std::vector<std::string>{status_json("microphone", "stopping"),
                                                        status_json("microphone", "idle")}));
}

// Nobody receives, so the Stop command finds no room in the queue. The bound has to cover that
// wait too, or the stop would never end. `rx` stays in scope on purpose: without it the queue
// would count as closed and the stop could end at once.
TEST_F(Manager, StopOfAStuckSessionWithAFullQueueStillEnds) {
  auto [tx, rx] = common::make_queue<SessionCommand>(kSessionCommandCapacity);
  for (std::size_t i = 0; i < kSessionCommandCapacity; ++i)
    ASSERT_EQ(tx.try_send(SessionCommand{SetPlaybackVolumeCommand{-6, {}}}), common::SendResult::sent);
  ASSERT_TRUE(record(mic, record_of(std::move(tx), registry().advance(mic))));
  auto begin = std::chrono::steady_clock::now();
  run(manager().stop(mic));
  auto took = std::chrono::steady_clock::now() - begin;
  EXPECT_GE(took, stop_bound_ - 50ms);
  EXPECT_LT(took, stop_bound_ + 2s);
  EXPECT_EQ(sink_.payloads().back(), status_json("microphone", "idle"));
}

// The idle microphone still goes through "stopping" and "idle". It has nothing to wait for, so
// both come before the system's three statuses, the last of which follows the delayed reply.
TEST_F(Manager, StopAllWithOnlyTheSystemRunning) {
  start_session(sys, registry().advance(sys), Answer::reply_after_delay);
  sink_.clear();
  auto begin = std::chrono::steady_clock::now();
  run(manager().stop_all());
  auto took = std::chrono::steady_clock::now() - begin;
  EXPECT_EQ(sink_.payloads(), (std::vector<std::string>{
                                  status_json("microphone", "stopping"),
                                  status_json("microphone", "idle"),
                                  status_json("system", "stopping"),
                                  status_json("system", "stopping"),
                                  status_json("system", "idle"),
                              }));
  EXPECT_GE(took, reply_delay_);
}

// Neither session replies, so each wait lasts the full 600 ms. One after the other they would need
// at least 1200 ms, which the upper limit rules out. Each channel must still report "idle" exactly
// once.
TEST_F(Manager, StopAllOverlapsBothWaits) {
  start_session(mic, registry().advance(mic), Answer::never);
  start_session(sys, registry().advance(sys), Answer::never);
  auto begin = std::chrono::steady_clock::now();
  run(manager().stop_all());
  auto took = std::chrono::steady_clock::now() - begin;
  EXPECT_GE(took, stop_bound_);
  EXPECT_LT(took, 2 * stop_bound_) << "the two waits overlap";
  auto payloads = sink_.payloads();
  EXPECT_EQ(std::count(payloads.begin(), payloads.end(), status_json("microphone", "idle")), 1);
  EXPECT_EQ(std::count(payloads.begin(), payloads.end(), status_json("system", "idle")), 1);
}

// Five advances make 5 the current generation. Taking sessions older than 5 yields an empty
// optional, which stop_session must accept; after two more advances 5 is older than 7, so the
// session leaves the slot and is stopped.
TEST_F(Manager, StopActiveOlderThan) {
  for (int i = 0; i < 5; ++i) registry().advance(mic);
  start_session(mic, 5, Answer::reply_after_delay);
  run(stop_session(registry().take_older_than(mic, 5), stop_bound_));
  EXPECT_TRUE(registry().has_session(mic)) << "same generation stays";
  registry().advance(mic);
  registry().advance(mic);
  run(stop_session(registry().take_older_than(mic, 7), stop_bound_));
  EXPECT_FALSE(registry().has_session(mic));
  EXPECT_EQ(sink_.payloads().back(), status_json("microphone", "stopping"))
      << "only the session's own stopping; the handshake itself emits nothing";
}

// Finishing with a message emits a single error event and no "idle" after it. The line break in
// the message arrives as a space, and both the session and its route are removed.
TEST_F(Manager, FinishSessionOfTheCurrentGeneration) {
  auto generation = registry().advance(sys);
  ASSERT_TRUE(registry().reserve_route(sys, route_of(generation)));
  auto [tx, rx] = common::make_queue<SessionCommand>(kSessionCommandCapacity);
  ASSERT_TRUE(record(sys, record_of(std::move(tx), generation)));
  sink_.clear();
  host().finish_session(sys, generation, std::string("OpenAI Realtime connection\nclosed"), false);
  EXPECT_FALSE(registry().has_session(sys));
  EXPECT_FALSE(registry().route(sys));
  EXPECT_EQ(sink_.payloads(),
            (std::vector<std::string>{
                R"({"channel":"system","kind":"error","status":"error","message":"OpenAI Realtime connection closed"})"}));
  EXPECT_TRUE(rx.try_receive().is_closed()) << "the record's sender was released";
}

// The stale generation is 1 and the current one 2. Neither an error nor a normal finish from 1 may
// remove the newer session or its route, or emit a status.
TEST_F(Manager, FinishSessionOfAStaleGenerationTouchesNothing) {
  auto stale = registry().advance(sys);
  auto current = registry().advance(sys);
  ASSERT_TRUE(registry().reserve_route(sys, route_of(current)));
  auto [tx, rx] = common::make_queue<SessionCommand>(kSessionCommandCapacity);
  ASSERT_TRUE(record(sys, record_of(std::move(tx), current)));
  sink_.clear();
  host().finish_session(sys, stale, std::string("failure"), false);
  host().finish_session(sys, stale, std::nullopt, true);
  EXPECT_TRUE(registry().has_session(sys));
  EXPECT_TRUE(registry().route(sys));
  EXPECT_TRUE(sink_.payloads().empty());

  // The same call with the current generation does take effect, and without a message it reports
  // "idle" instead of an error.
  host().finish_session(sys, current, std::nullopt, true);
  EXPECT_EQ(sink_.payloads(), (std::vector<std::string>{status_json("system", "idle")}));
}

} // namespace
} // namespace realtime
