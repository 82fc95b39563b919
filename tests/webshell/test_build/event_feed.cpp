/*
 * Puts one extra command in front of a handler and passes the rest through. The command's JSON
 * arguments are checked and turned into a Feed, the caller is answered, and a coroutine on the
 * runtime then sends the payloads in order. A reply therefore means the feed was accepted, not
 * that its events have gone out.
 */
#include "test_build/event_feed.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace webshell::test_build {
namespace {

using nlohmann::json;

struct Feed {
  std::string event;
  std::vector<std::string> payloads;
  std::chrono::microseconds interval{0};
};

// Gives nullopt for a payload that is not text or has a missing or mistyped field; an empty
// payloads array is accepted and emits nothing.
std::optional<Feed> read_feed(const IpcPayload& payload) {
  const auto* text = std::get_if<std::string>(&payload);
  if (text == nullptr)
    return std::nullopt;
  // With exceptions off, malformed JSON gives a discarded value, which fails the is_object test
  // below.
  const json args = json::parse(*text, nullptr, false);
  if (!args.is_object() || !args.contains("event") || !args["event"].is_string() || !args.contains("payloads") ||
      !args["payloads"].is_array() || !args.contains("intervalMs") || !args["intervalMs"].is_number() ||
      args["intervalMs"].get<double>() < 0)
    return std::nullopt;
  Feed feed{args["event"].get<std::string>(), {}, {}};
  for (const json& value : args["payloads"])
    feed.payloads.push_back(value.dump());
  // Keeps fractions of a millisecond: 2.5 becomes 2500 microseconds. Anything under 0.001
  // truncates to 0, which means no waiting.
  feed.interval = std::chrono::microseconds(static_cast<long long>(args["intervalMs"].get<double>() * 1000));
  return feed;
}

// Paced by the steady clock from the first event, so a late wake-up does not push the rest back.
common::Awaitable<void> emit(std::shared_ptr<common::EventSink> events, Feed feed) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  const auto start = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < feed.payloads.size(); ++i) {
    if (feed.interval.count() > 0) {
      // At 2500 microseconds, payload 4 is due 10 ms after start. A time already past completes
      // the wait at once, so a late feed catches up.
      timer.expires_at(start + feed.interval * static_cast<long long>(i));
      co_await timer.async_wait(boost::asio::use_awaitable);
    }
    events->emit_all(feed.event, std::move(feed.payloads[i]));
  }
}

} // namespace

InvokeHandler with_event_feed(InvokeHandler app, std::shared_ptr<common::EventSink> events,
                              common::Executor runtime) {
  return [app = std::move(app), events = std::move(events), runtime = std::move(runtime)](IpcCall call) {
    if (call.command != kEmitEventsCommand)
      return app(std::move(call));
    auto feed = read_feed(call.payload);
    if (!feed) {
      call.respond({false, json("invalid args for command test_emit_events").dump()});
      return true;
    }
    // The count must be read before the next line moves the feed away.
    call.respond({true, std::to_string(feed->payloads.size())});
    common::spawn(runtime, emit(events, std::move(*feed)));
    return true;
  };
}

} // namespace webshell::test_build
