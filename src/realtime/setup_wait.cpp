/*
 * Reads provider frames one at a time until an event with the wanted type turns up, and turns
 * whatever ends the wait sooner into an error text. The loop asks give_up first, then looks at the
 * queue without blocking, and sleeps on the doorbell when the queue is empty. For each frame
 * taken, judge decides between finishing and reading on.
 */
#include "realtime/setup_wait.hpp"

#include <nlohmann/json.hpp>

#include "common/doorbell.hpp"
#include "common/json_reader.hpp"
#include "common/timeout.hpp"
#include "realtime/events.hpp"
#include "realtime/provider_events.hpp"
#include "realtime/provider_protocol.hpp"

namespace realtime {
namespace {

using Result = std::expected<void, std::string>;

std::unexpected<std::string> failure(std::string text) { return std::unexpected(std::move(text)); }

// What one read means for the wait: nullopt to go on reading.
std::optional<Result> judge(const ProviderRead& read, std::string_view type) {
  switch (read.kind) {
  case ProviderRead::Kind::ended:
    return failure("OpenAI closed Realtime during setup");
  case ProviderRead::Kind::oversized:
    return failure(std::string(kOversizedEventText));
  case ProviderRead::Kind::failed:
    return failure("OpenAI Realtime setup failed: " + sanitize_message(read.error));
  case ProviderRead::Kind::frame:
    break;
  }
  auto event = decode_json_frame(read.frame);
  if (!event) return failure(std::move(event.error()));
  // A frame that decodes without error but holds no event is skipped.
  if (!*event) return std::nullopt;
  if (auto error = provider_error(**event)) return failure(std::move(*error));
  const auto* event_type = common::json::find_member(**event, "type");
  if (event_type && event_type->is_string() && *event_type == type) return Result{};
  // Other events are consumed and dropped: a wait for "session.updated" reads past a
  // "session.created".
  return std::nullopt;
}

} // namespace

common::Awaitable<Result> wait_for_setup_event(common::Receiver<ProviderRead>& frames,
                                               std::string_view type, common::GiveUp give_up) {
  auto bell = std::make_shared<common::Doorbell>();
  // Attached before the first look at the queue, so a frame that arrives after an empty look has a
  // bell to ring.
  frames.set_doorbell(bell);
  for (;;) {
    switch (give_up.due()) {
    case common::GiveUp::Reason::cancelled: co_return failure(std::string(kSupersededText));
    case common::GiveUp::Reason::deadline: co_return failure("OpenAI did not confirm " + std::string(type));
    case common::GiveUp::Reason::none: break;
    }
    auto read = frames.try_receive();
    if (read.is_closed()) co_return failure("OpenAI closed Realtime during setup");
    if (read.has_value()) {
      if (auto verdict = judge(*read.value, type)) co_return std::move(*verdict);
      continue;
    }
    // Ring and timeout are treated alike: the next round asks give_up and the queue what happened.
    co_await common::with_timeout(bell->wait(), give_up.next_look());
  }
}

} // namespace realtime
