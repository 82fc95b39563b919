// The backlog of events a page has not taken yet: full at either bound, open again only once it
// is down to half of both, whatever order its entries go in.
#include "common/event_backlog.hpp"

#include "common/doorbell.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace common {
namespace {

TEST(EventBacklog, FullAtEitherBoundAndOpenAgainAtHalfOfBoth) {
  struct Case {
    const char* what;
    BacklogBounds bounds;
    std::vector<std::size_t> entries; // their sizes, added in this order
    bool full;                        // once they are all in
    std::vector<std::size_t> releases; // entries, by index, in the order they go
    std::string after;                 // per release: 'F' still full, 'R' room again (the bell rang)
  };
  const Case cases[] = {
      {"below the count bound", {4, 1000}, {1, 1, 1}, false, {}, ""},
      {"bound by count, open at half", {4, 1000}, {1, 1, 1, 1}, true, {0, 1}, "FR"},
      {"below the byte bound", {100, 100}, {60, 39}, false, {}, ""},
      {"bound by bytes, open at half, not only when empty", {100, 100}, {30, 30, 40}, true, {2, 0}, "FR"},
      {"half the count is not enough", {4, 100}, {1, 1, 1, 97}, true, {0, 1, 3}, "FFR"},
      {"half the bytes is not enough", {4, 100}, {97, 1, 1, 1}, true, {0, 1}, "FR"},
      {"released out of order", {6, 1000}, {1, 2, 3, 4, 5, 6}, true, {3, 0, 5, 1}, "FFRR"},
      // Each entry gives back its own bytes, not another's.
      {"the large one goes first", {10, 100}, {50, 10, 40}, true, {0}, "R"},
      {"a small one goes first", {10, 100}, {10, 50, 40}, true, {0, 2}, "FR"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.what);
    auto backlog = std::make_shared<EventBacklog>(row.bounds);
    std::vector<std::unique_ptr<BacklogEntry>> entries;
    for (std::size_t bytes : row.entries) entries.push_back(std::make_unique<BacklogEntry>(backlog, bytes));
    auto bell = std::make_shared<Doorbell>();
    EXPECT_EQ(backlog->has_room(bell), !row.full);
    for (std::size_t i = 0; i < row.releases.size(); ++i) {
      entries[row.releases[i]].reset();
      const bool room = row.after[i] == 'R';
      // The bell rings once, when room comes back.
      EXPECT_EQ(bell->try_consume(), room && (i == 0 || row.after[i - 1] == 'F')) << "after release " << i;
      EXPECT_EQ(backlog->has_room(bell), room) << "after release " << i;
    }
  }
}

// The window that owns a backlog may go while its events are still on their way, and the
// producer waiting for room may go too: releasing the entries is safe and rings who is left.
TEST(EventBacklog, AReleaseAfterTheOwnerAndAWaiterHaveGone) {
  auto backlog = std::make_shared<EventBacklog>(BacklogBounds{2, 1000});
  std::weak_ptr<EventBacklog> watched = backlog;
  auto first = std::make_unique<BacklogEntry>(backlog, 10);
  auto second = std::make_unique<BacklogEntry>(backlog, 10);
  auto gone = std::make_shared<Doorbell>();
  auto left = std::make_shared<Doorbell>();
  EXPECT_FALSE(backlog->has_room(gone));
  EXPECT_FALSE(backlog->has_room(left));
  gone.reset();
  backlog.reset();
  EXPECT_FALSE(watched.expired()) << "the entries keep the backlog";
  first.reset();
  EXPECT_TRUE(left->try_consume()) << "the waiter still there is rung";
  second.reset();
  EXPECT_TRUE(watched.expired()) << "the last entry lets it go";
}

// A producer asks again each time it wakes while the backlog is still full: it waits once, and
// is rung once.
TEST(EventBacklog, AProducerThatAsksAgainWaitsOnce) {
  auto backlog = std::make_shared<EventBacklog>(BacklogBounds{2, 1000});
  auto first = std::make_unique<BacklogEntry>(backlog, 10);
  auto second = std::make_unique<BacklogEntry>(backlog, 10);
  auto producer = std::make_shared<Doorbell>();
  auto other = std::make_shared<Doorbell>();
  for (int asked = 0; asked < 100; ++asked)
    EXPECT_FALSE(backlog->has_room(producer));
  EXPECT_FALSE(backlog->has_room(other));
  first.reset();
  EXPECT_TRUE(producer->try_consume());
  EXPECT_TRUE(other->try_consume());
  // Rung and forgotten: full again, neither is rung until it asks again.
  auto third = std::make_unique<BacklogEntry>(backlog, 10);
  auto fourth = std::make_unique<BacklogEntry>(backlog, 10);
  EXPECT_FALSE(backlog->has_room(other));
  second.reset();
  third.reset();
  EXPECT_TRUE(other->try_consume());
  EXPECT_FALSE(producer->try_consume());
}

} // namespace
} // namespace common
