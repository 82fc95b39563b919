#pragma once
// The account client against the fake account service: one test certificate per process, a
// fresh service per rig, and a curl client that reaches it under the account site's own name.
#include <chrono>
#include <memory>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "auth/account_client.hpp"
#include "common/runtime.hpp"
#include "config/endpoint.hpp"
#include "fake_account/fake_account_service.hpp"

namespace auth::test_support {

inline const TestCertificate& account_certificate() {
  static const TestCertificate certificate = TestCertificate::make(std::string(config::ACCOUNT_SITE_HOST));
  return certificate;
}

inline config::AuthConfig default_auth_config() {
  return config::AuthConfig{*common::parse_url(config::DEFAULT_AUTHORIZE_URL),
                            *common::parse_url(std::string(config::DEFAULT_API_BASE_URL) + "/")};
}

// Short time-outs so that the time-out cases take a moment, not the shipped 8 and 20 s.
inline HttpClientSettings test_settings(std::uint16_t port, std::chrono::milliseconds connect = std::chrono::seconds(2),
                                        std::chrono::milliseconds request = std::chrono::seconds(5)) {
  HttpClientSettings settings;
  settings.connect_timeout = connect;
  settings.request_timeout = request;
  settings.connect_to = std::string(config::ACCOUNT_SITE_HOST) + ":443:127.0.0.1:" + std::to_string(port);
  settings.ca_pem = account_certificate().pem();
  return settings;
}

inline std::shared_ptr<HttpClient> test_client(HttpClientSettings settings) {
  return *make_curl_client(std::move(settings));
}

template <class T>
T run_sync(common::Runtime& runtime, common::Awaitable<T> task) {
  return boost::asio::co_spawn(runtime.make_strand(), std::move(task), boost::asio::use_future).get();
}

struct AccountRig {
  explicit AccountRig(FakeAccountOptions options = {}) : service(account_certificate(), options) {}

  common::Runtime runtime{2};
  FakeAccountService service;
  // A request time-out of a second keeps the silent-server cases short.
  AccountClient client{default_auth_config(), test_client(test_settings(service.port(), std::chrono::seconds(1),
                                                                        std::chrono::seconds(1)))};

  template <class T>
  T run(common::Awaitable<T> task) {
    return run_sync(runtime, std::move(task));
  }
};

inline std::string api(std::string_view path) { return "/api/v1/" + std::string(path); }

} // namespace auth::test_support
