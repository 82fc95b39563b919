// The updater's HTTP on libcurl: https only, redirects only to https, the system trust store,
// and no Accept-Encoding, so that the announced length is the package's own. Each request is a
// transfer on the process's transfers thread, which the updater's blocking call waits for; the
// sink is called on the updater's own thread, the transfer paused while it is behind.
#include "update/http_client.hpp"

#include "http/curl_easy.hpp"

namespace update {
namespace {

class CurlHttpClient final : public HttpClient {
public:
  explicit CurlHttpClient(CurlClientOptions options) : options_(std::move(options)) {
    // A library that could not start fails each request at its handle instead.
    (void)http::start();
  }

  std::expected<std::string, std::string> get(const std::string& url, std::chrono::milliseconds timeout,
                                              std::size_t max_bytes) override {
    std::string body;
    const ChunkSink collect = [&](std::span<const std::uint8_t> chunk, std::optional<std::uint64_t>) {
      if (chunk.size() > max_bytes - body.size()) return false;
      body.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
      return true;
    };
    auto done = download(url, timeout, collect);
    if (!done) return std::unexpected(done.error());
    return body;
  }

  std::expected<void, std::string> download(const std::string& url, std::chrono::milliseconds timeout,
                                            const ChunkSink& sink) override {
    auto easy = http::Easy::make(url);
    if (!easy) return std::unexpected("curl_easy_init failed");
    connections_.join(*easy);
    CURL* c = easy->get();
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    easy->follow_redirects(10);
    easy->set_time_outs(std::nullopt, timeout);
    // An average speed under one byte a second for the whole stall time: stalled, whether nothing
    // arrives or a trickle does.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options_.stall_timeout.count()));
    if (options_.setup) options_.setup(c);
    // The body of a status outside 2xx is refused at its first chunk.
    bool refused_status = false;
    const CURLcode result = easy->perform([&](std::string_view data) {
      const long status = easy->status();
      if (status < 200 || status > 299) {
        refused_status = true;
        return false;
      }
      const std::span<const std::uint8_t> chunk(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
      return sink(chunk, easy->announced_length());
    });
    const long status = easy->status();
    if (refused_status || (result == CURLE_OK && (status < 200 || status > 299)))
      return std::unexpected("HTTP status " + std::to_string(status));
    if (result != CURLE_OK) return std::unexpected(curl_easy_strerror(result));
    return {};
  }

private:
  CurlClientOptions options_;
  http::SharedConnections connections_{http::CaFile::system()};
};

} // namespace

std::shared_ptr<HttpClient> make_curl_client(CurlClientOptions options) {
  return std::make_shared<CurlHttpClient>(std::move(options));
}

} // namespace update
