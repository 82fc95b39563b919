#pragma once
// The client's side of a loopback connection, seen from the test: which socket it is, and whether
// its sends are stuck behind a peer that stopped reading.
#include <cstdint>

namespace realtime::test {

// This process's TCP socket whose local port is `port`, or -1.
int socket_on_port(std::uint16_t port);

// The peer has closed its window and what is queued fills the socket's send buffer: nothing
// more is written until the peer reads again or the buffer grows.
bool is_full(int fd);

// Full, with a send buffer grown as far as the kernel lets it: nothing more is written until the
// peer reads again.
bool is_stuck(int fd);

// Fixes the socket's send buffer at about `bytes` (the kernel no longer grows it).
bool limit_send_buffer(int fd, int bytes);

// The kernel has taken in the peer's reset: the connection is closed, and the next read or
// write on it fails.
bool is_reset(int fd);

} // namespace realtime::test
