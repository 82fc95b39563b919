// The fake account service on blocking sockets and OpenSSL: each connection has a thread that
// reads one request, answers it (or misbehaves as told) and closes. Stopping shuts every socket
// down, which wakes the blocked reads, and joins the threads.
#include "fake_account/fake_account_service.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <csignal>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <stdexcept>
#include <thread>

#include "common/base64.hpp"
#include "common/url.hpp"

namespace auth::test_support {
namespace {

using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

// The lambda takes unsigned char because std::tolower is undefined for negative values, which a
// plain char holding a non-ASCII byte can have.
std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// The native routes' error shape, with the code nested one level down:
// {"error":{"code":"not_found","message":"..."}}. The OAuth routes use the flat shape of
// oauth_error instead, so the two must not be swapped.
std::string error_body(std::string_view code, std::string_view message) {
  return Json{{"error", {{"code", code}, {"message", message}}}}.dump();
}

// The flat OAuth 2.0 error shape, where "error" is the code itself:
// {"error":"invalid_grant","error_description":"..."}.
std::string oauth_error(std::string_view code, std::string_view description) {
  return Json{{"error", code}, {"error_description", description}}.dump();
}

// A status without a case still gives a well-formed status line: a fault with status 503 is sent
// as "HTTP/1.1 503 Status".
const char* reason(int status) {
  switch (status) {
  case 200: return "OK";
  case 204: return "No Content";
  case 302: return "Found";
  case 400: return "Bad Request";
  case 401: return "Unauthorized";
  case 404: return "Not Found";
  default: return "Status";
  }
}

struct Reply {
  int status = 200;
  std::string body;
};

// Serves for refresh and access tokens alike, keyed by the token string in two separate maps.
// `oauth` keeps the two sign-in kinds apart: a token of one kind is refused on the routes of the
// other. `spent` is set on refresh tokens alone, by renew().
struct SessionRecord {
  std::string username;
  bool oauth = false;
  bool spent = false; // rotated away: a reuse is refused
};

// What an authorization code is bound to at issue. code_exchange() compares `challenge` with the
// hash of the verifier and opens the session for `username`; a used code stays in the map, marked,
// and is refused like an unknown one.
struct CodeRecord {
  std::string challenge;
  std::string username;
  Clock::time_point expires;
  bool used = false;
};

std::string default_methods() {
  return R"({"email_password_allowed":true,"allowed_oauth_providers":["google","github"],)"
         R"("oauth_client_ids":{"google":"google-client"},"country_known":true,"country_code":"DE"})";
}

// The language asked for is echoed into both documents, so a caller can tell that its query
// arrived. One document is required and the other is not, which gives a client both cases to
// handle.
std::string default_legal(std::string_view language) {
  Json docs = Json::array();
  docs.push_back({{"document_slug", "terms"}, {"title", "Terms of Service"}, {"version", "2024-01"},
                  {"language", language}, {"required_for_registration", true}});
  docs.push_back({{"document_slug", "privacy"}, {"title", "Privacy Policy"}, {"version", "2024-02"},
                  {"language", language}, {"required_for_registration", false}});
  return docs.dump();
}

} // namespace

// Hashes the raw bytes of the verifier and encodes the raw digest, not its hex form. `size` comes
// back as 32 for SHA-256, so the rest of the larger buffer is left out.
std::string s256(std::string_view verifier) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(verifier.data(), verifier.size(), digest, &size, EVP_sha256(), nullptr);
  return common::base64::encode_url(std::span<const std::uint8_t>(digest, size));
}

// Without a '?' find gives npos and substr keeps the whole target; "/a?b=1" becomes "/a". Faults
// and routes are both looked up by this value, so a query never affects which one applies.
std::string RecordedRequest::path() const { return target.substr(0, target.find('?')); }

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (lower(key) == lower(name)) return value;
  return std::nullopt;
}

// Counts repeated headers, which header() hides by returning the first match: 0 means absent and 2
// means sent twice.
std::size_t RecordedRequest::count(std::string_view name) const {
  return std::count_if(headers.begin(), headers.end(), [&](const auto& h) { return lower(h.first) == lower(name); });
}

std::vector<std::string> RecordedRequest::header_names() const {
  std::vector<std::string> names;
  for (const auto& header : headers) names.push_back(lower(header.first));
  return names;
}

// The state shared by the acceptor thread, the connection threads and the test's own thread. The
// options, TLS context, listener and port are set before the acceptor starts and then stay
// unchanged until the destructor, so threads read them without a lock; the mutable state below the
// mutex is guarded by it.
struct FakeAccountService::Impl {
  FakeAccountOptions options;
  SSL_CTX* tls = nullptr;
  int listener = -1;
  std::uint16_t port = 0;
  std::thread acceptor;

