#pragma once
// The wait for one setup event of the provider ("session.created", "session.updated").
#include "common/give_up.hpp"
#include "common/queue.hpp"
#include "common/runtime.hpp"
#include "realtime/provider_stream.hpp"

#include <expected>
#include <string>
#include <string_view>

namespace realtime {

// Reads `frames` until an event of `type` arrives (success). The provider's error event, an
// unreadable event, the stream's end and `give_up`'s deadline fail it; its cancellation (the
// start was superseded) gives up with kSupersededText. `give_up` is asked before every frame,
// and again at its next look while none comes, so a provider that keeps talking cannot hold the wait.
common::Awaitable<std::expected<void, std::string>> wait_for_setup_event(
    common::Receiver<ProviderRead>& frames, std::string_view type, common::GiveUp give_up);

} // namespace realtime
