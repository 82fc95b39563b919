#pragma once
// What the updater needs of HTTP: a small document (the feed) and a streamed download (the
// package). The real client is libcurl over https only; tests may add a CA and a host mapping.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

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
  // Streams the body of a successful GET to `sink`; the time-out bounds the whole download.
  virtual std::expected<void, std::string> download(const std::string& url,
                                                    std::chrono::milliseconds timeout,
                                                    const ChunkSink& sink) = 0;
};

// For tests only: the application never sets these.
struct TransportOverrides {
  std::string ca_file;              // trusted instead of the system store
  std::vector<std::string> resolve; // libcurl's "host:port:address" entries
};

std::shared_ptr<HttpClient> make_curl_client(TransportOverrides overrides = {});

} // namespace update
