// The fake provider's connection loops: reading client frames, the canned answers, writing.
#include "fake_provider/fake_server.hpp"

#include <nlohmann/json.hpp>

namespace realtime::test_support {
namespace {

std::string json_text(const nlohmann::json& value) { return value.dump(); }

} // namespace

// Holds its own reference, so the connection outlives a newer one taking its place as current.
// Each frame is answered before the next read starts, and the first read error of any kind ends
// the loop.
asio::awaitable<void> FakeProvider::Impl::read_loop(std::shared_ptr<Connection> connection) {
  beast::flat_buffer buffer;
  for (;;) {
    // A loop, not an if: set_reading cancels the timer for true and false alike, so a wake-up
    // alone does not mean that reading is on again.
    while (!connection->reading && !connection->gone) {
      connection->resume.expires_at(std::chrono::steady_clock::time_point::max());
      record([&] { read_parked = true; });
      co_await connection->resume.async_wait(use_tuple);
      record([&] { read_parked = false; });
    }
    // async_read appends to the buffer, so without this the next frame would start with the bytes
    // of the last one.
    buffer.clear();
    auto [ec, size] = co_await connection->ws.async_read(buffer, use_tuple);
    (void)size;
    if (ec) {
      if (ec == websocket::error::closed) {
        auto reason = connection->ws.reason();
        ClientClose close{.code = std::nullopt, .at = connection->close_at};
        if (reason.code != websocket::close_code::none) close.code = reason.code;
        record([&] { closes.push_back(close); });
      }
      break;
    }
    ClientFrame frame{connection->ws.got_text(), beast::buffers_to_string(buffer.data()),
                      std::chrono::steady_clock::now()};
    answer(*connection, frame);
    if (options.keep_frames) record([&] { frames.push_back(std::move(frame)); });
  }
  // The writer leaves its wait only when it finds gone set or something to send; a cancel without
  // the flag would put it straight back to sleep.
  connection->gone = true;
  connection->wake.cancel();
  record([&] { disconnected = true; });
}

void FakeProvider::Impl::greet(Connection& connection) {
  connection.push({Outgoing::Kind::text,
                   json_text({{"type", "session.created"}, {"session", nlohmann::json::object()}})});
}

// The provider's canned answers to what the client sends.
void FakeProvider::Impl::answer(Connection& connection, const ClientFrame& frame) {
  auto event = nlohmann::json::parse(frame.data, nullptr, false);
  // Bad JSON comes back from parse as a discarded value, not an exception, and fails is_object.
  // This return also keeps such a frame from the script.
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
  if (!connection.script) return;
  // The script's replies follow the canned ones: for a session.close under send_closed, a script
  // giving one text and close queues session.closed, the text, then the Close frame.
  auto reply = connection.script(frame);
  for (auto& text : reply.texts) connection.push({Outgoing::Kind::text, std::move(text)});
  if (reply.close) connection.push({Outgoing::Kind::close, {}});
}

// A WebSocket stream takes only one write at a time, so replies, test calls and flood frames all
// go through outgoing and are sent from here. Faults take their turn there too: a text queued
// before a drop is written first.
asio::awaitable<void> FakeProvider::Impl::write_loop(std::shared_ptr<Connection> connection) {
  auto& ws = connection->ws;
  for (;;) {
    while (connection->outgoing.empty() && !connection->flood) {
      if (connection->gone) co_return;
      connection->wake.expires_at(std::chrono::steady_clock::time_point::max());
      co_await connection->wake.async_wait(use_tuple);
    }
    if (connection->gone) co_return;
    // What the test or the canned answers queued goes before the flood.
    const bool flooding = connection->outgoing.empty();
    // One flood frame is queued at a time, so anything pushed while it is being written goes out
    // right after it.
    if (flooding) connection->push({Outgoing::Kind::text, connection->flood(connection->flooded++)});
    // The item is kept in a local because asio::buffer only points at its data, which must last
    // until the write completes.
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
    case Outgoing::Kind::reset:
      // Closing with a zero linger sends a reset instead of TCP's end.
      beast::get_lowest_layer(ws).socket().set_option(asio::socket_base::linger(true, 0), ec);
      beast::get_lowest_layer(ws).socket().close(ec);
      co_return;
    case Outgoing::Kind::end_sending:
      // TCP's end without TLS's: the read loop goes on until the client lets go.
      beast::get_lowest_layer(ws).socket().shutdown(tcp::socket::shutdown_send, ec);
      co_return;
    }
    if (ec) co_return;
    // Counted once written: with frames 0 to 4 out and frame 5 stuck on a client that does not
    // read, the count stays at 5.
    if (flooding) record([&] { ++flood_sent; });
  }
}

} // namespace realtime::test_support
