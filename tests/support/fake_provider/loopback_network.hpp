#pragma once
// Where a test's provider is: "localhost" on the fake's port, reached on 127.0.0.1 without
// asking the system's resolver, trusting only the test certificate.
#include "test_support/certificate.hpp"
#include "realtime/provider_stream.hpp"

namespace realtime::test_support {

using ::test_support::TestCertificate;

inline boost::asio::awaitable<std::expected<std::vector<std::string>, std::string>> resolve_to_loopback(
    std::string, std::uint16_t) {
  co_return std::vector<std::string>{"127.0.0.1"};
}

inline ProviderEndpoint local_endpoint(std::uint16_t port) { return {.host = "localhost", .port = port}; }

inline ProviderNetwork loopback_network(const TestCertificate& trusted) {
  return {.resolve = resolve_to_loopback, .ca_file = trusted.cert_file()};
}

} // namespace realtime::test_support
