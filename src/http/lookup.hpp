#pragma once
// The addresses of a host name, looked up on a thread of their own so that no transfer waits for
// a name server: the transfers' thread only ever sees the answer, handed to libcurl as a resolve
// entry. A lookup that has not answered by its deadline is given up; its thread ends whenever the
// system's resolver does.
#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace http {

// Numeric addresses, IPv6 ones without brackets.
using Addresses = std::vector<std::string>;

// A blocking lookup of `host`: its addresses, or none when the name has none.
using Resolver = std::function<std::optional<Addresses>(const std::string& host)>;

// The system's resolver (getaddrinfo), for stream sockets of any family.
std::optional<Addresses> system_resolver(const std::string& host);

enum class LookupError { no_address, timed_out };

// The addresses of `host` by `resolver` (the system's when empty), waited for until `deadline`.
// A numeric host is its own address and asks no resolver.
std::expected<Addresses, LookupError> look_up(const Resolver& resolver, const std::string& host,
                                              std::chrono::steady_clock::time_point deadline);

} // namespace http
