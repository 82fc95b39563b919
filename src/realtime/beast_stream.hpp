#pragma once
// The provider stream on Boost.Beast over Asio SSL, shared by its two translation units:
// beast_stream.cpp (reading, writing, closing) and provider_connection.cpp (the connect).
// Split because the WebSocket, TLS and coroutine templates cost minutes to compile in one file.
//
// How Beast behaves here, and what the session relies on:
// - Pings are answered with a Pong of the same payload by Beast itself, while a read is pending.
// - A Close frame from the peer ends a read with websocket::error::closed; it is reported as a
//   frame of kind close. An end of stream without a Close frame is reported as `ended`, and the
//   socket is dropped then.
// - Once a read has seen the peer's Close or the connection's end, Beast refuses a write with
//   operation_aborted: the send reports that the connection had ended.
// - Beast's close and write wait for the peer with no bound of their own, so `close` and
//   `send_text` bound them with a SocketGuard, which drops the socket.
// - Beast's own message limit, once passed, starts a close handshake and reports that
//   handshake's outcome (a TLS text) instead of the limit, so the limit is kept here: messages
//   are read in pieces and one that grows past it ends the stream as `oversized`.
// - A read that was cancelled leaves the stream unusable. To end a pending read while the
//   stream lives on, start the close: the read then ends with operation_aborted, which counts
//   as the normal end. A write that meets a reset or a dropped connection before the pending
//   read does also leaves the read to end with operation_aborted: that is the stream's end too.
// - Every operation runs on the stream's strand, so a read and a write may be issued from
//   different tasks of a multi-threaded runtime.
#include "common/give_up.hpp"
#include "realtime/provider_stream.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <chrono>
#include <functional>
#include <memory>

namespace realtime::beast_link {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ssl = asio::ssl;
namespace websocket = beast::websocket;
using Strand = asio::strand<asio::any_io_executor>;
using WsStream = websocket::stream<ssl::stream<beast::tcp_stream>>;
inline constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

// Drops the socket once `give_up` is due, unless disarmed first. Lives on the stream's strand;
// the stream must outlive the guard's armed period.
class SocketGuard {
public:
  using Reason = common::GiveUp::Reason;

  static std::shared_ptr<SocketGuard> arm(Strand strand, WsStream& ws, common::GiveUp give_up);

  // Asks `give_up` now and drops the socket if it is due (on the strand): a wait of its own
  // beside the guard's watch ends as soon as the guard would. Returns why it was dropped, if it was.
  Reason check();
  // How long a wait beside the guard may sleep before calling `check` again.
  std::chrono::steady_clock::duration next_look() const { return give_up_.next_look(); }
  // Ends the watch; returns why the socket was dropped, if it was.
  Reason disarm();

private:
  SocketGuard(Strand strand, WsStream& ws, common::GiveUp give_up);
  static asio::awaitable<void> watch(std::shared_ptr<SocketGuard> self);

  asio::steady_timer timer_;
  WsStream* ws_;
  common::GiveUp give_up_;
  Reason fired_ = Reason::none;
};

class BeastProviderStream final : public ProviderStream {
public:
  // Messages over `max_message_bytes` end the stream as `oversized`.
  BeastProviderStream(Strand strand, std::shared_ptr<ssl::context> tls, std::size_t max_message_bytes);
  ~BeastProviderStream() override;

  WsStream& ws() { return ws_; }
  Strand strand() const { return strand_; }

  // Each operation hops onto the strand.
  asio::awaitable<ProviderRead> read() override;
  asio::awaitable<SendOutcome> send_text(std::string text, SendLimits limits) override;
  asio::awaitable<void> close(std::chrono::milliseconds bound) override;
  asio::awaitable<void> abort() override;

private:
  asio::awaitable<ProviderRead> read_on_strand();
  asio::awaitable<SendOutcome> send_on_strand(std::string text, SendLimits limits);
  asio::awaitable<void> close_on_strand(std::chrono::milliseconds bound);
  void drop_socket();

  Strand strand_;
  std::shared_ptr<ssl::context> tls_;
  WsStream ws_;
  beast::flat_buffer buffer_;
  std::size_t max_message_bytes_;
  bool closing_ = false;
  bool ended_ = false;
};

} // namespace realtime::beast_link
