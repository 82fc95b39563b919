// The fake provider's server side on Boost.Beast. Alone in this file for the same reason as the
// client: the WebSocket and TLS templates are slow to compile.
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
#include <nlohmann/json.hpp>

#include <sstream>
#include <strings.h>

namespace realtime::testing {
namespace {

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
  enum class Kind { text, binary, ping, close, drop };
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
};

std::string json_text(const nlohmann::json& value) { return value.dump(); }

} // namespace

struct FakeProvider::Impl {
  Impl(const TestCertificate& certificate, FakeProviderOptions opts)
      : options(std::move(opts)), tls(ssl::context::tls_server),
        acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    tls.use_certificate_chain_file(certificate.cert_file());
    tls.use_private_key_file(certificate.key_file(), ssl::context::pem);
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
  std::size_t appends = 0;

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

  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto [ec, socket] = co_await acceptor.async_accept(use_tuple);
      if (ec) co_return;
      record([&] { ++accepts; });
      asio::co_spawn(io, serve(std::move(socket)), asio::detached);
    }
  }

  asio::awaitable<void> serve(tcp::socket socket) {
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
    record_upgrade(request);

    if (options.stall == FakeProviderOptions::Stall::before_http_answer) {
      held.push_back(stream);
      co_return;
    }
    if (options.upgrade_status != 101) {
      co_await refuse(*stream, request);
      co_return;
    }

    auto connection = std::make_shared<Connection>(std::move(*stream));
    connection->reading = reading_default;
    auto& ws = connection->ws;
    ws.read_message_max(64 * 1024 * 1024);
    ws.control_callback([this](websocket::frame_type kind, beast::string_view payload) {
      if (kind == websocket::frame_type::pong)
        record([&] { pongs.emplace_back(payload.data(), payload.size()); });
    });
    auto [accept_ec] = co_await ws.async_accept(request, use_tuple);
    if (accept_ec) co_return;
    if (options.drop_after_accept) {
      beast::get_lowest_layer(ws).socket().close();
      co_return;
    }
    if (current) current->gone = true;
    current = connection;
    record([&] { disconnected = false; });
    if (options.send_session_created)
      connection->push({Outgoing::Kind::text,
                        json_text({{"type", "session.created"}, {"session", nlohmann::json::object()}})});
    for (auto& item : early) connection->push(std::move(item));
    early.clear();
    asio::co_spawn(io, write_loop(connection), asio::detached);
    co_await read_loop(connection);
  }

  void record_upgrade(const http::request<http::string_body>& request) {
    UpgradeRequest upgrade;
    upgrade.method = std::string(request.method_string());
    upgrade.target = std::string(request.target());
    for (const auto& field : request)
      upgrade.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    std::ostringstream raw;
    raw << request.base();
    upgrade.raw = raw.str();
    record([&] { upgrades.push_back(std::move(upgrade)); });
  }

  asio::awaitable<void> refuse(TlsStream& stream, const http::request<http::string_body>& request) {
    http::response<http::string_body> response{static_cast<http::status>(options.upgrade_status),
                                               request.version()};
    response.set(http::field::content_type, "application/json");
    response.body() = R"({"error":{"message":"refused by the fake provider"}})";
    response.prepare_payload();
    co_await http::async_write(stream, response, use_tuple);
    co_await stream.async_shutdown(use_tuple);
  }

  asio::awaitable<void> read_loop(std::shared_ptr<Connection> connection) {
    beast::flat_buffer buffer;
    for (;;) {
      while (!connection->reading && !connection->gone) {
        connection->resume.expires_at(std::chrono::steady_clock::time_point::max());
        co_await connection->resume.async_wait(use_tuple);
      }
      buffer.clear();
      auto [ec, size] = co_await connection->ws.async_read(buffer, use_tuple);
      (void)size;
      if (ec) {
        if (ec == websocket::error::closed) {
          auto reason = connection->ws.reason();
          ClientClose close;
          if (reason.code != websocket::close_code::none) close.code = reason.code;
          record([&] { closes.push_back(close); });
        }
        break;
      }
      ClientFrame frame{connection->ws.got_text(), beast::buffers_to_string(buffer.data()),
                        std::chrono::steady_clock::now()};
      answer(*connection, frame);
      record([&] { frames.push_back(std::move(frame)); });
    }
    connection->gone = true;
    connection->wake.cancel();
    record([&] { disconnected = true; });
  }

  // The provider's canned answers to what the client sends.
  void answer(Connection& connection, const ClientFrame& frame) {
    auto event = nlohmann::json::parse(frame.data, nullptr, false);
    if (!event.is_object() || !event.contains("type") || !event["type"].is_string()) return;
    auto type = event["type"].get<std::string>();
    if (type == "input_audio_buffer.append" || type == "session.input_audio_buffer.append") {
      record([&] { ++appends; });
    } else if (type == "session.update" && options.answer_session_update) {
      connection.push({Outgoing::Kind::text,
                       json_text({{"type", "session.updated"}, {"session", nlohmann::json::object()}})});
    } else if (type == "input_audio_buffer.commit" && options.answer_commit) {
      connection.push({Outgoing::Kind::text,
                       json_text({{"type", "conversation.item.input_audio_transcription.completed"},
                                  {"item_id", "item-commit"},
                                  {"transcript", options.commit_transcript}})});
    } else if (type == "session.close") {
      using Mode = FakeProviderOptions::OnSessionClose;
      if (options.on_session_close == Mode::send_closed)
        connection.push({Outgoing::Kind::text, json_text({{"type", "session.closed"}})});
      else if (options.on_session_close == Mode::close_connection)
        connection.push({Outgoing::Kind::close, {}});
    }
  }

  asio::awaitable<void> write_loop(std::shared_ptr<Connection> connection) {
    auto& ws = connection->ws;
    for (;;) {
      while (connection->outgoing.empty()) {
        if (connection->gone) co_return;
        connection->wake.expires_at(std::chrono::steady_clock::time_point::max());
        co_await connection->wake.async_wait(use_tuple);
      }
      auto item = std::move(connection->outgoing.front());
      connection->outgoing.pop_front();
      beast::error_code ec;
      switch (item.kind) {
      case Outgoing::Kind::text:
      case Outgoing::Kind::binary: {
        ws.text(item.kind == Outgoing::Kind::text);
        auto [write_ec, size] = co_await ws.async_write(asio::buffer(item.data), use_tuple);
        (void)size;
        ec = write_ec;
        break;
      }
      case Outgoing::Kind::ping: {
        auto [ping_ec] = co_await ws.async_ping(websocket::ping_data(item.data), use_tuple);
        ec = ping_ec;
        break;
      }
      case Outgoing::Kind::close: {
        auto [close_ec] = co_await ws.async_close(websocket::close_code::normal, use_tuple);
        ec = close_ec;
        break;
      }
      case Outgoing::Kind::drop:
        beast::get_lowest_layer(ws).socket().shutdown(tcp::socket::shutdown_both, ec);
        beast::get_lowest_layer(ws).socket().close(ec);
        co_return;
      }
      if (ec) co_return;
    }
  }
};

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
  asio::co_spawn(impl_->io, impl_->accept_loop(), asio::detached);
  impl_->thread = std::thread([impl = impl_.get()] { impl->io.run(); });
}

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
void FakeProvider::drop_connection() { impl_->post({Outgoing::Kind::drop, {}}); }

void FakeProvider::set_reading(bool reading) {
  asio::post(impl_->io, [impl = impl_.get(), reading] {
    impl->reading_default = reading;
    if (!impl->current) return;
    impl->current->reading = reading;
    impl->current->resume.cancel();
  });
}

std::optional<UpgradeRequest> FakeProvider::wait_upgrade(std::chrono::milliseconds timeout) {
  return impl_->wait_pop<UpgradeRequest>(impl_->upgrades, timeout);
}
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

std::size_t FakeProvider::appends_received() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->appends;
}

} // namespace realtime::testing
