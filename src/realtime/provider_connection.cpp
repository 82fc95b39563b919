// The connect to the provider: name resolution, TCP, TLS and the WebSocket upgrade, each step
// one co_await, all under one SocketGuard (see beast_stream.hpp).
#include "realtime/beast_stream.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <openssl/err.h>
#include <openssl/ssl.h>

namespace realtime {
namespace {

using namespace beast_link;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Addresses = std::expected<std::vector<std::string>, std::string>;

// Each step runs only while `ec` is still clear, so the message returned is that of the first step
// that failed, and a half-configured context is not handed out.
std::expected<std::shared_ptr<ssl::context>, std::string> make_tls_context(
    const ProviderNetwork& network) {
  auto tls = std::make_shared<ssl::context>(ssl::context::tls_client);
  beast::error_code ec;
  // Everything before TLS 1.2 is switched off, so a peer that offers only older versions fails the
  // handshake.
  tls->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                       ssl::context::no_sslv3 | ssl::context::no_tlsv1 |
                       ssl::context::no_tlsv1_1,
                   ec);
  if (!ec) tls->set_verify_mode(ssl::verify_peer, ec);
  // A configured CA file takes the place of the system's trust store and is not added to it: with
  // a file set, certificates signed only by the system's authorities are refused.
  if (!ec && network.ca_file) tls->load_verify_file(*network.ca_file, ec);
  if (!ec && !network.ca_file) tls->set_default_verify_paths(ec);
  if (ec) return std::unexpected(ec.message());
  return tls;
}

// The default HTTPS port is left out of the Host header. Host "h" with port 443 gives "h", and
// with port 8443 gives "h:8443".
std::string host_header(const ProviderEndpoint& endpoint) {
  if (endpoint.port == 443) return endpoint.host;
  return endpoint.host + ":" + std::to_string(endpoint.port);
}

// The status is 0 because no HTTP answer is being reported; only a declined upgrade carries one.
ConnectFailure unreachable(std::string detail) {
  return {ConnectFailure::Kind::unreachable, 0, std::move(detail)};
}

ConnectFailure unreachable(const beast::error_code& ec) { return unreachable(ec.message()); }

// The system's resolver.
asio::awaitable<Addresses> resolve_with_system(std::string host, std::uint16_t port) {
  tcp::resolver resolver(co_await asio::this_coro::executor);
  auto [ec, results] = co_await resolver.async_resolve(host, std::to_string(port), use_tuple);
  if (ec) co_return std::unexpected(ec.message());
  std::vector<std::string> addresses;
  for (const auto& entry : results) addresses.push_back(entry.endpoint().address().to_string());
  co_return addresses;
}

// A resolution that the guard can walk away from: a resolver cannot be cut short (the system
// call runs to its end), so it runs detached and the connect stops waiting once the guard fires.
struct PendingResolve {
  // The timer starts at the farthest time point and is given a real expiry before each wait in
  // resolve().
  explicit PendingResolve(const Strand& strand)
      : wake(strand, std::chrono::steady_clock::time_point::max()) {}
  // Empty until the resolution has finished, whether it succeeded or failed; resolve() uses this
  // as its sign of completion.
  std::optional<Addresses> result;
  asio::steady_timer wake;
};

// Takes everything by value and shares `pending`, because it can outlive the resolve() that
// started it. When the guard gives up, this task still writes its late result into memory it
// co-owns, and nobody reads it.
asio::awaitable<void> run_resolve(std::shared_ptr<PendingResolve> pending, ResolveStep step,
                                  std::string host, std::uint16_t port) {
  // This text stands if the step throws. The exception is swallowed here so that the waiter gets
  // an ordinary failure instead of waiting on a result that would not come.
  Addresses result = std::unexpected(std::string("name resolution failed"));
  try {
    result = co_await step(std::move(host), port);
  } catch (...) {
  }
  // The result is stored before the wake-up, since the waiter tests it as soon as it resumes. Both
  // coroutines run on the same strand, so no lock is needed.
  pending->result = std::move(result);
  pending->wake.cancel();
}

asio::awaitable<std::expected<std::vector<tcp::endpoint>, ConnectFailure>> resolve(
    Strand strand, const ProviderEndpoint& endpoint, const ProviderNetwork& network, SocketGuard& guard) {
  std::vector<tcp::endpoint> out;
  auto pending = std::make_shared<PendingResolve>(strand);
  auto step = network.resolve ? network.resolve : ResolveStep(resolve_with_system);
  asio::co_spawn(strand, run_resolve(pending, std::move(step), endpoint.host, endpoint.port),
                 asio::detached);
  // Wakes when the result arrives or when the guard is next due for a look. The wait's error code
  // is ignored because the loop tests both conditions again. If the resolver finishes between two
  // waits, its cancel finds no waiter, but the stored result ends the loop.
  while (!pending->result && guard.check() == SocketGuard::Reason::none) {
    pending->wake.expires_after(guard.next_look());
    co_await pending->wake.async_wait(use_tuple);
  }
  if (!pending->result) co_return std::unexpected(unreachable("name resolution was given up"));
  if (!*pending->result) co_return std::unexpected(unreachable(pending->result->error()));
  for (const auto& text : **pending->result) {
    beast::error_code ec;
    // An entry that does not parse as an IP address is skipped. The resolution fails only when no
    // usable address is left.
    auto address = asio::ip::make_address(text, ec);
    if (!ec) out.emplace_back(address, endpoint.port);
  }
  if (out.empty()) co_return std::unexpected(unreachable("the host name has no address"));
  co_return out;
}

// Each step one co_await; the guard drops the socket on the deadline or when abandoned, which
// ends whatever step is running, and a resolution it gives up is not waited for.
asio::awaitable<std::expected<void, ConnectFailure>> open(BeastProviderStream& stream,
                                                          SocketGuard& guard,
                                                          const ProviderEndpoint& endpoint,
                                                          const ProviderNetwork& network,
                                                          const ConnectRequest& request) {
  auto& ws = stream.ws();
  auto addresses = co_await resolve(stream.strand(), endpoint, network, guard);
  if (!addresses) co_return std::unexpected(std::move(addresses.error()));
  // The resolution may have succeeded just as the guard fired. Dropping a socket that is not yet
  // connected would not stop the next step, because async_connect opens it afresh for each address
  // it tries.
  if (guard.check() != SocketGuard::Reason::none)
    co_return std::unexpected(unreachable("the connect was given up"));
  // Tries the addresses in order until one accepts; the error code is set only if none did.
  auto [connect_ec, connected] =
      co_await asio::async_connect(beast::get_lowest_layer(ws).socket(), *addresses, use_tuple);
  (void)connected;
  if (connect_ec) co_return std::unexpected(unreachable(connect_ec));

  auto& tls_layer = ws.next_layer();
  // Puts the host name into the TLS greeting (SNI), so that a server with several names can pick
  // the matching certificate. It must be set before the handshake. On failure the reason is taken
  // from OpenSSL's error queue.
  if (!SSL_set_tlsext_host_name(tls_layer.native_handle(), endpoint.host.c_str()))
    co_return std::unexpected(unreachable(
        beast::error_code(static_cast<int>(::ERR_get_error()), asio::error::get_ssl_category())));
  // The context's verify_peer checks the certificate chain; this callback also demands that the
  // certificate is for this host. Without it, a valid certificate for some other name would be
  // accepted.
  tls_layer.set_verify_callback(ssl::host_name_verification(endpoint.host));
  auto [tls_ec] = co_await tls_layer.async_handshake(ssl::stream_base::client, use_tuple);
  if (tls_ec) co_return std::unexpected(unreachable(tls_ec));

  ws.set_option(websocket::stream_base::decorator(
      [authorization = request.authorization](websocket::request_type& req) {
        req.set(http::field::authorization, authorization);
      }));
  websocket::response_type response;
  auto [upgrade_ec] =
      co_await ws.async_handshake(response, host_header(endpoint), request.target, use_tuple);
  // The server answered with HTTP but did not upgrade. Its status is kept so that
  // openai_connect_error can tell, for instance, 401 from 429.
  if (upgrade_ec == websocket::error::upgrade_declined)
    co_return std::unexpected(ConnectFailure{ConnectFailure::Kind::http_status,
                                             static_cast<int>(response.result_int()), {}});
  if (upgrade_ec) co_return std::unexpected(unreachable(upgrade_ec));
  // The decorator holds the key; replace it now that the upgrade is done.
  ws.set_option(websocket::stream_base::decorator([](websocket::request_type&) {}));
  co_return std::expected<void, ConnectFailure>{};
}

// Owns its arguments, since it is handed to another executor. The stream is declared before the
// guard, so on an early return the guard, which was armed on the stream's socket, is destroyed
// first.
asio::awaitable<ConnectResult> connect_on_strand(Strand strand, ProviderEndpoint endpoint,
                                                 ProviderNetwork network, ConnectRequest request,
                                                 ConnectLimits limits, std::function<bool()> abandon) {
  auto tls = make_tls_context(network);
  if (!tls) co_return std::unexpected(unreachable(tls.error()));
  auto stream = std::make_unique<BeastProviderStream>(strand, std::move(*tls), limits.max_message_bytes);
  // Armed before the resolution and disarmed only after the upgrade.
  common::GiveUp give_up(std::chrono::steady_clock::now() + limits.timeout, std::move(abandon), limits.poll);
  auto guard = SocketGuard::arm(strand, stream->ws(), std::move(give_up));
  auto opened = co_await open(*stream, *guard, endpoint, network, request);
  // The guard's reason outranks the result of open(). A socket dropped on the deadline shows up
  // there as some ordinary I/O error, which would be reported as unreachable rather than timed
  // out. A connect that succeeded after the guard fired is also given up.
  switch (guard->disarm()) {
  case SocketGuard::Reason::deadline:
    co_return std::unexpected(ConnectFailure::of(ConnectFailure::Kind::timed_out));
  case SocketGuard::Reason::cancelled:
    co_return std::unexpected(ConnectFailure::of(ConnectFailure::Kind::abandoned));
  case SocketGuard::Reason::none:
    break;
  }
  if (!opened) co_return std::unexpected(std::move(opened.error()));
  co_return std::unique_ptr<ProviderStream>(std::move(stream));
}

} // namespace

asio::awaitable<ConnectResult> connect_provider(const ProviderEndpoint& endpoint,
                                                const ProviderNetwork& network,
                                                ConnectRequest request, ConnectLimits limits,
                                                std::function<bool()> abandon) {
  // The strand runs one handler at a time even when the executor has several threads, so the
  // stream, the guard and the resolver's task share state without locks. The caller resumes on its
  // own executor.
  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  auto connecting = connect_on_strand(strand, endpoint, network, std::move(request), limits,
                                      std::move(abandon));
  co_return co_await asio::co_spawn(strand, std::move(connecting), asio::use_awaitable);
}

} // namespace realtime