  mutable std::mutex mutex;
  // One condition variable serves several conditions: stopping, released, the number of recorded
  // requests and the number of closed connections. Waiters with different predicates share it, so
  // a change must use notify_all; notify_one could wake the wrong one.
  mutable std::condition_variable changed;
  bool stopping = false;
  bool released = false;
  // Finished threads stay here until the destructor joins them, so the vector grows by one for
  // each accepted connection.
  std::vector<std::thread> workers;
  // The descriptors that may be shut down from another thread. An entry is removed under the same
  // lock that closes it, so a number found here still belongs to its connection.
  std::set<int> open_sockets;

  std::vector<RecordedRequest> recorded;
  std::size_t connections = 0;
  std::size_t closed = 0;
  std::map<std::string, Fault> faults;
  std::map<std::string, FakeUser> users;
  // Entries are never erased: a rotated token stays with `spent` set and a revoked one is also
  // listed in revoked_list. That is how a reused token can be told from an unknown one.
  std::map<std::string, SessionRecord> refresh_tokens;
  std::map<std::string, SessionRecord> access_tokens;
  // Access tokens to refuse although access_tokens still knows them. Tokens handed out after
  // expire_access_tokens() are not in it and work.
  std::set<std::string> expired_access;
  std::map<std::string, CodeRecord> codes;
  std::map<std::string, std::string> reset_codes; // code -> email
  std::vector<std::string> revoked_list;
  bool rotate = true;
  std::string methods_body = default_methods();
  std::map<std::string, std::string> legal_bodies;
  std::mt19937_64 random{std::random_device{}()};
  // Shared by the tokens, authorization codes and reset codes, so no two of them get the same
  // number.
  std::uint64_t serial = 0;

