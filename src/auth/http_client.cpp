// The libcurl client. Every curl failure before or while the body is read is "network_error";
// only the cap, enforced both on the declared length and while streaming, is a 502. Nothing
// here logs: URLs, headers and bodies carry tokens.
#include "auth/http_client.hpp"

#include <curl/curl.h>

#include <array>
#include <mutex>

#include "auth/error_body.hpp"
#include "common/curl_easy.hpp"
#include "manifest/app_manifest.hpp"

namespace auth {
namespace {

using common::curl::StringList;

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
    auto easy = common::curl::Easy::make(request.url);
    if (!easy) return std::unexpected(network_error());
    if (caches_.get() != nullptr) curl_easy_setopt(easy->get(), CURLOPT_SHARE, caches_.get());
    StringList headers;
    StringList connect_to;
    if (!prepare(easy->get(), headers, connect_to, request)) return std::unexpected(network_error());
    std::string body;
    bool over_cap = false;
    const CURLcode result = easy->perform([&](std::string_view chunk) {
      if (append_bounded_chunk(body, chunk)) return true;
      over_cap = true;
      return false;
    });
    if (result == CURLE_FILESIZE_EXCEEDED || (result == CURLE_WRITE_ERROR && over_cap))
      return std::unexpected(invalid_error_response());
    if (result != CURLE_OK) return std::unexpected(network_error());
    const long status = easy->status();
    if (status < 100 || status > 599) return std::unexpected(network_error());
    return HttpResponse{static_cast<std::uint16_t>(status), std::move(body)};
  }

private:
  bool prepare(CURL* curl, StringList& headers, StringList& connect_to, const HttpRequest& request) const {
    bool ok = headers.append("Accept: application/json") && headers.append("Expect:");
    if (request.content_type) ok = ok && headers.append("Content-Type: " + *request.content_type);
    if (request.bearer) ok = ok && headers.append("Authorization: Bearer " + *request.bearer);
    if (!ok) return false;

    curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings_.connect_timeout.count()));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(settings_.request_timeout.count()));
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(MAX_RESPONSE_BYTES));
    curl_easy_setopt(curl, CURLOPT_USERAGENT, agent_.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
    if (request.method == HttpRequest::Method::post) {
      curl_easy_setopt(curl, CURLOPT_POST, 1L);
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
      curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
    }
    if (settings_.connect_to) {
      if (!connect_to.append(*settings_.connect_to)) return false;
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

void preload_system_trust() { common::curl::CaBundle::preload(); }

std::string user_agent() { return "Kelvara-Tolkaro/" + std::string(manifest::kVersion); }

std::expected<std::shared_ptr<HttpClient>, std::string> make_curl_client(HttpClientSettings settings) {
  if (auto started = common::curl::start(); !started) return std::unexpected(started.error());
  return std::make_shared<CurlClient>(std::move(settings));
}

} // namespace auth
