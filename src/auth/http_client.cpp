// The libcurl client. Every curl failure before or while the body is read is "network_error";
// only the cap, enforced both on the declared length and while streaming, is a 502. Nothing
// here logs: URLs, headers and bodies carry tokens.
#include "auth/http_client.hpp"

#include <curl/curl.h>

#include <array>
#include <mutex>

#include "auth/error_body.hpp"
#include "manifest/app_manifest.hpp"

namespace auth {
namespace {

struct CurlDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct HeaderListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;
using HeaderList = std::unique_ptr<curl_slist, HeaderListDeleter>;

struct BodySink {
  std::string body;
  bool over_cap = false;
};

// Returning less than offered makes curl stop with CURLE_WRITE_ERROR.
extern "C" size_t write_body(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<BodySink*>(user);
  const size_t bytes = size * count;
  if (!append_bounded_chunk(sink->body, std::string_view(data, bytes))) {
    sink->over_cap = true;
    return 0;
  }
  return bytes;
}

bool append_header(HeaderList& list, const std::string& line) {
  curl_slist* grown = curl_slist_append(list.get(), line.c_str());
  if (grown == nullptr) return false;
  (void)list.release();
  list.reset(grown);
  return true;
}

// The connection, TLS session and DNS caches every request of one client shares, so that requests
// one after another (the start-up's documents, methods, refresh and profile) go over one
// connection; requests at the same time each take a connection of their own. Requests run on
// the blocking pool's threads, so each cache has a lock.
class SharedCaches {
public:
  SharedCaches() : share_(curl_share_init()) {
    if (share_ == nullptr) return;
    curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, lock);
    curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, unlock);
    curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
    for (curl_lock_data data : {CURL_LOCK_DATA_CONNECT, CURL_LOCK_DATA_SSL_SESSION, CURL_LOCK_DATA_DNS})
      curl_share_setopt(share_, CURLSHOPT_SHARE, data);
  }
  ~SharedCaches() { curl_share_cleanup(share_); }
  SharedCaches(const SharedCaches&) = delete;
  SharedCaches& operator=(const SharedCaches&) = delete;

  // Null when the share could not be made: each request then connects on its own.
  CURLSH* get() const { return share_; }

private:
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<SharedCaches*>(self)->locks_.at(data).lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* self) { static_cast<SharedCaches*>(self)->locks_.at(data).unlock(); }

  CURLSH* share_;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks_;
};

class CurlClient final : public HttpClient {
public:
  explicit CurlClient(HttpClientSettings settings) : settings_(std::move(settings)), agent_(user_agent()) {}

  std::expected<HttpResponse, ApiError> send(const HttpRequest& request) override {
    CurlHandle handle(curl_easy_init());
    if (!handle) return std::unexpected(network_error());
    if (caches_.get() != nullptr) curl_easy_setopt(handle.get(), CURLOPT_SHARE, caches_.get());
    HeaderList headers;
    HeaderList connect_to;
    if (!prepare(handle.get(), headers, connect_to, request)) return std::unexpected(network_error());
    BodySink sink;
    curl_easy_setopt(handle.get(), CURLOPT_WRITEFUNCTION, write_body);
    curl_easy_setopt(handle.get(), CURLOPT_WRITEDATA, &sink);

    const CURLcode result = curl_easy_perform(handle.get());
    if (result == CURLE_FILESIZE_EXCEEDED || (result == CURLE_WRITE_ERROR && sink.over_cap))
      return std::unexpected(invalid_error_response());
    if (result != CURLE_OK) return std::unexpected(network_error());
    long status = 0;
    curl_easy_getinfo(handle.get(), CURLINFO_RESPONSE_CODE, &status);
    if (status < 100 || status > 599) return std::unexpected(network_error());
    return HttpResponse{static_cast<std::uint16_t>(status), std::move(sink.body)};
  }

private:
  bool prepare(CURL* curl, HeaderList& headers, HeaderList& connect_to, const HttpRequest& request) const {
    bool ok = append_header(headers, "Accept: application/json") && append_header(headers, "Expect:");
    if (request.content_type) ok = ok && append_header(headers, "Content-Type: " + *request.content_type);
    if (request.bearer) ok = ok && append_header(headers, "Authorization: Bearer " + *request.bearer);
    if (!ok) return false;

    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings_.connect_timeout.count()));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(settings_.request_timeout.count()));
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(MAX_RESPONSE_BYTES));
    curl_easy_setopt(curl, CURLOPT_USERAGENT, agent_.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (request.method == HttpRequest::Method::post) {
      curl_easy_setopt(curl, CURLOPT_POST, 1L);
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
      curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
    }
    if (settings_.connect_to) {
      connect_to.reset(curl_slist_append(nullptr, settings_.connect_to->c_str()));
      if (!connect_to) return false;
      curl_easy_setopt(curl, CURLOPT_CONNECT_TO, connect_to.get());
    }
    if (settings_.ca_pem) {
      curl_blob blob{const_cast<char*>(settings_.ca_pem->data()), settings_.ca_pem->size(), CURL_BLOB_COPY};
      curl_easy_setopt(curl, CURLOPT_CAINFO_BLOB, &blob);
    }
    return true;
  }

  HttpClientSettings settings_;
  std::string agent_;
  SharedCaches caches_;
};

} // namespace

std::string user_agent() { return "Kelvara-Tolkaro/" + std::string(manifest::kVersion); }

std::expected<std::shared_ptr<HttpClient>, std::string> make_curl_client(HttpClientSettings settings) {
  // Once per process; thread-safe in this libcurl, so a late first call is harmless.
  static const CURLcode global = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (global != CURLE_OK) return std::unexpected(std::string(curl_easy_strerror(global)));
  // Proves the library can make a handle before the client is handed out.
  CurlHandle probe(curl_easy_init());
  if (!probe) return std::unexpected(std::string("the HTTP library could not be started"));
  return std::make_shared<CurlClient>(std::move(settings));
}

} // namespace auth
