// The fake provider's server: accepting, TLS, the upgrade, and the test's API.
#include "fake_provider/fake_server.hpp"

namespace realtime::test_support {

// Each connection gets its own coroutine, so a stalled handshake does not keep the next client
// waiting. The count rises before TLS, so it includes connections that never reach an upgrade.
asio::awaitable<void> FakeProvider::Impl::accept_loop() {
  for (;;) {
    auto [ec, socket] = co_await acceptor.async_accept(use_tuple);
    if (ec) co_return;
    record([&] { ++accepts; });
    asio::co_spawn(io, serve(std::move(socket)), asio::detached);
  }
}

// Leads one socket from TLS through the upgrade to its two loops. An early return destroys the
// stream and so closes the socket, except where a stall puts it in held.
asio::awaitable<void> FakeProvider::Impl::serve(tcp::socket socket) {
  if (options.stall == FakeProviderOptions::Stall::before_tls) {
    held.push_back(std::make_shared<tcp::socket>(std::move(socket)));
    co_return;
  }
  auto stream = std::make_shared<TlsStream>(beast::tcp_stream(std::move(socket)), tls);
  auto [tls_ec] = co_await stream->async_handshake(ssl::stream_base::server, use_tuple);
  if (tls_ec) co_return;

  beast::flat_buffer buffer;
  http::request<http::string_body> request;
  auto [read_ec, size] = co_await http::async_read(*stream, buffer, request, use_tuple);
  (void)size;
  if (read_ec) co_return;
  auto upgrade = record_upgrade(request);

  if (options.stall == FakeProviderOptions::Stall::before_http_answer) {
    held.push_back(stream);
    co_return;
  }
  // For an accepted upgrade nothing suspends between this call and script_for, so no other
  // connection's callbacks run in between; the connection counter in fake_provider_main.cpp relies
  // on that.
  int status = options.upgrade_status_for ? options.upgrade_status_for(upgrade) : options.upgrade_status;
  if (status != 101) {
    co_await refuse(*stream, request, status);
    co_return;
  }

  auto connection = std::make_shared<Connection>(std::move(*stream));
  connection->reading = reading_default;
  if (options.script_for) connection->script = options.script_for(upgrade);
  auto& ws = connection->ws;
  ws.read_message_max(64 * 1024 * 1024);
  // Called as a Close frame arrives, before the answer goes out: the client's close has not
  // returned yet.
  ws.control_callback([this, at = &connection->close_at](websocket::frame_type kind, beast::string_view payload) {
    // Control frames are handled inside a read, so while the reader is parked no pong is recorded.
    if (kind == websocket::frame_type::pong)
      record([&] { pongs.emplace_back(payload.data(), payload.size()); });
    if (kind == websocket::frame_type::close) *at = std::chrono::steady_clock::now();
  });
  auto [accept_ec] = co_await ws.async_accept(request, use_tuple);
  if (accept_ec) co_return;
  if (options.drop_after_accept) {
    beast::get_lowest_layer(ws).socket().close();
    co_return;
  }
  // The test's calls act on the newest connection; a scripted one goes on with its own
  // conversation beside it.
  if (current && !current->script) current->gone = true;
  current = connection;
  // A set_reading made while the upgrade was under way found no connection yet.
  connection->reading = reading_default;
  beast::error_code no_peer;
  auto peer = beast::get_lowest_layer(ws).socket().remote_endpoint(no_peer);
  // A new connection takes back an earlier disconnect, so that wait_disconnected speaks of this
  // one. The peer lookup fails when the client has already gone, and the port is then 0.
  record([&] {
    disconnected = false;
    client_port = no_peer ? 0 : peer.port();
  });
  if (options.send_session_created) greet(*connection);
  // Queued after the greeting and before the writer starts, so the greeting goes out first.
  // Clearing the list gives the items to this connection alone.
  for (auto& item : early) connection->push(std::move(item));
  early.clear();
  asio::co_spawn(io, write_loop(connection), asio::detached);
  co_await read_loop(connection);
}

// The raw text is written back from the parsed fields, not copied from the socket. Names and
// values are copied into strings because the result outlives the request.
UpgradeRequest FakeProvider::Impl::record_upgrade(const http::request<http::string_body>& request) {
  UpgradeRequest upgrade;
  upgrade.method = std::string(request.method_string());
  upgrade.target = std::string(request.target());
  for (const auto& field : request)
    upgrade.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  std::ostringstream raw;
  raw << request.base();
  upgrade.raw = raw.str();
  record([&] { upgrades.push_back(upgrade); });
  return upgrade;
}

asio::awaitable<void> FakeProvider::Impl::refuse(TlsStream& stream, const http::request<http::string_body>& request,
                                                 int status) {
  http::response<http::string_body> response{static_cast<http::status>(status),
                                             request.version()};
  response.set(http::field::content_type, "application/json");
  response.body() = R"({"error":{"message":"refused by the fake provider"}})";
  response.prepare_payload();
  co_await http::async_write(stream, response, use_tuple);
  // Ends TLS properly, so the client can tell a full answer from a cut one. The result is ignored
  // because the connection ends here either way.
  co_await stream.async_shutdown(use_tuple);
}

// Header names compare without case. The length check is needed because strncasecmp looks only at
// the first name.size() characters: without it "Host" would match a header "Hostname".
std::size_t UpgradeRequest::count(std::string_view name) const {
  std::size_t n = 0;
  for (const auto& [key, value] : headers)
    if (key.size() == name.size() && ::strncasecmp(key.data(), name.data(), name.size()) == 0) ++n;
  return n;
}

std::optional<std::string> UpgradeRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (key.size() == name.size() && ::strncasecmp(key.data(), name.data(), name.size()) == 0)
      return value;
  return std::nullopt;
}