  explicit Impl(const TestCertificate& certificate, FakeAccountOptions opts) : options(opts) {
    // A client that gave up leaves a closed socket behind; writing to it must not end the process.
    std::signal(SIGPIPE, SIG_IGN);
    tls = SSL_CTX_new(TLS_server_method());
    if (tls == nullptr || SSL_CTX_use_certificate_chain_file(tls, certificate.cert_file().c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(tls, certificate.key_file().c_str(), SSL_FILETYPE_PEM) != 1)
      throw std::runtime_error("the fake account service could not load its certificate");
    // From here the socket is bound to loopback. With port 0 the system picks a free port, which
    // is why getsockname is asked afterwards and `port` is taken from its answer rather than from
    // the options.
    listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int yes = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(options.port);
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 64) != 0)
      throw std::runtime_error("the fake account service could not listen");
    socklen_t length = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    // Last on purpose: the thread uses the listener and the TLS context at once, so both must be
    // ready before it starts.
    acceptor = std::thread([this] { accept_loop(); });
  }

  ~Impl() {
    {
      // The flag is set under the mutex so that a waiter cannot test it, miss the change and then
      // sleep through the notification. Shutting the sockets down ends blocked TLS reads and
      // writes; the descriptors themselves are closed by their own threads.
      std::lock_guard lock(mutex);
      stopping = true;
      for (int fd : open_sockets) ::shutdown(fd, SHUT_RDWR);
    }
    changed.notify_all();
    ::shutdown(listener, SHUT_RDWR);
    // The acceptor has to end before the workers are collected, since it is the one that adds to
    // them. The shutdown of the listener above is what wakes it from accept4.
    acceptor.join();
    ::close(listener);
    // The threads are moved out under the lock but joined without it: serve() takes the mutex when
    // it finishes, so joining with the lock held would deadlock.
    std::vector<std::thread> running;
    {
      std::lock_guard lock(mutex);
      running.swap(workers);
    }
    for (auto& worker : running) worker.join();
    // Freed after the joins, when no connection thread can still create or use an SSL object from
    // it.
    SSL_CTX_free(tls);
  }

  void accept_loop() {
    for (;;) {
      // Blocks without the mutex, so requests go on being served while no client is connecting.
      int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      std::lock_guard lock(mutex);
      // Tested under the same lock as the insertion below. A connection accepted during shutdown
      // is therefore either in open_sockets when the destructor walks it, or closed here;
      // otherwise its thread could block in a read and the destructor would wait for it.
      if (stopping) {
        if (fd >= 0) ::close(fd);
        return;
      }
      if (fd < 0) continue;
      // Counted before the TLS handshake, so a client that refuses the certificate counts as a
      // connection too.
      ++connections;
      open_sockets.insert(fd);
      workers.emplace_back([this, fd] { serve(fd); });
    }
  }

  // Waits until `deadline` or the server stops; true when it stopped.
  bool wait_until(Clock::time_point deadline) {
    // The predicate makes a spurious wake-up, or one meant for another waiter, go back to sleep
    // until the deadline.
    std::unique_lock lock(mutex);
    return changed.wait_until(lock, deadline, [&] { return stopping; });
  }

  void serve(int fd) {
    SSL* ssl = SSL_new(tls);
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) == 1) {
      // Reads the next request after the answer to the last one when keep_alive is on. It ends
      // when the client closes, when the request cannot be read, when handle() returns false or,
      // without keep_alive, after the first answer.
      for (auto request = read_request(ssl); request; request = read_request(ssl)) {
        if (!handle(ssl, std::move(*request)) || !options.keep_alive) break;
      }
      // Sends close_notify, so the client sees an orderly end of the TLS stream. It does not wait
      // for the client's own close_notify.
      SSL_shutdown(ssl);
    }
    SSL_free(ssl);
    {
      // Erasing and closing form one step under the lock. If the descriptor were closed first, the
      // system could give its number to a new connection while close_connections() or the
      // destructor still shut it down under the old entry.
      std::lock_guard lock(mutex);
      open_sockets.erase(fd);
      ::close(fd);
      // Also counts connections whose handshake failed, which matches the way `connections` is
      // counted.
      ++closed;
    }
    changed.notify_all();
  }

  static std::optional<RecordedRequest> read_request(SSL* ssl) {
    std::string data;
    char buffer[16384];
    std::size_t head_end;
    // Collects bytes until the blank line that ends the head, however the client splits them over
    // TLS records. An end of stream, an error or a head beyond about a million bytes gives
    // nullopt, which makes serve() close the connection.
    while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
      int got = SSL_read(ssl, buffer, sizeof buffer);
      if (got <= 0 || data.size() > 1'000'000) return std::nullopt;
      data.append(buffer, got);
    }
    RecordedRequest request;
    std::string_view head(data.data(), head_end);
    auto line_end = head.find("\r\n");
    std::string_view line = head.substr(0, line_end);
    auto first_space = line.find(' ');
    auto second_space = line.find(' ', first_space + 1);
    // One test covers both searches: without a first space, npos + 1 wraps to 0 and the second
    // search finds nothing either. A request line needs method, target and version, so such a
    // request is dropped without being recorded.
    if (first_space == std::string_view::npos || second_space == std::string_view::npos) return std::nullopt;
    request.method = std::string(line.substr(0, first_space));
    request.target = std::string(line.substr(first_space + 1, second_space - first_space - 1));
    std::size_t length = 0;
    // `at` stands on the "\r\n" before a header, hence the + 2. For "GET / HTTP/1.1\r\nHost: a" it
    // starts at 14 and the header at 16; no further line break follows, so `next` is npos, the
    // header runs to the end of the head and the loop ends. Without headers `at` is npos from the
    // start.
    for (std::size_t at = line_end; at != std::string_view::npos && at < head.size();) {
      auto next = head.find("\r\n", at + 2);
      std::string_view header = head.substr(at + 2, next == std::string_view::npos ? std::string_view::npos : next - at - 2);
      auto colon = header.find(':');
      if (colon != std::string_view::npos) {
        std::string name(header.substr(0, colon));
        std::string_view value = header.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
        if (lower(name) == "content-length") length = std::stoul(std::string(value));
        // The name keeps its spelling and repeated headers stay separate entries, so a test can
        // check exactly what was sent. Lines without a colon are skipped.
        request.headers.emplace_back(std::move(name), std::string(value));
      }
      at = next;
    }
    // The first reads may already have brought part or all of the body; the + 4 steps over the
    // blank line. Without a Content-Length `length` stays 0 and the loop below reads nothing more,
    // so a request without a body does not block.
    request.body = data.substr(head_end + 4);
    while (request.body.size() < length) {
      int got = SSL_read(ssl, buffer, sizeof buffer);
      if (got <= 0) return std::nullopt;
      request.body.append(buffer, got);
    }
    return request;
  }

  // SSL_write takes an int, so one call is given at most 1 MiB and the loop goes on from what was
  // written. A failed write ends it silently: a client that gave up is an expected case in these
  // tests.
  static void write_all(SSL* ssl, std::string_view bytes) {
    while (!bytes.empty()) {
      int wrote = SSL_write(ssl, bytes.data(), static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 20)));
      if (wrote <= 0) return;
      bytes.remove_prefix(wrote);
    }
  }

  // `extra` holds complete header lines, each with its own "\r\n"; the final "\r\n" here is the
  // blank line that ends the head. An `extra` without its line end would run into the body.
  std::string head(int status, std::string_view extra) const {
    return "HTTP/1.1 " + std::to_string(status) + " " + reason(status) + "\r\nContent-Type: application/json\r\n" +
           (options.keep_alive ? "" : "Connection: close\r\n") + std::string(extra) + "\r\n";
  }

  void send_reply(SSL* ssl, const Reply& reply) const {
    write_all(ssl, head(reply.status, "Content-Length: " + std::to_string(reply.body.size()) + "\r\n") + reply.body);
  }

  // False: the connection is to be closed.
  bool handle(SSL* ssl, RecordedRequest request) {
    // The fault is copied out so that the mutex can be released: route() locks it again and it is
    // not recursive, and a hanging fault must not block other connections.
    std::optional<Fault> fault;
    {
      std::lock_guard lock(mutex);
      // Recorded before it is answered, also for a request that will hang or be dropped.
      // wait_requests() can therefore return while the client is still waiting for its answer.
      recorded.push_back(request);
      if (auto it = faults.find(request.path()); it != faults.end()) fault = it->second;
    }
    changed.notify_all();
    if (!fault) {
      send_reply(ssl, route(request));
      return true;
    }
    if (fault->kind == Fault::Kind::drop) return false;
    // With keep_alive on, this answer carries no "Connection: close", so the client learns of the
    // close from the stream alone.
    if (fault->kind == Fault::Kind::then_close) {
      send_reply(ssl, route(request));
      return false;
    }
    misbehave(ssl, request, *fault);
    return true;
  }

  // The faults that call route() change the sessions as the real route would, and do so after
  // their wait. The others send canned bytes and leave users, tokens and codes untouched: a
  // refresh token sent to a route with an `answer` fault is not spent.
  void misbehave(SSL* ssl, const RecordedRequest& request, const Fault& fault) {
    switch (fault.kind) {
    case Fault::Kind::answer:
      return send_reply(ssl, {fault.status, fault.body});
    case Fault::Kind::declared_length:
      return write_all(ssl, head(fault.status, "Content-Length: " + std::to_string(fault.length) + "\r\n") + fault.body);
    case Fault::Kind::chunked:
      return send_chunked(ssl, fault.status, fault.length);
    case Fault::Kind::delay:
      if (wait_until(Clock::now() + fault.delay)) return;
      return send_reply(ssl, route(request));
    case Fault::Kind::hang:
      // No deadline, so the thread stays here until the service is destroyed.
      wait_until(Clock::time_point::max());
      return;
    case Fault::Kind::held: {
      std::unique_lock lock(mutex);
      changed.wait(lock, [&] { return stopping || released; });
      if (stopping) return;
      // route() takes the same mutex, so it has to be released first. `released` is not reset, so
      // requests held later pass straight through.
      lock.unlock();
      return send_reply(ssl, route(request));
    }
    case Fault::Kind::redirect:
      return write_all(ssl, head(302, "Location: " + fault.location + "\r\nContent-Length: " +
                                          std::to_string(fault.body.size()) + "\r\n") + fault.body);
    case Fault::Kind::drop:
    case Fault::Kind::then_close:
      return; // handled by the caller
    }
  }

  // The body is sent in pieces of up to 16384 bytes, each after its size in hex. A length of 20000
  // gives "4000" with 16384 bytes and "e20" with 3616, then the closing "0" chunk; a length of 0
  // sends that last chunk alone.
  void send_chunked(SSL* ssl, int status, std::size_t length) const {
    std::string body(length, 'a');
    // Turns the run of 'a' into a valid JSON string of exactly `length` bytes, quotes included: 5
    // gives "aaa" between quotes.
    if (length >= 2) body.front() = body.back() = '"';
    write_all(ssl, head(status, "Transfer-Encoding: chunked\r\n"));
    constexpr std::size_t piece = 16384;
    for (std::size_t at = 0; at < body.size(); at += piece) {
      std::string_view part = std::string_view(body).substr(at, piece);
      char size[32];
      std::snprintf(size, sizeof size, "%zx\r\n", part.size());
      write_all(ssl, std::string(size) + std::string(part) + "\r\n");
    }
    write_all(ssl, "0\r\n\r\n");
  }

  // Needs the mutex held, as it changes `serial` and the random engine. The serial makes the token
  // unique within this service and the random part varies it between runs: the first password
  // sign-in gives "refresh-1-…" and "access-2-…".
  std::string token(std::string_view prefix) {
    return std::string(prefix) + "-" + std::to_string(++serial) + "-" + std::to_string(random() % 1'000'000'000);
  }

  static std::optional<std::string> bearer(const RecordedRequest& request) {
    auto value = request.header("Authorization");
    if (!value || !value->starts_with("Bearer ")) return std::nullopt;
    return value->substr(7);
  }

  // emplace does not overwrite, so the first of several fields with the same name counts. Callers
  // read absent fields with [], which gives an empty string.
  static std::map<std::string, std::string> form(const RecordedRequest& request) {
    std::map<std::string, std::string> fields;
    for (auto& [key, value] : common::form_urldecode(request.body)) fields.emplace(key, value);
    return fields;
  }

  // With exceptions turned off, a body that is not JSON gives a discarded value. It is not an
  // object, so the is_object() test in the callers covers malformed input as well.
  static Json json_of(const RecordedRequest& request) {
    return Json::parse(request.body, nullptr, false);
  }

  // Called with the mutex held.
  std::pair<std::string, std::string> open_session(const std::string& username, bool oauth) {
    // The pair returned is access first, refresh second, although the refresh token is made first.
    // The two are not linked: revoking the refresh token leaves the access token usable.
    std::string refresh = token(oauth ? "oauth-refresh" : "refresh");
    std::string access = token(oauth ? "oauth-access" : "access");
    refresh_tokens[refresh] = {username, oauth, false};
    access_tokens[access] = {username, oauth, false};
    return {access, refresh};
  }

  Reply route(const RecordedRequest& request) {
    // Held for the whole answer, so a check and the change after it, such as spending a refresh
    // token, cannot interleave with another connection. The route methods below rely on this and
    // must not lock the mutex themselves.
    std::lock_guard lock(mutex);
    const std::string path = request.path();
    // Reading routes accept any method other than POST. Paths must match exactly, trailing slash
    // included; anything else, and the control route when it is off, ends in the 404.
    const bool post = request.method == "POST";
    if (post && path == "/api/v1/auth/token/login/") return login(request);
    if (post && path == "/api/v1/auth/token/refresh/") return native_refresh(request);
    if (post && path == "/api/v1/auth/token/logout/") return native_logout(request);
    if (post && path == "/api/v1/auth/oauth2/token/") return oauth_token(request);
    if (post && path == "/api/v1/auth/oauth2/revoke/") return oauth_revoke(request);
    if (!post && path == "/api/v1/auth/me/") return profile(request, false);
    if (!post && path == "/api/v1/auth/oauth2/userinfo/") return profile(request, true);
    if (post && path == "/api/v1/auth/password/reset/request/") return {200, ""};
    if (post && path == "/api/v1/auth/password/reset/confirm/") return reset_confirm(request);
    if (!post && path == "/api/v1/auth/methods/") return {200, methods_body};
    if (!post && path == "/api/v1/legal/registration-documents/") return legal(request);
    if (post && path == "/test/authorize" && options.control_routes) return control_authorize(request);
    return {404, error_body("not_found", "No such route.")};
  }

  Reply login(const RecordedRequest& request) {
    Json body = json_of(request);
    if (!body.is_object() || !body.contains("username") || !body.contains("password"))
      return {400, error_body("invalid_request", "Malformed sign-in.")};
    auto user = users.find(body["username"].get<std::string>());
    // An unknown user and a wrong password get the same answer, so a client cannot tell them
    // apart.
    if (user == users.end() || user->second.password != body["password"].get<std::string>())
      return {400, error_body("invalid_credentials", "Wrong email or password.")};
    auto [access, refresh] = open_session(user->first, false);
    return {200, Json{{"access_token", access}, {"refresh_token", refresh}}.dump()};
  }

  // The session behind a refresh token, or why it cannot be renewed (a native error body).
  std::expected<SessionRecord*, std::string> usable_refresh(const std::string& refresh, bool oauth) {
    // The order of the tests decides the error: a token that is unknown, of the other kind or
    // revoked is "invalid", even if it is also spent; a merely spent one is "reused". The pointer
    // returned stays valid while renew() inserts, because std::map does not move its nodes.
    auto it = refresh_tokens.find(refresh);
    if (it == refresh_tokens.end() || it->second.oauth != oauth ||
        std::find(revoked_list.begin(), revoked_list.end(), refresh) != revoked_list.end())
      return std::unexpected(std::string("refresh_token_invalid"));
    if (it->second.spent) return std::unexpected(std::string("refresh_token_reused"));
    return &it->second;
  }

  // Expects a session that usable_refresh() has accepted. With rotation on, the old token is spent
  // and a new one replaces it; with rotation off, the same refresh token comes back and just the
  // access token is new. Earlier access tokens stay valid in both cases.
  std::pair<std::string, std::string> renew(const std::string& refresh, SessionRecord& session) {
    std::string access = token(session.oauth ? "oauth-access" : "access");
    access_tokens[access] = {session.username, session.oauth, false};
    if (!rotate) return {access, refresh};
    session.spent = true;
    std::string next = token(session.oauth ? "oauth-refresh" : "refresh");
    refresh_tokens[next] = {session.username, session.oauth, false};
    return {access, next};
  }

  Reply native_refresh(const RecordedRequest& request) {
    Json body = json_of(request);
    // On an object, [] adds a missing key as null, so an absent token fails is_string() like one
    // of the wrong type. is_object() has to come first, as [] with a key is not allowed on other
    // JSON types such as arrays.
    if (!body.is_object() || !body["refresh_token"].is_string())
      return {400, error_body("invalid_request", "Malformed refresh.")};
    std::string refresh = body["refresh_token"];
    auto session = usable_refresh(refresh, false);
    if (!session) return {401, error_body(session.error(), "The session has ended.")};
    auto [access, next] = renew(refresh, **session);
    return {200, Json{{"access_token", access}, {"refresh_token", next}}.dump()};
  }

  // A token the service never issued is ignored, so the revoked list holds known refresh tokens
  // only. Revoking one twice lists it twice.
  void revoke(const std::string& refresh) {
    if (refresh_tokens.contains(refresh)) revoked_list.push_back(refresh);
  }

  Reply native_logout(const RecordedRequest& request) {
    Json body = json_of(request);
    // Sign-out answers 200 whatever the body holds, even when there was nothing to revoke.
    if (body.is_object() && body["refresh_token"].is_string()) revoke(body["refresh_token"]);
    return {200, "{}"};
  }

  Reply oauth_token(const RecordedRequest& request) {
    auto fields = form(request);
    // The client is checked before the grant, so an unknown client gets 401 even with a valid code
    // or token.
    if (fields["client_id"] != "kelvara-tolkaro") return {401, oauth_error("invalid_client", "Unknown client.")};
    if (fields["grant_type"] == "authorization_code") return code_exchange(fields);
    if (fields["grant_type"] == "refresh_token") {
      // Compared as one string: the same scopes in another order are refused. This comes before
      // the token lookup, so a refusal here does not spend the token.
      if (fields["scope"] != "openid profile email offline_access")
        return {400, oauth_error("invalid_scope", "Unexpected scope.")};
      auto session = usable_refresh(fields["refresh_token"], true);
      if (!session) return {400, oauth_error("invalid_grant", "The refresh token is no longer valid.")};
      auto [access, next] = renew(fields["refresh_token"], **session);
      return {200, token_answer(access, next)};
    }
    return {400, oauth_error("unsupported_grant_type", "Unsupported grant.")};
  }

  static std::string token_answer(const std::string& access, const std::string& refresh) {
    return Json{{"access_token", access}, {"refresh_token", refresh}, {"token_type", "Bearer"},
                {"scope", "openid profile email offline_access"}, {"expires_in", 3600}, {"id_token", "unused"}}
        .dump();
  }

  Reply code_exchange(std::map<std::string, std::string>& fields) {
    auto it = codes.find(fields["code"]);
    if (it == codes.end() || it->second.used || Clock::now() > it->second.expires)
      return {400, oauth_error("invalid_grant", "The code is unknown, used or expired.")};
    // Marked before the remaining checks, so a wrong redirect URI or verifier uses the code up as
    // well; a second try with the right values gets "invalid_grant".
    it->second.used = true;
    if (fields["redirect_uri"] != "com.kelvara.tolkaro://oauth/callback")
      return {400, oauth_error("invalid_grant", "The redirect URI does not match.")};
    if (s256(fields["code_verifier"]) != it->second.challenge)
      return {400, oauth_error("invalid_grant", "The code verifier does not match the challenge.")};
    auto [access, refresh] = open_session(it->second.username, true);
    return {200, token_answer(access, refresh)};
  }

  Reply oauth_revoke(const RecordedRequest& request) {
    auto fields = form(request);
    // Looks the token up among the refresh tokens. An access token or an unknown one changes
    // nothing, and the answer is still 200.
    revoke(fields["token"]);
    return {200, ""};
  }

  Reply profile(const RecordedRequest& request, bool oauth) {
    auto token = bearer(request);
    // A missing or malformed Authorization header is treated like an unknown token. The end() test
    // in the next line comes first, so *token is read only when there is one.
    auto it = token ? access_tokens.find(*token) : access_tokens.end();
    if (it == access_tokens.end() || it->second.oauth != oauth || expired_access.contains(*token))
      return {401, error_body("not_authenticated", "Authentication credentials were not provided.")};
    const FakeUser& user = users.at(it->second.username);
    if (oauth)
      return {200, Json{{"sub", "user-" + std::to_string(user.id)}, {"preferred_username", user.username},
                        {"email", user.email}}.dump()};
    return {200, Json{{"id", user.id}, {"username", user.username}, {"email", user.email}}.dump()};
  }

  Reply reset_confirm(const RecordedRequest& request) {
    Json body = json_of(request);
    if (!body.is_object() || !body["code"].is_string() || !body["email"].is_string() || !body["password"].is_string())
      return {400, error_body("invalid_request", "Malformed reset.")};
    auto it = reset_codes.find(body["code"]);
    // A code sent with the wrong email is refused but not erased, so it still works with the right
    // one.
    if (it == reset_codes.end() || it->second != body["email"])
      return {400, error_body("invalid_reset_code", "The reset code is invalid.")};
    // From here the code is spent. The new password goes to every user with that email, and open
    // sessions are left as they are.
    reset_codes.erase(it);
    for (auto& [name, user] : users)
      if (user.email == body["email"]) user.password = body["password"];
    return {200, "{}"};
  }

  Reply legal(const RecordedRequest& request) {
    auto query = request.target.find('?');
    std::string language;
    // If the query names the language more than once, the last one wins; without one, `language`
    // stays empty and is looked up and echoed as such.
    for (auto& [key, value] : common::form_urldecode(query == std::string::npos ? "" : request.target.substr(query + 1)))
      if (key == "language") language = value;
    if (auto it = legal_bodies.find(language); it != legal_bodies.end()) return {200, it->second};
    return {200, default_legal(language)};
  }

  Reply control_authorize(const RecordedRequest& request) {
    auto fields = form(request);
    std::string code = token("code");
    // Fills `codes` directly: issue_code() would lock the mutex that route() already holds. Ten
    // minutes is also the default lifetime there.
    codes[code] = {fields["challenge"], fields["username"], Clock::now() + std::chrono::minutes(10)};
    return {200, Json{{"code", code}}.dump()};
  }
};

