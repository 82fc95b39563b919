// The provider connection on Boost.Beast over Asio SSL. Kept alone in this file because the
// WebSocket, TLS and coroutine templates cost minutes to compile.
//
// How Beast behaves here, and what the session relies on:
// - Pings are answered with a Pong of the same payload by Beast itself, while a read is pending.
// - A Close frame from the peer ends a read with websocket::error::closed; it is reported as a
//   frame of kind close. An end of stream without a Close frame is reported as `ended`.
// - Beast's close waits for the peer's answer with no bound of its own, so `close` bounds it
//   and then drops the socket.
// - A read that was cancelled leaves the stream unusable. To end a pending read while the
//   stream lives on, start the close: the read then ends with operation_aborted, which counts
//   as the normal end.
// - Every operation runs on the stream's strand, so a read and a write may be issued from
//   different tasks of a multi-threaded runtime.
#include "realtime/provider_stream.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <openssl/ssl.h>

namespace realtime {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Strand = asio::strand<asio::any_io_executor>;
using WsStream = websocket::stream<ssl::stream<beast::tcp_stream>>;
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

// Drops the socket when a deadline passes or `abandon` says so, unless disarmed first. Lives
// on the stream's strand; the stream must outlive the guard's armed period.
class SocketGuard {
public:
  enum class Reason { none, deadline, abandoned };

  static std::shared_ptr<SocketGuard> arm(Strand strand, WsStream& ws,
                                          std::chrono::steady_clock::time_point deadline,
                                          std::chrono::milliseconds poll,
                                          std::function<bool()> abandon) {
    auto guard = std::shared_ptr<SocketGuard>(new SocketGuard(strand, ws, deadline, poll,
                                                              std::move(abandon)));
    asio::co_spawn(strand, watch(guard), asio::detached);
    return guard;
  }

  // Ends the watch; returns why the socket was dropped, if it was.
  Reason disarm() {
    ws_ = nullptr;
    timer_.cancel();
    return fired_;
  }

private:
  SocketGuard(Strand strand, WsStream& ws, std::chrono::steady_clock::time_point deadline,
              std::chrono::milliseconds poll, std::function<bool()> abandon)
      : timer_(strand), ws_(&ws), deadline_(deadline), poll_(poll), abandon_(std::move(abandon)) {}

  static asio::awaitable<void> watch(std::shared_ptr<SocketGuard> self) {
    while (self->ws_ != nullptr) {
      auto now = std::chrono::steady_clock::now();
      if (self->abandon_ && self->abandon_()) co_return self->fire(Reason::abandoned);
      if (now >= self->deadline_) co_return self->fire(Reason::deadline);
      auto step = self->abandon_ ? std::min<std::chrono::steady_clock::duration>(
                                       self->poll_, self->deadline_ - now)
                                 : self->deadline_ - now;
      self->timer_.expires_after(step);
      co_await self->timer_.async_wait(use_tuple);
    }
  }

  void fire(Reason reason) {
    if (ws_ == nullptr) return;
    fired_ = reason;
    beast::error_code ignored;
    beast::get_lowest_layer(*ws_).socket().close(ignored);
  }

  asio::steady_timer timer_;
  WsStream* ws_;
  std::chrono::steady_clock::time_point deadline_;
  std::chrono::milliseconds poll_;
  std::function<bool()> abandon_;
  Reason fired_ = Reason::none;
};

bool is_end_of_stream(const beast::error_code& ec) {
  return ec == asio::error::eof || ec == ssl::error::stream_truncated ||
         ec == asio::error::connection_reset || ec == asio::error::connection_aborted ||
         ec == asio::error::broken_pipe || ec == asio::error::not_connected ||
         ec == asio::error::bad_descriptor;
}

class BeastProviderStream final : public ProviderStream {
public:
  BeastProviderStream(Strand strand, std::shared_ptr<ssl::context> tls)
      : strand_(strand), tls_(std::move(tls)), ws_(strand, *tls_) {}

  ~BeastProviderStream() override {
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().close(ignored);
  }

  WsStream& ws() { return ws_; }
  Strand strand() const { return strand_; }

