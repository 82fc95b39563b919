#pragma once
// The HTTP edge of the account side: a request as a coroutine, answered with the status and the
// body read under the response cap.
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "auth/api_error.hpp"
#include "common/runtime.hpp"
#include "http/lookup.hpp"

namespace auth {

struct HttpRequest {
  enum class Method { get, post };
  Method method = Method::get;
  std::string url;                         // absolute https URL
  std::optional<std::string> content_type; // with a body
  std::string body;
  std::optional<std::string> bearer;       // "Authorization: Bearer <token>"
};

struct HttpResponse {
  std::uint16_t status = 0;
  std::string body;
};

class HttpClient {
public:
  virtual ~HttpClient() = default;
  // Any status is a response. No response, or a body that could not be read in full, is
  // 0 "network_error"; a body over MAX_RESPONSE_BYTES, declared or received, is 502.
  virtual common::Awaitable<std::expected<HttpResponse, ApiError>> send(HttpRequest request) = 0;
};

struct HttpClientSettings {
  std::chrono::milliseconds connect_timeout{8000};
  std::chrono::milliseconds request_timeout{20000}; // connect to the last body byte
  // A kept connection idle longer than this is not reused (whole seconds, as libcurl counts).
  std::chrono::seconds max_idle{2};
  // Test code alone fills these: "HOST:443:127.0.0.1:PORT" and a PEM CA trusted instead of the
  // system store.
  std::optional<std::string> connect_to;
  std::optional<std::string> ca_pem;
  // Test code alone: the name lookup in place of the system's (the one `connect_to` names).
  http::Resolver resolver;
};

// The "Kelvara-Tolkaro/<version>" product token of every request.
std::string user_agent();

// Starts parsing the system's CA certificates on the blocking pool, so that the first request
// finds them ready. Only for a process that leaves by std::_Exit, as the application does:
// OpenSSL's exit handlers must not run while the job may still be parsing.
void preload_system_trust();

// libcurl, a fresh easy handle per request over connections the client's requests share, each
// request a transfer on the process's transfers thread: HTTPS only, HTTP/1.1, no redirects, no
// cookies, the system trust store. A request reaches the service
// at most once: a connection that closes before its answer is "network_error", never a second
// copy. The error text is for "Could not initialize the HTTP client: {}".
std::expected<std::shared_ptr<HttpClient>, std::string> make_curl_client(HttpClientSettings settings = {});

} // namespace auth
