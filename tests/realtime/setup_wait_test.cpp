// The wait for a setup event, on a queue of reads filled by the test.
#include "realtime/setup_wait.hpp"

#include "test_support/runtime.hpp"
#include "realtime/provider_protocol.hpp"

#include <gtest/gtest.h>

namespace realtime {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Wraps a string as the read of one text frame, the frame kind that carries the provider's JSON
// events.
ProviderRead text(std::string data) { return ProviderRead::of({ProviderFrame::Kind::text, std::move(data)}); }

// Each row fills a queue of its own before the wait starts, so the order of its reads is the order
// the wait takes them in, and no timing between a writer and the reader is involved.
TEST(SetupWait, Outcomes) {
  struct Case {
    const char* what;
    std::vector<ProviderRead> reads;
    bool keep_open;       // the reader is still there, so the queue does not close
    bool superseded;
    // A negative value puts the deadline in the past before the wait begins.
    Clock::duration left; // until the deadline
    std::string outcome;  // empty: success
  };
  const auto created = text(R"({"type":"session.created"})");
  const auto other = text(R"({"type":"rate_limits.updated"})");
  const Case cases[] = {
      {"the event", {other, created}, true, false, 5s, ""},
      {"a Ping or Pong is no event", {ProviderRead::of({ProviderFrame::Kind::pong, "p"}), created}, true, false, 5s, ""},
      {"the provider's error", {text(R"({"type":"error","error":{"message":"bad  key"}})")}, true, false, 5s,
       "OpenAI Realtime error: bad key"},
      {"unreadable", {text("{")}, true, false, 5s, "OpenAI returned an unreadable Realtime event"},
      {"a Close frame", {ProviderRead::of({ProviderFrame::Kind::close, {}})}, true, false, 5s,
       "OpenAI closed the Realtime connection"},
      {"the stream's end", {ProviderRead::ended()}, true, false, 5s, "OpenAI closed Realtime during setup"},
      {"a closed queue", {}, false, false, 5s, "OpenAI closed Realtime during setup"},
      {"a failed read", {ProviderRead::failed("tls\nbroke")}, true, false, 5s, "OpenAI Realtime setup failed: tls broke"},
      {"an oversized event", {ProviderRead::oversized()}, true, false, 5s, "OpenAI returned an oversized Realtime event"},
      {"nothing comes", {}, true, false, 50ms, "OpenAI did not confirm session.created"},
      // Checked before every frame: frames that keep coming cannot hold a stopped or late wait.
      {"superseded with frames waiting", {other, other, created}, true, true, 5s, std::string(kSupersededText)},
      {"deadline passed with frames waiting", {other, other, created}, true, false, -1ms,
       "OpenAI did not confirm session.created"},
  };
  common::Runtime runtime(2);
  for (const auto& row : cases) {
    auto [tx, rx] = common::make_queue<ProviderRead>(16);
    // The queue holds 16 and the longest row has three reads, so a send that is not taken means a
    // broken queue, not a full one.
    for (const auto& read : row.reads) EXPECT_EQ(tx.try_send(read), common::SendResult::sent) << row.what;
    // Dropping the sender closes the queue. With keep_open the sender lives to the end of the loop
    // body, so an empty queue stays open and the "nothing comes" row has to run into its 50ms
    // deadline.
    if (!row.keep_open) tx.reset();
    bool superseded = row.superseded;
    // The deadline is counted from here, row by row, so time spent on earlier rows takes nothing
    // from this one.
    common::GiveUp give_up(Clock::now() + row.left, [superseded] { return superseded; }, 10ms);
    auto result = ::test_support::run(runtime.make_strand(),
                                    wait_for_setup_event(rx, "session.created", std::move(give_up)));
    // Success becomes the empty string, so one comparison covers both results and a mismatch
    // prints the error text.
    EXPECT_EQ(result ? std::string() : result.error(), row.outcome) << row.what;
  }
}

} // namespace
} // namespace realtime
