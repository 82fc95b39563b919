#pragma once
// The route of a test's updater to its loopback server: each request trusts the server's
// certificate instead of the system store and reaches the feed's host at 127.0.0.1. Given to
// the real libcurl client as its handle set-up; the application itself never has one.
#include "update/http_client.hpp"

#include <curl/curl.h>

#include <memory>
#include <string>

#include "http/curl_easy.hpp"

namespace update::test_support {

inline HandleSetup loopback_route(std::string ca_file, std::string resolve /* "host:port:127.0.0.1" */) {
  struct Route {
    std::string ca_file;
    http::StringList resolve;
  };
  auto route = std::make_shared<Route>();
  route->ca_file = std::move(ca_file);
  (void)route->resolve.append(resolve);
  return [route](void* curl) {
    curl_easy_setopt(static_cast<CURL*>(curl), CURLOPT_CAINFO, route->ca_file.c_str());
    curl_easy_setopt(static_cast<CURL*>(curl), CURLOPT_RESOLVE, route->resolve.get());
  };
}

// A client of the loopback route with the given stall time.
inline std::shared_ptr<HttpClient> loopback_client(std::string ca_file, std::string resolve,
                                                   std::chrono::seconds stall_timeout = kStallTimeout) {
  return make_curl_client({stall_timeout, loopback_route(std::move(ca_file), std::move(resolve))});
}

} // namespace update::test_support
