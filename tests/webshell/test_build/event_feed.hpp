#pragma once
// Test builds only: the command `test_emit_events`, which sends events of any name to the pages
// from the native side, so the benchmarks can measure event delivery and the front end under a
// stream of live-session events without a provider.
#include <memory>

#include "common/event_sink.hpp"
#include "common/runtime.hpp"
#include "webshell/ipc_call.hpp"

namespace webshell::test_build {

inline constexpr const char* kEmitEventsCommand = "test_emit_events";

// `app`, with `test_emit_events` in front of it. Its arguments: {"event": name, "payloads":
// [JSON value...], "intervalMs": number >= 0}. It answers at once with the number of payloads,
// then emits them to every window in order on `runtime`, as live sessions do, the i-th at
// i × intervalMs after the first (all at once for 0).
InvokeHandler with_event_feed(InvokeHandler app, std::shared_ptr<common::EventSink> events,
                              common::Executor runtime);

} // namespace webshell::test_build
