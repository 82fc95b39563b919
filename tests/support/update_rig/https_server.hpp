#pragma once
// A loopback HTTPS server for the updater's tests, on blocking OpenSSL with a thread per
// connection. Each path is answered as its route says: a status and body, with or without
// Content-Length (chunked then), a stall partway through, or a redirect. A "silent" server
// accepts connections and never answers; a "keep_alive" one answers request after request on a
// connection. The certificate is made at test time.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "test_support/certificate.hpp"

namespace update::test_support {

using ::test_support::TestCertificate;

struct Route {
  int status = 200;
  std::string body;
  bool content_length = true; // false: chunked transfer encoding
  std::string location;       // a redirect's target
  // Stop after this many body bytes and hold the connection open until the server ends.
  std::size_t stall_after = SIZE_MAX;
};

inline Route answer(int status, std::string body) {
  Route route;
  route.status = status;
  route.body = std::move(body);
  return route;
}
inline Route chunked() {
  Route route;
  route.content_length = false;
  return route;
}
inline Route redirect(std::string location) {
  Route route;
  route.status = 302;
  route.location = std::move(location);
  return route;
}
inline Route stalled(std::size_t after, std::string body = "") {
  Route route;
  route.body = std::move(body);
  route.stall_after = after;
  return route;
}

class HttpsServer {
public:
  enum class Mode { answer, silent, keep_alive };
  HttpsServer(const TestCertificate& certificate, Mode mode = Mode::answer);
  ~HttpsServer();
  HttpsServer(const HttpsServer&) = delete;
  HttpsServer& operator=(const HttpsServer&) = delete;

  std::uint16_t port() const { return port_; }
  void set(const std::string& path, Route route);
  // The raw request heads received so far.
  std::vector<std::string> requests() const;
  // TLS handshakes completed so far, and how many of them resumed an earlier session.
  std::size_t handshakes() const;
  std::size_t resumed() const;

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::uint16_t port_ = 0;
};

// A loopback port with nothing listening on it.
std::uint16_t closed_port();

} // namespace update::test_support