FakeAccountService::FakeAccountService(const TestCertificate& certificate, FakeAccountOptions options)
    : impl_(std::make_unique<Impl>(certificate, options)) {}
FakeAccountService::~FakeAccountService() = default;

std::uint16_t FakeAccountService::port() const { return impl_->port; }

// A user with the same name is replaced. Sessions refer to users by name, so existing ones show
// the new data from then on.
void FakeAccountService::add_user(FakeUser user) {
  std::lock_guard lock(impl_->mutex);
  std::string name = user.username;
  impl_->users[name] = std::move(user);
}

std::optional<std::string> FakeAccountService::password_of(std::string_view username) const {
  std::lock_guard lock(impl_->mutex);
  auto it = impl_->users.find(std::string(username));
  if (it == impl_->users.end()) return std::nullopt;
  return it->second.password;
}

void FakeAccountService::set_rotation(bool rotate) {
  std::lock_guard lock(impl_->mutex);
  impl_->rotate = rotate;
}

// Marks the access tokens known at this moment; refresh tokens are not touched, so a client can
// recover by refreshing.
void FakeAccountService::expire_access_tokens() {
  std::lock_guard lock(impl_->mutex);
  for (const auto& [access, session] : impl_->access_tokens) impl_->expired_access.insert(access);
}

