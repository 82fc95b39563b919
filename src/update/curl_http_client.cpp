// The updater's HTTP on libcurl: https only, redirects only to https, the system trust store,
// and no Accept-Encoding, so that the announced length is the package's own.
#include "update/http_client.hpp"

#include <curl/curl.h>

#include <mutex>

namespace update {
namespace {

struct CurlDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
using Easy = std::unique_ptr<CURL, CurlDeleter>;

void init_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Fed each chunk of a response body; refuses a body of a status outside 2xx.
struct BodyReceiver {
  CURL* curl;
  const ChunkSink* sink;
  bool refused_status = false;

  static size_t write(char* data, size_t size, size_t count, void* self_pointer) {
    auto& self = *static_cast<BodyReceiver*>(self_pointer);
    const size_t length = size * count;
    long status = 0;
    curl_easy_getinfo(self.curl, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || status > 299) {
      self.refused_status = true;
      return CURL_WRITEFUNC_ERROR;
    }
    curl_off_t announced = -1;
    curl_easy_getinfo(self.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    std::optional<std::uint64_t> total;
    if (announced >= 0) total = static_cast<std::uint64_t>(announced);
    const std::span<const std::uint8_t> chunk(reinterpret_cast<const std::uint8_t*>(data), length);
    return (*self.sink)(chunk, total) ? length : CURL_WRITEFUNC_ERROR;
  }
};

class CurlHttpClient final : public HttpClient {
public:
  explicit CurlHttpClient(CurlClientOptions options) : options_(std::move(options)) { init_once(); }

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
    Easy curl(curl_easy_init());
    if (!curl) return std::unexpected("curl_easy_init failed");
    BodyReceiver receiver{curl.get(), &sink};
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
    // Under one byte a second for the stall time: nothing is arriving.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options_.stall_timeout.count()));
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &BodyReceiver::write);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &receiver);
    if (options_.setup) options_.setup(c);
    const CURLcode result = curl_easy_perform(c);
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    if (receiver.refused_status || (result == CURLE_OK && (status < 200 || status > 299)))
      return std::unexpected("HTTP status " + std::to_string(status));
    if (result != CURLE_OK) return std::unexpected(curl_easy_strerror(result));
    return {};
  }

private:
  CurlClientOptions options_;
};

} // namespace

std::shared_ptr<HttpClient> make_curl_client(CurlClientOptions options) {
  return std::make_shared<CurlHttpClient>(std::move(options));
}

} // namespace update
