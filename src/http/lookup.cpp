/*
 * Resolves a host name to numeric address texts without letting a slow name server hold the caller
 * past its deadline. look_up returns a numeric host as it is; otherwise it starts a detached
 * thread that runs the resolver and leaves the outcome in a shared Pending, while the caller waits
 * on its condition variable. Whichever side lets go last frees the Pending.
 */
#include "http/lookup.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <pthread.h>
#include <sys/socket.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace http {
namespace {

bool is_numeric(const std::string& host) {
  // The IPv6 buffer is large enough for either family; only the parse result counts, the bytes are
  // dropped.
  in6_addr address{};
  return ::inet_pton(AF_INET, host.c_str(), &address) == 1 || ::inet_pton(AF_INET6, host.c_str(), &address) == 1;
}

std::optional<std::string> numeric_of(const sockaddr* address, socklen_t length) {
  char text[NI_MAXHOST];
  if (::getnameinfo(address, length, text, sizeof text, nullptr, 0, NI_NUMERICHOST) != 0) return std::nullopt;
  return std::string(text);
}

// What the lookup's thread and its waiter share; the thread may outlive the waiter.
struct Pending {
  std::mutex mutex;
  std::condition_variable answered;
  bool done = false;
  std::optional<Addresses> addresses;
};

void answer(Pending& pending, const Resolver& resolver, const std::string& host) {
  std::optional<Addresses> addresses;
  try {
    addresses = resolver ? resolver(host) : system_resolver(host);
  } catch (...) {
    // An exception leaving the thread would end the process, so a throwing resolver counts as a
    // name without addresses.
    addresses.reset();
  }
  std::lock_guard lock(pending.mutex);
  pending.addresses = std::move(addresses);
  pending.done = true;
  pending.answered.notify_all();
}

} // namespace

std::optional<Addresses> system_resolver(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Without a socket type, getaddrinfo would list each address once per type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0) return std::nullopt;
  Addresses addresses;
  for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
    auto text = numeric_of(entry->ai_addr, entry->ai_addrlen);
    if (text && std::find(addresses.begin(), addresses.end(), *text) == addresses.end())
      addresses.push_back(std::move(*text));
  }
  ::freeaddrinfo(found);
  if (addresses.empty()) return std::nullopt;
  return addresses;
}

std::expected<Addresses, LookupError> look_up(const Resolver& resolver, const std::string& host,
                                              std::chrono::steady_clock::time_point deadline) {
  if (is_numeric(host)) return Addresses{host};
  auto pending = std::make_shared<Pending>();
  try {
    // Copies, not references: after a time-out the caller's resolver and host may be gone while
    // the thread still uses them.
    std::thread thread([pending, resolver, host] { answer(*pending, resolver, host); });
    pthread_setname_np(thread.native_handle(), "kt-lookup");
    thread.detach();
  } catch (const std::system_error&) {
    return std::unexpected(LookupError::no_address);
  }
  std::unique_lock lock(pending->mutex);
  // The predicate catches an answer that came before the wait began, and ignores spurious
  // wake-ups.
  if (!pending->answered.wait_until(lock, deadline, [&] { return pending->done; }))
    return std::unexpected(LookupError::timed_out);
  if (!pending->addresses) return std::unexpected(LookupError::no_address);
  return *pending->addresses;
}

} // namespace http
