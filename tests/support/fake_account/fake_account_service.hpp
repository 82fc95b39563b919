#pragma once
// A local stand-in for the account service: an HTTP/1.1 server over TLS on 127.0.0.1 (a random
// port unless one is given), one thread per connection, one request per connection unless told to
// keep connections open. It keeps
// users, password and OAuth sessions with refresh-token rotation, single-use expiring codes
// bound to their PKCE challenge, reset codes and a revoked list; it records every request and
// can be told to misbehave on any route.
#include "test_support/certificate.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace auth::test_support {

using ::test_support::TestCertificate;

struct RecordedRequest {
  std::string method;
  std::string target; // as on the request line: path and query
  std::vector<std::pair<std::string, std::string>> headers; // in the order received
  std::string body;

  std::string path() const; // the target without its query
  std::optional<std::string> header(std::string_view name) const; // the first, any case
  std::size_t count(std::string_view name) const;
  // Header names in the order received, lower case.
  std::vector<std::string> header_names() const;
};

// What a route does instead of its normal answer.
struct Fault {
  enum class Kind {
    answer,          // `status` and `body`
    declared_length, // `status`, a Content-Length of `length`, then `body` and a close
    chunked,         // `status`, a chunked body of `length` bytes (a JSON string when >= 2)
    delay,           // the normal answer after `delay`
    hang,            // the request is read and never answered
    held,            // the normal answer once the test calls release_held()
    redirect,        // 302 to `location` with `body`
    drop,            // the request is read and the connection closed without an answer
    then_close,      // the normal answer, then the connection closed, kept alive or not
  };
  Kind kind = Kind::answer;
  int status = 200;
  std::string body;
  std::size_t length = 0;
  std::chrono::milliseconds delay{0};
  std::string location;

  static Fault answer(int status, std::string body) { return make(Kind::answer, status, std::move(body)); }
  static Fault declared(std::size_t length, std::string body, int status = 200) {
    Fault fault = make(Kind::declared_length, status, std::move(body));
    fault.length = length;
    return fault;
  }
  static Fault chunked(std::size_t length, int status = 200) {
    Fault fault = make(Kind::chunked, status, {});
    fault.length = length;
    return fault;
  }
  static Fault delayed(std::chrono::milliseconds by) {
    Fault fault = make(Kind::delay, 200, {});
    fault.delay = by;
    return fault;
  }
  static Fault hang() { return make(Kind::hang, 0, {}); }
  // For a test that looks at what happens while a request is under way: no time window to miss.
  static Fault held() { return make(Kind::held, 200, {}); }
  static Fault drop() { return make(Kind::drop, 0, {}); }
  static Fault then_close() { return make(Kind::then_close, 200, {}); }
  static Fault redirect(std::string location, std::string body) {
    Fault fault = make(Kind::redirect, 302, std::move(body));
    fault.location = std::move(location);
    return fault;
  }

private:
  static Fault make(Kind kind, int status, std::string body) {
    Fault fault;
    fault.kind = kind;
    fault.status = status;
    fault.body = std::move(body);
    return fault;
  }
};

struct FakeUser {
  std::int64_t id = 1;
  std::string username;
  std::string password;
  std::string email;
};

struct FakeAccountOptions {
  std::uint16_t port = 0; // 0: any free port
  // The test-only route POST /test/authorize (form "challenge", "username") answering
  // {"code":…}: how a browser stand-in plays the account site's sign-in.
  bool control_routes = false;
  // Answers request after request on a connection until the client closes it, as a real server
  // does; off, every answer says "Connection: close".
  bool keep_alive = false;
};

class FakeAccountService {
public:
  explicit FakeAccountService(const TestCertificate& certificate, FakeAccountOptions options = {});
  ~FakeAccountService();
  FakeAccountService(const FakeAccountService&) = delete;
  FakeAccountService& operator=(const FakeAccountService&) = delete;

  std::uint16_t port() const;

  void add_user(FakeUser user);
  std::optional<std::string> password_of(std::string_view username) const;
  // On (the default): every refresh hands out a new refresh token and spends the old one.
  void set_rotation(bool rotate);
  // Every access token handed out so far answers 401 from the profile routes.
  void expire_access_tokens();

  // A session as if signed in earlier; returns its refresh token.
  std::string grant_password_session(std::string_view username);
  std::string grant_oauth_session(std::string_view username);
  // The browser side of a sign-in: a code bound to the challenge, used once, expiring.
  std::string issue_code(std::string challenge, std::string username,
                         std::chrono::milliseconds lifetime = std::chrono::minutes(10));
  std::string issue_reset_code(std::string email);

  bool is_revoked(std::string_view refresh_token) const;
  std::vector<std::string> revoked() const;
  std::size_t live_sessions() const;

  // Replaces the route's behaviour (by path, e.g. "/api/v1/auth/me/") until cleared.
  void set_fault(std::string path, Fault fault);
  void clear_faults();
  // Lets every request held by Fault::held(), now and later, have its normal answer.
  void release_held();
  // The bodies of the methods and legal-documents routes (by language).
  void set_methods_body(std::string body);
  void set_legal_body(std::string language, std::string body);

  std::vector<RecordedRequest> requests() const;
  std::size_t request_count() const;
  // TLS connections accepted so far.
  std::size_t connection_count() const;
  // Closes every open connection from the service's end (close_notify, then FIN), as a server's
  // idle time-out does; a request being answered is cut off.
  void close_connections();
  // Waits until at least `count` connections have been closed by either end.
  bool wait_closed(std::size_t count, std::chrono::milliseconds timeout) const;
  void clear_requests();
  // Waits until at least `count` requests have arrived.
  bool wait_requests(std::size_t count, std::chrono::milliseconds timeout) const;

  struct Impl;

private:
  std::unique_ptr<Impl> impl_;
};

// A loopback listener whose backlog is full: a further connect never completes.
class UnacceptingListener {
public:
  UnacceptingListener();
  ~UnacceptingListener();
  UnacceptingListener(const UnacceptingListener&) = delete;
  UnacceptingListener& operator=(const UnacceptingListener&) = delete;
  std::uint16_t port() const { return port_; }

private:
  int listener_ = -1;
  std::vector<int> fillers_;
  std::uint16_t port_ = 0;
};

// The base64url SHA-256 of the verifier: the challenge the service checks it against.
std::string s256(std::string_view verifier);

} // namespace auth::test_support
