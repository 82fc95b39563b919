// Kept apart from the Asio-based tests: the kernel's tcp_info is declared by <linux/tcp.h>,
// which clashes with the C library's <netinet/tcp.h> that Asio includes.
#include "client_socket.hpp"

#include <arpa/inet.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace realtime::test {

int socket_on_port(std::uint16_t port) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    int fd = std::atoi(entry.path().filename().c_str());
    sockaddr_in address{};
    socklen_t size = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0 && address.sin_family == AF_INET &&
        ntohs(address.sin_port) == port)
      return fd;
  }
  return -1;
}

namespace {

// The most the kernel grows a TCP socket's send buffer to on its own (the third of tcp_wmem).
int send_buffer_limit() {
  std::ifstream limits("/proc/sys/net/ipv4/tcp_wmem");
  int least = 0, initial = 0, most = 0;
  limits >> least >> initial >> most;
  return most;
}

} // namespace

bool is_full(int fd) {
  tcp_info info{};
  socklen_t size = sizeof info;
  if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) != 0) return false;
  pollfd watched{.fd = fd, .events = POLLOUT, .revents = 0};
  const bool writable = ::poll(&watched, 1, 0) == 1 && (watched.revents & POLLOUT) != 0;
  return info.tcpi_snd_wnd == 0 && info.tcpi_notsent_bytes > 0 && !writable;
}

// A send buffer still short of its limit may grow, and a send stuck at the moment then goes on.
bool is_stuck(int fd) {
  int buffer = 0;
  socklen_t buffer_size = sizeof buffer;
  if (::getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &buffer, &buffer_size) != 0) return false;
  return buffer >= send_buffer_limit() && is_full(fd);
}

bool limit_send_buffer(int fd, int bytes) {
  return ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes) == 0;
}

bool is_reset(int fd) {
  constexpr int closed = 7; // TCP_CLOSE of the kernel's states, which no header here declares
  tcp_info info{};
  socklen_t size = sizeof info;
  return ::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) == 0 && info.tcpi_state == closed;
}

} // namespace realtime::test
