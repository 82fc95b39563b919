#pragma once
// How many connections a piece of work opens to the sound server, read from the server itself.

#include <functional>
#include <optional>

namespace test_support {

// The server numbers its clients in the order they connect, and pactl, asked before and after,
// is itself the newest each time. Nothing when pactl cannot reach the server.
std::optional<long> sound_server_connections_made_by(const std::function<void()>& work);

} // namespace test_support