// Skips the password and does not look the name up. The profile routes fetch the user with
// users.at(), so add_user() has to come before the session is used there.
std::string FakeAccountService::grant_password_session(std::string_view username) {
  std::lock_guard lock(impl_->mutex);
  return impl_->open_session(std::string(username), false).second;
}

std::string FakeAccountService::grant_oauth_session(std::string_view username) {
  std::lock_guard lock(impl_->mutex);
  return impl_->open_session(std::string(username), true).second;
}

std::string FakeAccountService::issue_code(std::string challenge, std::string username,
                                           std::chrono::milliseconds lifetime) {
  std::lock_guard lock(impl_->mutex);
  std::string code = impl_->token("code");
  impl_->codes[code] = {std::move(challenge), std::move(username), Clock::now() + lifetime};
  return code;
}

std::string FakeAccountService::issue_reset_code(std::string email) {
  std::lock_guard lock(impl_->mutex);
  // With `serial` at 0 the first code is "R100000". Tokens raise the same counter, so reset codes
  // need not be consecutive.
  std::string code = "R" + std::to_string(100000 + impl_->serial++);
  impl_->reset_codes[code] = std::move(email);
  return code;
}

// A token that was merely rotated away is not revoked; it is `spent`, which this does not report.
bool FakeAccountService::is_revoked(std::string_view refresh_token) const {
  std::lock_guard lock(impl_->mutex);
  return std::find(impl_->revoked_list.begin(), impl_->revoked_list.end(), refresh_token) != impl_->revoked_list.end();
}

