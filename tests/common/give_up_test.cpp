// When a wait gives up: the deadline, the cancellation signal, and how long it may sleep.
#include "common/give_up.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>

namespace {

using namespace std::chrono_literals;
using common::GiveUp;
using Clock = GiveUp::Clock;
using Reason = GiveUp::Reason;

TEST(GiveUp, Outcomes) {
  struct Row {
    const char* what;
    Clock::duration left;        // until the deadline; negative: passed
    std::optional<bool> signal;  // none: no cancellation signal
    Reason due;
  };
  const Row rows[] = {
      {"before the deadline, no signal", 1h, std::nullopt, Reason::none},
      {"past the deadline, no signal", -1ms, std::nullopt, Reason::deadline},
      {"before the deadline, not cancelled", 1h, false, Reason::none},
      {"past the deadline, not cancelled", -1ms, false, Reason::deadline},
      {"cancelled", 1h, true, Reason::cancelled},
      {"cancelled wins over a passed deadline", -1ms, true, Reason::cancelled},
  };
  for (const Row& row : rows) {
    std::function<bool()> signal;
    if (row.signal) signal = [value = *row.signal] { return value; };
    GiveUp give_up(Clock::now() + row.left, std::move(signal), 25ms);
    EXPECT_EQ(give_up.due(), row.due) << row.what;
  }
}

TEST(GiveUp, NextLookIsCappedByThePollOnlyWithASignal) {
  EXPECT_GT(GiveUp(Clock::now() + 1h).next_look(), 59min) << "nothing to ask: sleep to the deadline";
  EXPECT_EQ(GiveUp(Clock::now() + 1h, [] { return false; }, 25ms).next_look(), 25ms);
  EXPECT_EQ(GiveUp(Clock::now() - 1s).next_look(), Clock::duration::zero()) << "never negative";
  EXPECT_EQ(GiveUp(Clock::now() - 1s, [] { return false; }, 25ms).next_look(), Clock::duration::zero());
}

// The signal is a question: asked afresh every time, so a wait sees a cancellation at its next look.
TEST(GiveUp, AsksTheSignalAtEveryLook) {
  std::atomic<bool> stopped{false};
  std::atomic<int> asked{0};
  GiveUp give_up(Clock::now() + 1h, [&] {
    ++asked;
    return stopped.load();
  });
  EXPECT_EQ(give_up.due(), Reason::none);
  stopped = true;
  EXPECT_EQ(give_up.due(), Reason::cancelled);
  EXPECT_EQ(asked, 2);
}

} // namespace
