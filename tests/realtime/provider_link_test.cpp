// The link's read-ahead: a session that is busy elsewhere holds a bounded number of frames.
#include "realtime/provider_link.hpp"

#include "test_support/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

namespace realtime {
namespace {

using namespace std::chrono_literals;

// A provider that always has another frame, numbered from 1, until it is closed.
class TalkativeStream final : public ProviderStream {
public:
  explicit TalkativeStream(std::atomic<int>& reads) : reads_(reads) {}
  boost::asio::awaitable<ProviderRead> read() override {
    if (closed_) co_return ProviderRead::ended();
    co_return ProviderRead::of({ProviderFrame::Kind::text, std::to_string(++reads_)});
  }
  boost::asio::awaitable<SendOutcome> send_text(std::string, SendLimits) override {
    co_return SendOutcome{};
  }
  boost::asio::awaitable<void> close(std::chrono::milliseconds) override {
    closed_ = true;
    co_return;
  }
  boost::asio::awaitable<void> abort() override {
    closed_ = true;
    co_return;
  }

private:
  std::atomic<int>& reads_;
  std::atomic<bool> closed_ = false;
};

int number_of(const ProviderRead& read) { return std::stoi(read.frame.data); }

// The reader holds the queue's worth and the one it read last, and waits there: had it read on,
// it would have dropped frames or queued past the bound, and the numbers taken would show it.
TEST(ProviderLink, ReadsAheadOnlyAsFarAsItsQueue) {
  common::Runtime runtime(2);
  std::atomic<int> reads = 0;
  ProviderLink link(std::make_unique<TalkativeStream>(reads), runtime.make_strand());
  constexpr int bound = static_cast<int>(kProviderReadAhead);
  ASSERT_TRUE(::test_support::eventually([&] { return link.frames().size() == kProviderReadAhead; }));
  EXPECT_LE(reads.load(), bound + 1) << "the reader waits for room instead of reading on";

  for (int expected = 1; expected <= 3 * bound; ++expected) {
    std::optional<ProviderRead> taken;
    ASSERT_TRUE(::test_support::eventually([&] {
      auto next = link.frames().try_receive();
      if (next.has_value()) taken = std::move(next.value);
      return taken.has_value();
    })) << "taking frames makes room for more";
    EXPECT_EQ(number_of(*taken), expected) << "every frame read is queued, in order";
    EXPECT_LE(link.frames().size(), kProviderReadAhead);
  }
  ::test_support::run(runtime.make_strand(), link.shut_down(true, 1s));
  EXPECT_TRUE(link.frames().try_receive().is_closed());
}

} // namespace
} // namespace realtime
