#pragma once
// The fake provider's server on Boost.Beast, shared by its two translation units:
// fake_provider.cpp (accepting, TLS, the upgrade, the test's API) and fake_connection.cpp (the
// connection's read and write loops). Split because the WebSocket and TLS templates are slow to
// compile in one file.
#include "fake_provider/fake_provider.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <sstream>
#include <strings.h>

namespace realtime::test_support {
namespace fake_server {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using TlsStream = ssl::stream<beast::tcp_stream>;
using WsStream = websocket::stream<TlsStream>;
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

struct Outgoing {
  enum class Kind { text, binary, ping, close, drop, end_sending, reset };
  Kind kind;
  std::string data;
};

// One accepted WebSocket connection, used only on the server thread.
struct Connection {
  explicit Connection(TlsStream tls)
      : ws(std::move(tls)), wake(ws.get_executor(), std::chrono::steady_clock::time_point::max()),
        resume(ws.get_executor(), std::chrono::steady_clock::time_point::max()) {}

  void push(Outgoing item) {
    outgoing.push_back(std::move(item));
    wake.cancel();
  }

  WsStream ws;
  std::deque<Outgoing> outgoing;
  asio::steady_timer wake;   // rung when `outgoing` grows
  asio::steady_timer resume; // rung when reading is switched back on
  bool reading = true;
  bool gone = false;
  std::chrono::steady_clock::time_point close_at; // when the client's Close frame arrived
  FrameScript script; // may be empty
  FakeProvider::FloodFrame flood; // may be empty
  std::size_t flooded = 0;
};

} // namespace fake_server

using namespace fake_server;

struct FakeProvider::Impl {
  Impl(const TestCertificate& certificate, FakeProviderOptions opts)
      : options(std::move(opts)), tls(ssl::context::tls_server),
        acceptor(io, tcp::endpoint(asio::ip::make_address(options.address), options.port)) {
    tls.use_certificate_chain_file(certificate.cert_file());
    tls.use_private_key_file(certificate.key_file(), ssl::context::pem);
    // Accepted sockets take the listener's buffer sizes, the window scale included.
    if (options.socket_buffer_bytes > 0) {
      acceptor.set_option(asio::socket_base::receive_buffer_size(options.socket_buffer_bytes));
      acceptor.set_option(asio::socket_base::send_buffer_size(options.socket_buffer_bytes));
    }
  }

  // Declaration order matters: streams must go before the context and the io_context.
  FakeProviderOptions options;
  ssl::context tls;
  asio::io_context io;
  tcp::acceptor acceptor;
  std::shared_ptr<Connection> current;
  std::vector<std::shared_ptr<void>> held; // stalled connections, kept open on purpose
  std::deque<Outgoing> early;
  bool reading_default = true;
  std::thread thread;

  mutable std::mutex mutex;
  std::condition_variable changed;
  std::deque<UpgradeRequest> upgrades;
  std::deque<ClientFrame> frames;
  std::deque<std::string> pongs;
  std::deque<ClientClose> closes;
  bool disconnected = false;
  int accepts = 0;
  std::uint16_t client_port = 0;
  bool read_parked = false; // the newest connection's reader waits for reading to be switched on
  std::size_t appends = 0;
  std::size_t flood_sent = 0;

  template <class F> void record(F&& change) {
    {
      std::lock_guard lock(mutex);
      change();
    }
    changed.notify_all();
  }

  template <class T>
  std::optional<T> wait_pop(std::deque<T>& queue, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex);
    if (!changed.wait_for(lock, timeout, [&] { return !queue.empty(); })) return std::nullopt;
    T value = std::move(queue.front());
    queue.pop_front();
    return value;
  }

  // Items sent before the server side has finished accepting wait for the connection.
  void post(Outgoing item) {
    asio::post(io, [this, item = std::move(item)]() mutable {
      if (current && !current->gone)
        current->push(std::move(item));
      else
        early.push_back(std::move(item));
    });
  }

  asio::awaitable<void> accept_loop();

  asio::awaitable<void> serve(tcp::socket socket);

  UpgradeRequest record_upgrade(const http::request<http::string_body>& request);

  asio::awaitable<void> refuse(TlsStream& stream, const http::request<http::string_body>& request, int status);

  // The connection's two loops and the canned answers (fake_connection.cpp), which alone
  // write JSON.
  asio::awaitable<void> read_loop(std::shared_ptr<Connection> connection);
  static void greet(Connection& connection); // "session.created"
  void answer(Connection& connection, const ClientFrame& frame);
  asio::awaitable<void> write_loop(std::shared_ptr<Connection> connection);

};

} // namespace realtime::test_support
