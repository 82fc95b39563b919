#pragma once
// The wait for one setup event of the provider ("session.created", "session.updated").
#include "common/channel.hpp"
#include "common/runtime.hpp"
#include "realtime/provider_stream.hpp"

#include <chrono>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace realtime {

// Reads `frames` until an event of `type` arrives (success). The provider's error event, an
// unreadable event, the stream's end and the deadline fail it; `superseded` returning true gives
// up with kSupersededText. The deadline and `superseded` are checked before every frame, and at
// least every `poll` while none comes, so a provider that keeps talking cannot hold the wait.
common::Awaitable<std::expected<void, std::string>> wait_for_setup_event(
    common::Receiver<ProviderRead>& frames, std::string_view type,
    std::chrono::steady_clock::time_point deadline, std::function<bool()> superseded,
    std::chrono::milliseconds poll);

} // namespace realtime