FakeProvider::FakeProvider(const TestCertificate& certificate, FakeProviderOptions options)
    : impl_(std::make_unique<Impl>(certificate, std::move(options))) {
  port_ = impl_->acceptor.local_endpoint().port();
  // Spawned before the thread starts, since run returns at once when it has no work.
  asio::co_spawn(impl_->io, impl_->accept_loop(), asio::detached);
  impl_->thread = std::thread([impl = impl_.get()] { impl->io.run(); });
}

// The join comes before current and held are touched, as the server thread uses them without a
// lock. They are released while io still exists, since their sockets depend on it. Stopping sends
// the client no Close frame.
FakeProvider::~FakeProvider() {
  impl_->io.stop();
  impl_->thread.join();
  impl_->current.reset();
  impl_->held.clear();
}

void FakeProvider::send_text(std::string text) {
  impl_->post({Outgoing::Kind::text, std::move(text)});
}
void FakeProvider::send_binary(std::string data) {
  impl_->post({Outgoing::Kind::binary, std::move(data)});
}
void FakeProvider::send_ping(std::string payload) {
  impl_->post({Outgoing::Kind::ping, std::move(payload)});
}
void FakeProvider::send_close() { impl_->post({Outgoing::Kind::close, {}}); }
void FakeProvider::end_sending() { impl_->post({Outgoing::Kind::end_sending, {}}); }
void FakeProvider::drop_connection() { impl_->post({Outgoing::Kind::drop, {}}); }
void FakeProvider::reset_connection() { impl_->post({Outgoing::Kind::reset, {}}); }

// The reading flag has no lock, so it is changed on the server thread. A read under way is not
// interrupted: after false, the reader parks once that read completes.
void FakeProvider::set_reading(bool reading) {
  asio::post(impl_->io, [impl = impl_.get(), reading] {
    impl->reading_default = reading;
    if (!impl->current) return;
    impl->current->reading = reading;
    impl->current->resume.cancel();
  });
}

// The cancel wakes an idle writer so that it sees the new function; an empty one tests false and
// lets the writer wait again. With no connection yet the call has no effect.
void FakeProvider::flood(FloodFrame frame) {
  asio::post(impl_->io, [impl = impl_.get(), frame = std::move(frame)]() mutable {
    if (!impl->current) return;
    impl->current->flood = std::move(frame);
    impl->current->wake.cancel();
  });
}

std::size_t FakeProvider::flood_frames_sent() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->flood_sent;
}

std::optional<UpgradeRequest> FakeProvider::wait_upgrade(std::chrono::milliseconds timeout) {
  return impl_->wait_pop<UpgradeRequest>(impl_->upgrades, timeout);
}
// With keep_frames off nothing enters the queue, so this finds no frame however long it waits.
std::optional<ClientFrame> FakeProvider::next_client_frame(std::chrono::milliseconds timeout) {
  return impl_->wait_pop<ClientFrame>(impl_->frames, timeout);
}
std::optional<std::string> FakeProvider::wait_pong(std::chrono::milliseconds timeout) {
  return impl_->wait_pop<std::string>(impl_->pongs, timeout);
}
std::optional<ClientClose> FakeProvider::wait_client_close(std::chrono::milliseconds timeout) {
  return impl_->wait_pop<ClientClose>(impl_->closes, timeout);
}

bool FakeProvider::wait_disconnected(std::chrono::milliseconds timeout) {
  std::unique_lock lock(impl_->mutex);
  return impl_->changed.wait_for(lock, timeout, [&] { return impl_->disconnected; });
}

int FakeProvider::tcp_accepts() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->accepts;
}

std::uint16_t FakeProvider::client_port() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->client_port;
}

bool FakeProvider::reading_paused() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->read_parked;
}

// Counts the append events of both session kinds, across connections; frames without a string type
// are left out.
std::size_t FakeProvider::appends_received() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->appends;
}

} // namespace realtime::test_support
