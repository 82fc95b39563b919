// Deep-link intake: which links are taken, what a second launch does, the queue before the
// account manager exists and the open-URL event.
#include <gtest/gtest.h>

#include "main/deep_link.hpp"

namespace app {
namespace {

// Pads with 'a' until the whole link, prefix included, has the given number of bytes. The size
// must cover the prefix and "?state=", or resize would cut them short.
std::string link_of_size(std::size_t bytes) {
  std::string link = std::string(callback_prefix) + "?state=";
  link.resize(bytes, 'a');
  return link;
}

// Collects what the intake does. pending is declared before intake because the intake is
// constructed with it, and the lambdas hold this, so a Recorder must stay where it was made.
struct Recorder {
  std::vector<std::string> dispatched;
  int windows_shown = 0;
  PendingDeepLinks pending;
  DeepLinkIntake intake{pending, [this] { ++windows_shown; }};

  DeepLinkIntake::CallbackTask task() {
    return [this](std::string link) { dispatched.push_back(std::move(link)); };
  }
};

TEST(DeepLinks, WhichLinksAreDispatched) {
  struct Row {
    const char* what;
    std::string link;
    bool dispatched;
  };
  const Row rows[] = {
      {"exactly 8192 bytes", link_of_size(8192), true},
      {"8193 bytes", link_of_size(8193), false},
      {"the prefix alone", std::string(callback_prefix), true},
      {"a callback with a query", "com.kelvara.tolkaro://oauth/callback?code=a&state=b", true},
      {"the scheme in another case", "COM.kelvara.tolkaro://oauth/callback?code=a", false},
      {"another path", "com.kelvara.tolkaro://oauth/other?code=a", false},
      {"another scheme", "https://oauth/callback", false},
      {"empty", "", false},
  };
  for (const Row& row : rows) {
    // A fresh recorder for each row keeps one row's links out of the next row's count.
    Recorder r;
    r.intake.set_callback_task(r.task());
    r.intake.queue_or_dispatch(row.link);
    EXPECT_EQ(r.dispatched.size(), row.dispatched ? 1u : 0u) << row.what;
    EXPECT_EQ(r.windows_shown, 0) << row.what;
  }
}

// A link with the exact prefix decides the launch even when it is then dropped for its length, so
// the window stays hidden. A scheme in another case counts as no link at all, and the window is
// shown.
TEST(DeepLinks, SecondLaunchTakesTheFirstCallbackOrShowsTheWindow) {
  const std::string first = std::string(callback_prefix) + "?code=1";
  const std::string second = std::string(callback_prefix) + "?code=2";
  struct Row {
    const char* what;
    std::vector<std::string> arguments;
    std::vector<std::string> dispatched;
    int windows_shown;
  };
  const Row rows[] = {
      {"no link", {"/usr/bin/kelvara-tolkaro"}, {}, 1},
      {"two links: only the first", {"/usr/bin/kelvara-tolkaro", "--x", first, second}, {first}, 0},
      {"a scheme in another case", {"/usr/bin/kelvara-tolkaro", "Com.Kelvara.Tolkaro://oauth/callback"}, {}, 1},
      {"too long: dropped, no window", {"/usr/bin/kelvara-tolkaro", link_of_size(8193)}, {}, 0},
  };
  for (const Row& row : rows) {
    Recorder r;
    r.intake.set_callback_task(r.task());
    r.intake.on_second_launch(row.arguments);
    EXPECT_EQ(r.dispatched, row.dispatched) << row.what;
    EXPECT_EQ(r.windows_shown, row.windows_shown) << row.what;
  }
}

// Six links arrive while no callback task is set. The queue holds four, so 1 and 2 are pushed out
// and 3 to 6 remain, oldest first.
TEST(DeepLinks, LinksBeforeTheManagerQueueTheNewestFourAndDrainInOrder) {
  Recorder r;
  for (int i = 1; i <= 6; ++i)
    r.intake.on_second_launch({"app", std::string(callback_prefix) + "?n=" + std::to_string(i)});
  EXPECT_TRUE(r.dispatched.empty());
  EXPECT_EQ(r.windows_shown, 0); // a queued link shows no window

  r.intake.set_callback_task(r.task());
  // The launch link goes straight out because the task is now set, so it lands ahead of the older
  // queued ones. Setting the task does not empty the queue by itself; drain_pending does that.
  r.intake.dispatch_launch_links({std::string(callback_prefix) + "?n=launch", "https://example.com/"});
  r.intake.drain_pending();
  const std::string p(callback_prefix);
  EXPECT_EQ(r.dispatched, (std::vector<std::string>{p + "?n=launch", p + "?n=3", p + "?n=4", p + "?n=5", p + "?n=6"}));
  EXPECT_TRUE(r.pending.take_all().empty());
}

// The space in the first link comes out as %20. The foreign link and the number 7 are skipped one
// by one without spoiling the rest of the list.
TEST(DeepLinks, OpenUrlEventDispatchesEachCallbackAsTheParserWritesIt) {
  Recorder r;
  r.intake.set_callback_task(r.task());
  r.intake.on_open_urls(R"(["com.kelvara.tolkaro://oauth/callback?code=a b", "https://x/", 7,
                           "com.kelvara.tolkaro://oauth/callback#f"])");
  EXPECT_EQ(r.dispatched, (std::vector<std::string>{"com.kelvara.tolkaro://oauth/callback?code=a%20b",
                                                    "com.kelvara.tolkaro://oauth/callback#f"}));
  using namespace std::string_literals;
  const std::string link = R"(["com.kelvara.tolkaro://oauth/callback?n=late"])";
  const std::string unreadable[] = {
      "", "{", R"({"url":"com.kelvara.tolkaro://oauth/callback"})", "null",
      link + "garbage",                 // text after the list
      link + "\0"s + "]",              // a NUL, after which a lenient reader stops looking
      link.substr(0, link.size() - 1) + ",]", // a trailing comma
      "\xEF\xBB\xBF" + link,             // a byte order mark
      link + link,                      // a second document
  };
  // A text that is not exactly one JSON list yields nothing, even when a good link can be seen in
  // it, so the count stays at the two from the first list.
  for (const auto& text : unreadable) r.intake.on_open_urls(text);
  EXPECT_EQ(r.dispatched.size(), 2u);
  r.intake.on_open_urls(" " + link + "\n");
  EXPECT_EQ(r.dispatched.size(), 3u) << "white space around the list is JSON";
}

} // namespace
} // namespace app
