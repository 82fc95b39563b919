#pragma once
// The connection to the speech provider as the session sees it: one WebSocket over TLS.
// The real implementation is kept to two files of its own (beast_stream.cpp and
// provider_connection.cpp: the WebSocket library is expensive to compile); tests use a local
// TLS server or an in-memory stream.
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace realtime {

// One message from the provider. Pings never show up here: the connection answers them
// itself with a Pong carrying the same payload.
struct ProviderFrame {
  enum class Kind { text, binary, close, ping, pong };
  Kind kind = Kind::text;
  std::string data;
};

// The outcome of one read.
struct ProviderRead {
  enum class Kind {
    frame,     // a message; a Close frame from the peer arrives as a frame of kind close
    ended,     // the stream ended without a Close frame (or after our own close)
    failed,    // the transport failed; `error` holds the layer's text
    oversized, // the peer sent a message over the read limit; the stream has ended
  };
  Kind kind = Kind::frame;
  ProviderFrame frame;
  std::string error;

  static ProviderRead of(ProviderFrame frame) { return {Kind::frame, std::move(frame), {}}; }
  static ProviderRead ended() { return {Kind::ended, {}, {}}; }
  static ProviderRead failed(std::string error) { return {Kind::failed, {}, std::move(error)}; }
  static ProviderRead oversized() { return {Kind::oversized, {}, {}}; }
};

// How long one send may take, and when to give it up early. A send that passes its time-out
// or is abandoned drops the connection (a half-written frame cannot be taken back) and fails.
struct SendLimits {
  std::chrono::milliseconds timeout{10000};
  // How often `abandon` is asked while the send waits.
  std::chrono::milliseconds poll{25};
  std::function<bool()> abandon = {}; // may be empty
};

// Why a send failed.
struct SendFailure {
  std::string text; // the layer's text
  // The connection had already ended (the peer closed it, or it dropped): the send was refused
  // for that, and the stream's read reports how it ended.
  bool connection_ended = false;
};

using SendOutcome = std::expected<void, SendFailure>;

class ProviderStream {
public:
  virtual ~ProviderStream() = default;

  // At most one read and one write may be in flight at a time. A read may be pending while
  // `close` runs; it then ends with `ended`. Cancelling a read (racing it against a timer)
  // leaves the stream unusable: only do that when the stream is thrown away afterwards.
  virtual boost::asio::awaitable<ProviderRead> read() = 0;

  // Sends one Text frame and waits until it has been written, within `limits`.
  virtual boost::asio::awaitable<SendOutcome> send_text(std::string text, SendLimits limits) = 0;

  // Sends a Close frame without a status code, waits at most `bound` for the peer's answer,
  // then closes the socket. Never fails; must not overlap a `send_text`.
  virtual boost::asio::awaitable<void> close(std::chrono::milliseconds bound) = 0;

  // Drops the connection without a Close frame; a pending read ends.
  virtual boost::asio::awaitable<void> abort() = 0;
};

// Finds the addresses of a host name. Must not block its thread; it need not honour
// cancellation: the connect stops waiting for it on its bound or when abandoned.
using ResolveStep = std::function<boost::asio::awaitable<
    std::expected<std::vector<std::string>, std::string>>(std::string host, std::uint16_t port)>;

// Where the provider is. `host` names the peer for SNI, the Host header and the certificate check.
struct ProviderEndpoint {
  std::string host = "api.openai.com";
  std::uint16_t port = 443;
};

// How a connect finds the provider's addresses and which certificates it trusts: by default the
// system's resolver and certificate store. Tests pass their own, as they pass the audio backend.
struct ProviderNetwork {
  ResolveStep resolve = {};                   // empty: the system's resolver
  std::optional<std::string> ca_file = {};    // the only trusted certificates (PEM); none: the system's
};

struct ConnectRequest {
  std::string target;        // path and query
  std::string authorization; // the complete header value, "Bearer …"
};

struct ConnectFailure {
  enum class Kind {
    http_status, // the upgrade was answered with `status` instead of 101
    unreachable, // name resolution, TCP, TLS or a malformed answer; `detail` holds the layer's text
    timed_out,
    abandoned,   // `abandon` said so before the connect was done
  };
  Kind kind = Kind::unreachable;
  int status = 0;
  std::string detail;

  static ConnectFailure of(Kind kind) { return {kind, 0, {}}; }
};

struct ConnectLimits {
  std::chrono::milliseconds timeout{15000};
  // How often `abandon` is asked while connecting.
  std::chrono::milliseconds poll{25};
  std::size_t max_message_bytes = 4194304;
};

using ConnectResult = std::expected<std::unique_ptr<ProviderStream>, ConnectFailure>;

// Name resolution, TCP, TLS (peer and host name verified, SNI set) and the WebSocket upgrade
// with one extra header, Authorization. The whole connect, resolution included, is bounded by
// `limits.timeout`; `abandon` (may be empty) is polled every `limits.poll` and gives up the
// attempt at once when it returns true.
// Runs on the caller's executor.
boost::asio::awaitable<ConnectResult> connect_provider(const ProviderEndpoint& endpoint,
                                                       const ProviderNetwork& network,
                                                       ConnectRequest request,
                                                       ConnectLimits limits,
                                                       std::function<bool()> abandon);

} // namespace realtime