std::vector<std::string> FakeAccountService::revoked() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->revoked_list;
}

// Counts refresh tokens that are neither spent nor revoked, so a rotated session still counts
// once: 1 after a sign-in, 1 after a refresh (old spent, new live) and 0 after the new token is
// revoked.
std::size_t FakeAccountService::live_sessions() const {
  std::lock_guard lock(impl_->mutex);
  std::size_t live = 0;
  for (const auto& [refresh, session] : impl_->refresh_tokens)
    if (!session.spent && std::find(impl_->revoked_list.begin(), impl_->revoked_list.end(), refresh) ==
                              impl_->revoked_list.end())
      ++live;
  return live;
}

// One fault per path, the latest winning, whatever the request method. It is read when a request
// arrives, so a request already being handled keeps the behaviour it started with.
void FakeAccountService::set_fault(std::string path, Fault fault) {
  std::lock_guard lock(impl_->mutex);
  impl_->faults[std::move(path)] = std::move(fault);
}

void FakeAccountService::release_held() {
  {
    // Set under the lock and notified after it, so that a held request cannot miss the change
    // between its test and its sleep.
    std::lock_guard lock(impl_->mutex);
    impl_->released = true;
  }
  impl_->changed.notify_all();
}

void FakeAccountService::clear_faults() {
  std::lock_guard lock(impl_->mutex);
  impl_->faults.clear();
}

