// The main-context executor: everything posted runs on the main context, later, in posting order.
#include <gtest/gtest.h>

#include <glib.h>

#include <thread>

#include "webshell/main_executor.hpp"

namespace webshell {
namespace {

void drain(const std::function<bool()>& done) {
  const gint64 deadline = g_get_monotonic_time() + 10 * G_USEC_PER_SEC;
  while (!done() && g_get_monotonic_time() < deadline)
    g_main_context_iteration(nullptr, FALSE);
}

TEST(MainExecutor, KeepsEachPostersOrderAcrossThreads) {
  GlibMainExecutor executor;
  constexpr int threads = 4, per_thread = 500;
  std::vector<std::vector<int>> seen(threads);
  std::vector<std::thread> posters;
  for (int t = 0; t < threads; ++t)
    posters.emplace_back([&, t] {
      for (int i = 0; i < per_thread; ++i)
        executor.post([&, t, i] { seen[t].push_back(i); });
    });
  for (auto& poster : posters)
    poster.join();
  drain([&] {
    std::size_t total = 0;
    for (const auto& s : seen)
      total += s.size();
    return total == threads * per_thread;
  });
  for (int t = 0; t < threads; ++t) {
    ASSERT_EQ(seen[t].size(), static_cast<std::size_t>(per_thread));
    for (int i = 0; i < per_thread; ++i)
      ASSERT_EQ(seen[t][i], i);
  }
}

TEST(MainExecutor, WorkPostedFromTheMainThreadRunsLaterInOrder) {
  GlibMainExecutor executor;
  std::vector<std::string> order;
  executor.post([&] {
    order.push_back("first");
    executor.post([&] { order.push_back("posted while running"); });
    order.push_back("first done");
  });
  executor.post([&] { order.push_back("second"); });
  EXPECT_TRUE(order.empty());
  drain([&] { return order.size() == 4; });
  EXPECT_EQ(order, (std::vector<std::string>{"first", "first done", "second", "posted while running"}));
}

TEST(MainExecutor, NothingRunsAfterTheExecutorIsGone) {
  bool ran = false;
  {
    GlibMainExecutor executor;
    executor.post([&] { ran = true; });
  }
  for (int i = 0; i < 10; ++i)
    g_main_context_iteration(nullptr, FALSE);
  EXPECT_FALSE(ran);
}

} // namespace
} // namespace webshell
