// The libcurl client. Every curl failure before or while the body is read is "network_error";
// only the cap, enforced both on the declared length and while streaming, is a 502. Nothing
// here logs: URLs, headers and bodies carry tokens.
#include "auth/http_client.hpp"

#include <curl/curl.h>

#include "auth/error_body.hpp"
#include "common/blocking_pool.hpp"
#include "http/curl_easy.hpp"
#include "manifest/app_manifest.hpp"

namespace auth {
namespace {

using http::StringList;

// One request's handle with what its transfer reads (the body, the header lists) and what it
// fills, kept together for as long as the transfer runs.
struct Exchange {
  Exchange(http::Easy made, HttpRequest sent) : easy(std::move(made)), request(std::move(sent)) {}
  http::Easy easy;
  HttpRequest request;
  StringList headers;
  std::string body;
  bool over_cap = false;
};

class CurlClient final : public HttpClient {
public:
  explicit CurlClient(HttpClientSettings settings)
      : settings_(std::move(settings)), agent_(user_agent()),
        connections_(std::make_shared<http::SharedConnections>(http::CaFile::system(), settings_.max_idle)) {}

  common::Awaitable<std::expected<HttpResponse, ApiError>> send(HttpRequest request) override {
    auto made = http::Easy::make(request.url);
    if (!made) co_return std::unexpected(network_error());
    auto exchange = std::make_shared<Exchange>(std::move(*made), std::move(request));
    // The start-up's requests one after another (documents, methods, refresh, profile) go over one
    // connection; requests at the same time each take one of their own. Joining may read and
    // parse the CA file, so it runs on the blocking pool.
    auto join = [connections = connections_, exchange] { connections->join(exchange->easy); };
    co_await common::run_blocking(std::move(join));
    if (!prepare(*exchange)) co_return std::unexpected(network_error());
    http::BodySink collect = [exchange](std::string_view chunk) {
      if (append_bounded_chunk(exchange->body, chunk)) return true;
      exchange->over_cap = true;
      return false;
    };
    const std::shared_ptr<http::Easy> easy(exchange, &exchange->easy);
    const CURLcode result = co_await http::Easy::perform(easy, std::move(collect));
    if (result == CURLE_FILESIZE_EXCEEDED || (result == CURLE_WRITE_ERROR && exchange->over_cap))
      co_return std::unexpected(invalid_error_response());
    if (result != CURLE_OK) co_return std::unexpected(network_error());
    const long status = easy->status();
    if (status < 100 || status > 599) co_return std::unexpected(network_error());
    co_return HttpResponse{static_cast<std::uint16_t>(status), std::move(exchange->body)};
  }

private:
  bool prepare(Exchange& exchange) const {
    CURL* const curl = exchange.easy.get();
    const HttpRequest& request = exchange.request;
    StringList& headers = exchange.headers;
    bool ok = headers.append("Accept: application/json") && headers.append("Expect:");
    if (request.content_type) ok = ok && headers.append("Content-Type: " + *request.content_type);
    if (request.bearer) ok = ok && headers.append("Authorization: Bearer " + *request.bearer);
    if (!ok) return false;

    curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    exchange.easy.set_time_outs(settings_.connect_timeout, settings_.request_timeout);
    if (settings_.resolver) exchange.easy.set_resolver(settings_.resolver);
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(MAX_RESPONSE_BYTES));
    curl_easy_setopt(curl, CURLOPT_USERAGENT, agent_.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
    if (request.method == HttpRequest::Method::post) {
      curl_easy_setopt(curl, CURLOPT_POST, 1L);
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
      curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
    }
    if (settings_.connect_to && !exchange.easy.connect_to(*settings_.connect_to)) return false;
    if (settings_.ca_pem) {
      curl_blob blob{const_cast<char*>(settings_.ca_pem->data()), settings_.ca_pem->size(), CURL_BLOB_COPY};
      curl_easy_setopt(curl, CURLOPT_CAINFO_BLOB, &blob);
    }
    return true;
  }

  HttpClientSettings settings_;
  std::string agent_;
  std::shared_ptr<http::SharedConnections> connections_;
};

} // namespace

void preload_system_trust() { http::CaBundle::preload(); }

std::string user_agent() { return "Kelvara-Tolkaro/" + std::string(manifest::kVersion); }

std::expected<std::shared_ptr<HttpClient>, std::string> make_curl_client(HttpClientSettings settings) {
  if (auto started = http::start(); !started) return std::unexpected(started.error());
  return std::make_shared<CurlClient>(std::move(settings));
}

} // namespace auth