void FakeAccountService::set_methods_body(std::string body) {
  std::lock_guard lock(impl_->mutex);
  impl_->methods_body = std::move(body);
}

void FakeAccountService::set_legal_body(std::string language, std::string body) {
  std::lock_guard lock(impl_->mutex);
  impl_->legal_bodies[std::move(language)] = std::move(body);
}

std::vector<RecordedRequest> FakeAccountService::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->recorded;
}

std::size_t FakeAccountService::request_count() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->recorded.size();
}

std::size_t FakeAccountService::connection_count() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->connections;
}

void FakeAccountService::close_connections() {
  // Shuts the reading side alone, unlike the destructor, so the writing side can still carry the
  // close_notify that serve() sends.
  std::lock_guard lock(impl_->mutex);
  // The connection's thread then reads the end of the stream and closes its side.
  for (int fd : impl_->open_sockets) ::shutdown(fd, SHUT_RD);
}

bool FakeAccountService::wait_closed(std::size_t count, std::chrono::milliseconds timeout) const {
  // `closed` counts from the start of the service and clear_requests() does not reset it, so
  // `count` is a total, not the number of closes since the call.
  std::unique_lock lock(impl_->mutex);
  return impl_->changed.wait_for(lock, timeout, [&] { return impl_->closed >= count; });
}

