#pragma once
// What the updater needs of HTTP: a small document (the feed) and a streamed download (the
// package). The real client is libcurl over https only.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace update {

// One chunk of the body with the announced length; false stops the download.
using ChunkSink = std::function<bool(std::span<const std::uint8_t> chunk, std::optional<std::uint64_t> total)>;

class HttpClient {
public:
  virtual ~HttpClient() = default;
  // The body of a successful GET, refused beyond `max_bytes`. Errors are the cause, for tests.
  virtual std::expected<std::string, std::string> get(const std::string& url,
                                                      std::chrono::milliseconds timeout,
                                                      std::size_t max_bytes) = 0;
  // Streams the body of a successful GET to `sink`; the time-out bounds the whole download, and
  // a transfer whose average speed stays under one byte a second for the client's whole stall
  // time fails sooner: one that receives nothing, and one that trickles (10 bytes spread over
  // 30 s) alike.
  virtual std::expected<void, std::string> download(const std::string& url,
                                                    std::chrono::milliseconds timeout,
                                                    const ChunkSink& sink) = 0;
};

// A transfer whose average speed stays under one byte a second this long has stalled: it fails
// instead of holding the update card for the whole download bound.
inline constexpr std::chrono::seconds kStallTimeout{30};

// Adds to the settings of each request's libcurl handle (a `CURL*`), after the client's own: a
// caller with a route or trust of its own gives it here.
using HandleSetup = std::function<void(void* curl)>;

struct CurlClientOptions {
  std::chrono::seconds stall_timeout = kStallTimeout;
  HandleSetup setup;
};

std::shared_ptr<HttpClient> make_curl_client(CurlClientOptions options = {});

} // namespace update