  // Each operation hops onto the strand. The operations are named locals: g++ 12 can mishandle
  // temporaries inside a co_await expression.
  asio::awaitable<ProviderRead> read() override {
    auto operation = asio::co_spawn(strand_, read_on_strand(), asio::use_awaitable);
    co_return co_await std::move(operation);
  }

  asio::awaitable<std::expected<void, std::string>> send_text(std::string text) override {
    auto operation = asio::co_spawn(strand_, send_on_strand(std::move(text)), asio::use_awaitable);
    co_return co_await std::move(operation);
  }

  asio::awaitable<void> close(std::chrono::milliseconds bound) override {
    auto operation = asio::co_spawn(strand_, close_on_strand(bound), asio::use_awaitable);
    co_await std::move(operation);
  }

  asio::awaitable<void> abort() override {
    auto operation = asio::co_spawn(strand_, abort_on_strand(), asio::use_awaitable);
    co_await std::move(operation);
  }

private:
  asio::awaitable<void> abort_on_strand() {
    closing_ = true;
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().close(ignored);
    co_return;
  }

  asio::awaitable<ProviderRead> read_on_strand() {
    if (ended_) co_return ProviderRead::ended();
    buffer_.clear();
    auto [ec, size] = co_await ws_.async_read(buffer_, use_tuple);
    (void)size;
    if (!ec) {
      auto kind = ws_.got_text() ? ProviderFrame::Kind::text : ProviderFrame::Kind::binary;
      co_return ProviderRead::of({kind, beast::buffers_to_string(buffer_.data())});
    }
    ended_ = true;
    if (ec == websocket::error::closed && !closing_)
      co_return ProviderRead::of({ProviderFrame::Kind::close, {}});
    if (closing_ || is_end_of_stream(ec)) co_return ProviderRead::ended();
    co_return ProviderRead::failed(ec.message());
  }

  asio::awaitable<std::expected<void, std::string>> send_on_strand(std::string text) {
    ws_.text(true);
    auto [ec, size] = co_await ws_.async_write(asio::buffer(text), use_tuple);
    (void)size;
    if (ec) co_return std::unexpected(ec.message());
    co_return std::expected<void, std::string>{};
  }

  asio::awaitable<void> close_on_strand(std::chrono::milliseconds bound) {
    if (closing_) co_return;
    closing_ = true;
    if (ws_.is_open()) {
      auto guard = SocketGuard::arm(strand_, ws_, std::chrono::steady_clock::now() + bound,
                                    bound, {});
      // No status code: the Close frame carries an empty payload.
      websocket::close_reason no_code;
      co_await ws_.async_close(no_code, use_tuple);
      guard->disarm();
    }
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().close(ignored);
  }

  Strand strand_;
  std::shared_ptr<ssl::context> tls_;
  WsStream ws_;
  beast::flat_buffer buffer_;
  bool closing_ = false;
  bool ended_ = false;
};

std::expected<std::shared_ptr<ssl::context>, std::string> make_tls_context(
    const ProviderEndpoint& endpoint) {
  auto tls = std::make_shared<ssl::context>(ssl::context::tls_client);
  beast::error_code ec;
  tls->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                       ssl::context::no_sslv3 | ssl::context::no_tlsv1 |
                       ssl::context::no_tlsv1_1,
                   ec);
  if (!ec) tls->set_verify_mode(ssl::verify_peer, ec);
  if (!ec && endpoint.ca_file) tls->load_verify_file(*endpoint.ca_file, ec);
  if (!ec && !endpoint.ca_file) tls->set_default_verify_paths(ec);
  if (ec) return std::unexpected(ec.message());
  return tls;
}

std::string host_header(const ProviderEndpoint& endpoint) {
  if (endpoint.port == 443) return endpoint.host;
  return endpoint.host + ":" + std::to_string(endpoint.port);
}

ConnectFailure unreachable(const beast::error_code& ec) {
  return {ConnectFailure::Kind::unreachable, 0, ec.message()};
}

