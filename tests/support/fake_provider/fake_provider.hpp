#pragma once
// A local stand-in for the speech provider: a TLS WebSocket server on 127.0.0.1 (random port
// unless told otherwise) on a thread of its own. It records the upgrade request and every client frame, answers the setup
// and stop events as the provider does, plays whatever a test scripts and injects faults.
#include "test_support/certificate.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace realtime::test_support {

using ::test_support::TestCertificate;

struct UpgradeRequest;
struct ClientFrame;

// What a scripted connection sends back for one client frame, after the canned answers.
struct ScriptReply {
  std::vector<std::string> texts;
  bool close = false; // then a Close frame with code 1000
};
// One connection's script, called on the server thread for each of its client frames.
using FrameScript = std::function<ScriptReply(const ClientFrame&)>;

struct FakeProviderOptions {
  std::string address = "127.0.0.1";
  std::uint16_t port = 0; // 0: any free port
  // Any other value answers the upgrade with that HTTP status.
  int upgrade_status = 101;
  // Set: decides each upgrade's status instead (on the server thread).
  std::function<int(const UpgradeRequest&)> upgrade_status_for = nullptr;
  // Set: makes the script of each accepted connection from its upgrade request.
  std::function<FrameScript(const UpgradeRequest&)> script_for = nullptr;
  // False: client frames are not kept for next_client_frame (a long-running fake).
  bool keep_frames = true;
  enum class Stall { none, before_tls, before_http_answer };
  Stall stall = Stall::none;
  // Accept the WebSocket, then drop the TCP connection at once.
  bool drop_after_accept = false;
  bool send_session_created = true;
  bool answer_session_update = true;
  // After "input_audio_buffer.commit": the final input transcript, with this text.
  bool answer_commit = true;
  std::string commit_transcript = "final words";
  enum class OnSessionClose { send_closed, close_connection, ignore };
  OnSessionClose on_session_close = OnSessionClose::send_closed;
  // Above 0: SO_RCVBUF and SO_SNDBUF of the server's sockets, so a peer that stops reading
  // stalls the client's writes quickly.
  int socket_buffer_bytes = 0;
};

struct UpgradeRequest {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers; // in the order received
  std::string raw;                                          // the request head as received

  std::size_t count(std::string_view name) const;
  std::optional<std::string> header(std::string_view name) const;
};

struct ClientFrame {
  bool text = true;
  std::string data;
  std::chrono::steady_clock::time_point at;
};

struct ClientClose {
  std::optional<std::uint16_t> code; // none: a Close frame without a status code
  std::chrono::steady_clock::time_point at; // when it arrived, before it was answered
};

class FakeProvider {
public:
  explicit FakeProvider(const TestCertificate& certificate, FakeProviderOptions options = {});
  ~FakeProvider();
  FakeProvider(const FakeProvider&) = delete;
  FakeProvider& operator=(const FakeProvider&) = delete;

  std::uint16_t port() const { return port_; }

  // These act on the newest connection, in the order called.
  void send_text(std::string text);
  void send_binary(std::string data);
  void send_ping(std::string payload);
  void send_close();       // a Close frame with code 1000
  // Ends the sending side of TCP, with neither a Close frame nor TLS's end, and reads on: the
  // client sees the connection drop, and wait_disconnected returns once it has let go.
  void end_sending();
  void drop_connection();  // an abrupt TCP close, no Close frame
  void reset_connection(); // a TCP reset: the client's next read or write fails at once
  void set_reading(bool reading); // false: stop reading client frames (the client's sends stall)
  // From now on the newest connection sends `frame(0)`, `frame(1)`, ... whenever it has
  // nothing else to send, as fast as the client drains them; empty: the flood stops.
  using FloodFrame = std::function<std::string(std::size_t n)>;
  void flood(FloodFrame frame);
  std::size_t flood_frames_sent() const;

  std::optional<UpgradeRequest> wait_upgrade(std::chrono::milliseconds timeout);
  std::optional<ClientFrame> next_client_frame(std::chrono::milliseconds timeout);
  std::optional<std::string> wait_pong(std::chrono::milliseconds timeout);
  std::optional<ClientClose> wait_client_close(std::chrono::milliseconds timeout);
  // True once the client's side of the newest connection has gone (any way).
  bool wait_disconnected(std::chrono::milliseconds timeout);

  int tcp_accepts() const;
  // The client's port on the newest WebSocket connection (0 before there is one): with it a test
  // finds the client's socket and can see when its sends have filled the connection.
  std::uint16_t client_port() const;
  // True once a set_reading(false) has taken effect: the newest connection's reader has finished
  // the frame it was reading and takes nothing more from the socket until reading is on again.
  bool reading_paused() const;
  std::size_t appends_received() const;

  struct Impl;

private:
  std::unique_ptr<Impl> impl_;
  std::uint16_t port_ = 0;
};

} // namespace realtime::test_support
