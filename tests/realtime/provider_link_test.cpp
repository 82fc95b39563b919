// The link's read-ahead: a session that is busy elsewhere holds a bounded number of frames.
#include "realtime/provider_link.hpp"

#include "test_support/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>

namespace realtime {
namespace {

using namespace std::chrono_literals;

// A provider that always has another large frame, until it is closed.
class TalkativeStream final : public ProviderStream {
public:
  explicit TalkativeStream(std::atomic<int>& reads) : reads_(reads) {}
  boost::asio::awaitable<ProviderRead> read() override {
    if (closed_) co_return ProviderRead::ended();
    ++reads_;
    co_return ProviderRead::of({ProviderFrame::Kind::text, std::string(1 << 20, 'x')});
  }
  boost::asio::awaitable<std::expected<void, std::string>> send_text(std::string, SendLimits) override {
    co_return std::expected<void, std::string>{};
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

TEST(ProviderLink, ReadsAheadOnlyAsFarAsItsQueue) {
  common::Runtime runtime(2);
  std::atomic<int> reads = 0;
  ProviderLink link(std::make_unique<TalkativeStream>(reads), runtime.make_strand());
  ASSERT_TRUE(::test_support::eventually([&] { return link.frames().size() == kProviderReadAhead; }));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(link.frames().size(), kProviderReadAhead);
  EXPECT_LE(reads.load(), static_cast<int>(kProviderReadAhead) + 1)
      << "the reader waits for room instead of reading on";

  ASSERT_TRUE(link.frames().try_receive().has_value());
  ASSERT_TRUE(link.frames().try_receive().has_value());
  EXPECT_TRUE(::test_support::eventually([&] { return reads.load() >= static_cast<int>(kProviderReadAhead) + 2; }))
      << "taking frames makes room for more";
  ::test_support::run(runtime.make_strand(), link.shut_down(true, 1s));
  EXPECT_TRUE(link.frames().try_receive().is_closed());
}

} // namespace
} // namespace realtime