// TCP, TLS and the upgrade, each step one co_await; the guard drops the socket on a deadline
// or when abandoned, which ends whatever step is running.
asio::awaitable<std::expected<void, ConnectFailure>> open(BeastProviderStream& stream,
                                                          const ProviderEndpoint& endpoint,
                                                          const ConnectRequest& request,
                                                          const ConnectLimits& limits) {
  auto& ws = stream.ws();
  auto& tcp_layer = beast::get_lowest_layer(ws);
  if (endpoint.connect_address) {
    beast::error_code ec;
    auto address = asio::ip::make_address(*endpoint.connect_address, ec);
    if (ec) co_return std::unexpected(unreachable(ec));
    auto [connect_ec] = co_await tcp_layer.async_connect(tcp::endpoint(address, endpoint.port),
                                                         use_tuple);
    if (connect_ec) co_return std::unexpected(unreachable(connect_ec));
  } else {
    tcp::resolver resolver(stream.strand());
    auto [resolve_ec, results] = co_await resolver.async_resolve(
        endpoint.host, std::to_string(endpoint.port), use_tuple);
    if (resolve_ec) co_return std::unexpected(unreachable(resolve_ec));
    auto [connect_ec, connected] = co_await tcp_layer.async_connect(results, use_tuple);
    (void)connected;
    if (connect_ec) co_return std::unexpected(unreachable(connect_ec));
  }

  auto& tls_layer = ws.next_layer();
  if (!SSL_set_tlsext_host_name(tls_layer.native_handle(), endpoint.host.c_str()))
    co_return std::unexpected(unreachable(
        beast::error_code(static_cast<int>(::ERR_get_error()), asio::error::get_ssl_category())));
  tls_layer.set_verify_callback(ssl::host_name_verification(endpoint.host));
  auto [tls_ec] = co_await tls_layer.async_handshake(ssl::stream_base::client, use_tuple);
  if (tls_ec) co_return std::unexpected(unreachable(tls_ec));

  ws.read_message_max(limits.max_message_bytes);
  ws.set_option(websocket::stream_base::decorator(
      [authorization = request.authorization](websocket::request_type& req) {
        req.set(http::field::authorization, authorization);
      }));
  websocket::response_type response;
  auto [upgrade_ec] = co_await ws.async_handshake(response, host_header(endpoint), request.target,
                                                  use_tuple);
  if (upgrade_ec == websocket::error::upgrade_declined)
    co_return std::unexpected(ConnectFailure{ConnectFailure::Kind::http_status,
                                             static_cast<int>(response.result_int()), {}});
  if (upgrade_ec) co_return std::unexpected(unreachable(upgrade_ec));
  // The decorator holds the key; replace it now that the upgrade is done.
  ws.set_option(websocket::stream_base::decorator([](websocket::request_type&) {}));
  co_return std::expected<void, ConnectFailure>{};
}

asio::awaitable<ConnectResult> connect_on_strand(Strand strand, ProviderEndpoint endpoint,
                                                 ConnectRequest request, ConnectLimits limits,
                                                 std::function<bool()> abandon) {
  auto tls = make_tls_context(endpoint);
  if (!tls)
    co_return std::unexpected(ConnectFailure{ConnectFailure::Kind::unreachable, 0, tls.error()});
  auto stream = std::make_unique<BeastProviderStream>(strand, std::move(*tls));
  auto guard = SocketGuard::arm(strand, stream->ws(),
                                std::chrono::steady_clock::now() + limits.timeout, limits.poll,
                                std::move(abandon));
  auto opening = open(*stream, endpoint, request, limits);
  auto opened = co_await std::move(opening);
  switch (guard->disarm()) {
  case SocketGuard::Reason::deadline:
    co_return std::unexpected(ConnectFailure::of(ConnectFailure::Kind::timed_out));
  case SocketGuard::Reason::abandoned:
    co_return std::unexpected(ConnectFailure::of(ConnectFailure::Kind::abandoned));
  case SocketGuard::Reason::none:
    break;
  }
  if (!opened) co_return std::unexpected(std::move(opened.error()));
  co_return std::unique_ptr<ProviderStream>(std::move(stream));
}

} // namespace

asio::awaitable<ConnectResult> connect_provider(const ProviderEndpoint& endpoint,
                                                ConnectRequest request, ConnectLimits limits,
                                                std::function<bool()> abandon) {
  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  auto operation = asio::co_spawn(
      strand, connect_on_strand(strand, endpoint, std::move(request), limits, std::move(abandon)),
      asio::use_awaitable);
  co_return co_await std::move(operation);
}

} // namespace realtime
