#pragma once
// The client's side of a loopback connection, seen from the test: which socket it is, and whether
// its sends are stuck behind a peer that stopped reading.
#include <cstdint>

namespace realtime::test {

// This process's TCP socket whose local port is `port`, or -1.
int socket_on_port(std::uint16_t port);

// The peer has closed its window and what is queued fills the socket, whose send buffer has
// grown as far as the kernel lets it: nothing more is written until the peer reads again.
bool is_stuck(int fd);

// The kernel has taken in the peer's reset: the connection is closed, and the next read or
// write on it fails.
bool is_reset(int fd);

} // namespace realtime::test