void FakeAccountService::clear_requests() {
  std::lock_guard lock(impl_->mutex);
  impl_->recorded.clear();
}

bool FakeAccountService::wait_requests(std::size_t count, std::chrono::milliseconds timeout) const {
  // Counts the requests recorded since the last clear_requests(). Returns false on a time-out, and
  // at once with true when enough have already arrived.
  std::unique_lock lock(impl_->mutex);
  return impl_->changed.wait_for(lock, timeout, [&] { return impl_->recorded.size() >= count; });
}

UnacceptingListener::UnacceptingListener() {
  // The address keeps port 0, so the system picks a free port, read back below. The socket listens
  // but nothing accepts from it, so connections stay in its queue.
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 0) != 0)
    throw std::runtime_error("the unaccepting listener could not listen");
  socklen_t length = sizeof address;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  // With a backlog of 0 the queue holds one connection; fill it (and one more for slack) so
  // that the next connect waits for a SYN-ACK that never comes.
  for (int i = 0; i < 2; ++i) {
    // Non-blocking, so that connect returns at once even when the queue is already full; a
    // blocking one could hang the constructor.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    // Kept open for the life of the object: these connections are what occupies the queue.
    fillers_.push_back(fd);
  }
  // The connects above return before they are finished; the pause gives the kernel time to queue
  // them before a test tries its own.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

UnacceptingListener::~UnacceptingListener() {
  for (int fd : fillers_) ::close(fd);
  ::close(listener_);
}

} // namespace auth::test_support
