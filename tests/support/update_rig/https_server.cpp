/*
 * Answers HTTPS requests on a loopback port for tests, with blocking OpenSSL calls and one thread
 * per connection. The acceptor thread takes connections and starts serve() for each, which does
 * the handshake and lets answer() read a request and send the route stored for its path. One mutex
 * guards the routes, the counters, the recorded requests and the set of open sockets, since tests
 * read and change them while connections run. The destructor raises a flag, shuts the sockets and
 * then joins the threads.
 */
#include "update_rig/https_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <condition_variable>
#include <cstdlib>
#include <set>
#include <stdexcept>
#include <thread>

namespace update::test_support {

namespace {

// Port 0 in the zeroed address lets the kernel pick a free one, which getsockname() reads back
// into `port`.
int listen_loopback(std::uint16_t& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd, 16) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    throw std::runtime_error("cannot listen on loopback");
  port = ntohs(address.sin_port);
  return fd;
}

// SSL_write may take part of the data, so what went out is cut off the front until nothing is
// left.
bool send_all(SSL* ssl, std::string_view data) {
  while (!data.empty()) {
    const int sent = SSL_write(ssl, data.data(), static_cast<int>(data.size()));
    if (sent <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

std::string status_line(int status) {
  const char* reason = status == 200 ? "OK" : status == 404 ? "Not Found" : status / 100 == 3 ? "Found" : "Status";
  return "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n";
}

} // namespace

struct HttpsServer::Impl {
  Mode mode;
  SSL_CTX* tls = nullptr;
  int listener = -1;
  std::atomic<bool> stopping = false;
  std::thread acceptor;
  mutable std::mutex mutex;
  std::condition_variable stopped;
  std::map<std::string, Route> routes;
  std::vector<std::string> requests;
  std::size_t handshakes = 0;
  std::size_t resumed = 0;
  std::vector<std::thread> connections;
  std::set<int> open; // shut down when the server stops, which wakes a read on a kept-alive one

  void accept_loop() {
    for (;;) {
      pollfd watch{listener, POLLIN, 0};
      // The 50 ms limit lets the loop see `stopping` when no client comes.
      if (::poll(&watch, 1, 50) <= 0) {
        if (stopping) return;
        continue;
      }
      const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      std::lock_guard lock(mutex);
      open.insert(fd);
      connections.emplace_back([this, fd] { serve(fd); });
    }
  }

  void hold_until_stopped() {
    std::unique_lock lock(mutex);
    stopped.wait(lock, [this] { return stopping.load(); });
  }

  void serve(int fd) {
    // No handshake is done here, so a client waits inside its own TLS connect.
    if (mode == Mode::silent) {
      hold_until_stopped();
      release(fd);
      return;
    }
    SSL* ssl = SSL_new(tls);
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) == 1) {
      {
        std::lock_guard lock(mutex);
        ++handshakes;
        resumed += SSL_session_reused(ssl) == 1;
      }
      bool answered = answer(ssl);
      while (answered && mode == Mode::keep_alive) answered = answer(ssl);
    }
    SSL_shutdown(ssl);
    SSL_free(ssl);
    release(fd);
  }

  void release(int fd) {
    // Erase and close share one lock, or the destructor could shut down a number already given to
    // another file.
    std::lock_guard lock(mutex);
    open.erase(fd);
    ::close(fd);
  }

  // True when the answer went out whole.
  bool answer(SSL* ssl) {
    std::string head;
    char buffer[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
      const int got = SSL_read(ssl, buffer, sizeof buffer);
      if (got <= 0) return false;
      head.append(buffer, static_cast<std::size_t>(got));
    }
    // For "GET /feed HTTP/1.1" the path starts at 4 and the next space is at 9, giving "/feed".
    const auto path_start = head.find(' ') + 1;
    const std::string path = head.substr(path_start, head.find(' ', path_start) - path_start);
    // The route is copied under the lock and sent without it, so a slow client blocks neither
    // set() nor other connections.
    Route route = test_support::answer(404, "");
    {
      std::lock_guard lock(mutex);
      requests.push_back(head);
      if (auto it = routes.find(path); it != routes.end()) route = it->second;
    }
    std::string response = status_line(route.status);
    if (!route.location.empty()) response += "Location: " + route.location + "\r\n";
    response += route.content_length ? "Content-Length: " + std::to_string(route.body.size()) + "\r\n"
                                     : "Transfer-Encoding: chunked\r\n";
    response += mode == Mode::keep_alive ? "\r\n" : "Connection: close\r\n\r\n";
    if (!send_all(ssl, response)) return false;
    const std::string_view body(route.body);
    // stalled(10) with a 1000-byte body sends 10 bytes under a Content-Length of 1000; the default
    // SIZE_MAX sends all.
    const std::size_t sent_body = std::min(route.stall_after, body.size());
    constexpr std::size_t piece = 16 * 1024;
    for (std::size_t at = 0; at < sent_body; at += piece) {
      const std::string_view part = body.substr(at, std::min(piece, sent_body - at));
      const bool sent = route.content_length ? send_all(ssl, part) : send_all(ssl, chunk(part));
      if (!sent) return false;
    }
    if (route.stall_after < body.size()) {
      hold_until_stopped();
      return false;
    }
    // A chunked body ends with a chunk of size zero; without it the client would wait for more.
    return route.content_length || send_all(ssl, "0\r\n\r\n");
  }

  // 16384 bytes are framed as "4000", the size in hexadecimal, then the bytes and a line end.
  static std::string chunk(std::string_view part) {
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", part.size());
    return std::string(size) + std::string(part) + "\r\n";
  }
};

HttpsServer::HttpsServer(const TestCertificate& certificate, Mode mode) : impl_(std::make_unique<Impl>()) {
  // A client that refuses a body closes its end while the body is still being sent.
  std::signal(SIGPIPE, SIG_IGN);
  impl_->mode = mode;
  impl_->tls = SSL_CTX_new(TLS_server_method());
  if (SSL_CTX_use_certificate_chain_file(impl_->tls, certificate.cert_file().c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(impl_->tls, certificate.key_file().c_str(), SSL_FILETYPE_PEM) != 1)
    throw std::runtime_error("cannot load the test certificate");
  impl_->listener = listen_loopback(port_);
  impl_->acceptor = std::thread([impl = impl_.get()] { impl->accept_loop(); });
}

HttpsServer::~HttpsServer() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
    // The sockets are shut down but not closed, because each connection's thread still uses its
    // descriptor and closes it in release().
    for (int fd : impl_->open) ::shutdown(fd, SHUT_RDWR);
  }
  impl_->stopped.notify_all();
  // The acceptor goes first, as it may still add to `connections`.
  impl_->acceptor.join();
  for (std::thread& connection : impl_->connections) connection.join();
  ::close(impl_->listener);
  SSL_CTX_free(impl_->tls);
}

void HttpsServer::set(const std::string& path, Route route) {
  std::lock_guard lock(impl_->mutex);
  impl_->routes[path] = std::move(route);
}

std::vector<std::string> HttpsServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests;
}

std::size_t HttpsServer::handshakes() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->handshakes;
}

std::size_t HttpsServer::resumed() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->resumed;
}

// The port is taken and given up again, so a connection to it finds no listener.
std::uint16_t closed_port() {
  std::uint16_t port = 0;
  const int fd = listen_loopback(port);
  ::close(fd);
  return port;
}

} // namespace update::test_support
