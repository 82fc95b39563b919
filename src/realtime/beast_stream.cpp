// Reading, writing and closing the provider stream (see beast_stream.hpp).
#include "realtime/beast_stream.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/websocket/ssl.hpp>

namespace realtime::beast_link {
namespace {

bool is_end_of_stream(const beast::error_code& ec) {
  return ec == asio::error::eof || ec == ssl::error::stream_truncated ||
         ec == asio::error::connection_reset || ec == asio::error::connection_aborted ||
         ec == asio::error::broken_pipe || ec == asio::error::not_connected ||
         ec == asio::error::bad_descriptor;
}

SendOutcome send_failure(std::string text, bool connection_ended = false) {
  return std::unexpected(SendFailure{std::move(text), connection_ended});
}

// How much of a message one read takes in.
constexpr std::size_t kReadPiece = 64 * 1024;

} // namespace

std::shared_ptr<SocketGuard> SocketGuard::arm(Strand strand, WsStream& ws, common::GiveUp give_up) {
  auto guard = std::shared_ptr<SocketGuard>(new SocketGuard(strand, ws, std::move(give_up)));
  asio::co_spawn(strand, watch(guard), asio::detached);
  return guard;
}

SocketGuard::SocketGuard(Strand strand, WsStream& ws, common::GiveUp give_up)
    : timer_(strand), ws_(&ws), give_up_(std::move(give_up)) {}

SocketGuard::Reason SocketGuard::disarm() {
  ws_ = nullptr;
  timer_.cancel();
  return fired_;
}

SocketGuard::Reason SocketGuard::check() {
  if (ws_ == nullptr || fired_ != Reason::none) return fired_;
  fired_ = give_up_.due();
  if (fired_ != Reason::none) {
    beast::error_code ignored;
    beast::get_lowest_layer(*ws_).socket().close(ignored);
  }
  return fired_;
}

asio::awaitable<void> SocketGuard::watch(std::shared_ptr<SocketGuard> self) {
  while (self->ws_ != nullptr && self->check() == Reason::none) {
    self->timer_.expires_after(self->next_look());
    co_await self->timer_.async_wait(use_tuple);
  }
}

BeastProviderStream::BeastProviderStream(Strand strand, std::shared_ptr<ssl::context> tls,
                                         std::size_t max_message_bytes)
    : strand_(strand), tls_(std::move(tls)), ws_(strand, *tls_),
      max_message_bytes_(max_message_bytes) {
  ws_.read_message_max(0); // no limit of Beast's own: see the file's notes
}

BeastProviderStream::~BeastProviderStream() { drop_socket(); }

void BeastProviderStream::drop_socket() {
  beast::error_code ignored;
  beast::get_lowest_layer(ws_).socket().close(ignored);
}

asio::awaitable<ProviderRead> BeastProviderStream::read() {
  co_return co_await asio::co_spawn(strand_, read_on_strand(), asio::use_awaitable);
}

asio::awaitable<SendOutcome> BeastProviderStream::send_text(std::string text, SendLimits limits) {
  // Named first: the call's by-value aggregate argument must not sit in the co_await statement.
  auto sending = send_on_strand(std::move(text), std::move(limits));
  co_return co_await asio::co_spawn(strand_, std::move(sending), asio::use_awaitable);
}

asio::awaitable<void> BeastProviderStream::close(std::chrono::milliseconds bound) {
  co_await asio::co_spawn(strand_, close_on_strand(bound), asio::use_awaitable);
}

asio::awaitable<void> BeastProviderStream::abort() {
  auto drop = [this]() -> asio::awaitable<void> {
    closing_ = true;
    drop_socket();
    co_return;
  };
  co_await asio::co_spawn(strand_, drop(), asio::use_awaitable);
}

asio::awaitable<ProviderRead> BeastProviderStream::read_on_strand() {
  if (ended_) co_return ProviderRead::ended();
  buffer_.clear();
  beast::error_code ec;
  for (;;) {
    auto [piece_ec, size] = co_await ws_.async_read_some(buffer_, kReadPiece, use_tuple);
    (void)size;
    if ((ec = piece_ec)) break;
    if (buffer_.size() > max_message_bytes_) {
      ended_ = true;
      co_return ProviderRead::oversized();
    }
    if (ws_.is_message_done()) {
      auto kind = ws_.got_text() ? ProviderFrame::Kind::text : ProviderFrame::Kind::binary;
      co_return ProviderRead::of({kind, beast::buffers_to_string(buffer_.data())});
    }
  }
  ended_ = true;
  if (ec == websocket::error::closed && !closing_)
    co_return ProviderRead::of({ProviderFrame::Kind::close, {}});
  if (closing_) co_return ProviderRead::ended();
  // Nothing more can pass either way: let the peer see the connection go, also when it has
  // only ended its own half.
  drop_socket();
  // A write that met the connection's end first leaves Beast to answer this read with
  // operation_aborted: we were not closing, so that too is the stream's end.
  if (is_end_of_stream(ec) || ec == asio::error::operation_aborted) co_return ProviderRead::ended();
  co_return ProviderRead::failed(ec.message());
}

asio::awaitable<SendOutcome> BeastProviderStream::send_on_strand(std::string text,
                                                                SendLimits limits) {
  common::GiveUp give_up(std::chrono::steady_clock::now() + limits.timeout, std::move(limits.abandon),
                         limits.poll);
  auto guard = SocketGuard::arm(strand_, ws_, std::move(give_up));
  ws_.text(true);
  auto [ec, size] = co_await ws_.async_write(asio::buffer(text), use_tuple);
  (void)size;
  switch (guard->disarm()) {
  case SocketGuard::Reason::deadline:
    co_return send_failure(beast::error_code(beast::error::timeout).message());
  case SocketGuard::Reason::cancelled:
    co_return send_failure("the send was abandoned");
  case SocketGuard::Reason::none:
    break;
  }
  // Beast refuses a write with operation_aborted once a read has seen the peer's Close or the
  // connection's end (or while it answers the Close); the socket's own errors say the same.
  if (ec) co_return send_failure(ec.message(), ec == asio::error::operation_aborted || is_end_of_stream(ec));
  co_return SendOutcome{};
}

asio::awaitable<void> BeastProviderStream::close_on_strand(std::chrono::milliseconds bound) {
  if (closing_) co_return;
  closing_ = true;
  if (ws_.is_open()) {
    auto guard = SocketGuard::arm(strand_, ws_, common::GiveUp(std::chrono::steady_clock::now() + bound));
    // No status code: the Close frame carries an empty payload.
    websocket::close_reason no_code;
    co_await ws_.async_close(no_code, use_tuple);
    guard->disarm();
  }
  drop_socket();
}

} // namespace realtime::beast_link
