/*
 * Counts the connections a piece of work opens by running pactl before and after it and comparing
 * the highest client numbers.
 */
#include "test_support/sound_server_clients.hpp"

#include <cstdio>
#include <cstdlib>

namespace test_support {
namespace {

std::optional<long> newest_client_index() {
  FILE* pipe = popen("pactl list short clients 2>/dev/null", "r");
  if (pipe == nullptr) return std::nullopt;
  std::optional<long> newest;
  char line[512];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    const long index = std::strtol(line, nullptr, 10);
    if (!newest || index > *newest) newest = index;
  }
  pclose(pipe);
  return newest;
}

} // namespace

std::optional<long> sound_server_connections_made_by(const std::function<void()>& work) {
  const auto before = newest_client_index();
  work();
  const auto after = newest_client_index();
  if (!before || !after) return std::nullopt;
  // With 41 before and 44 after, 44 - 41 - 1 = 2: the second pactl took one number itself.
  return *after - *before - 1;
}

} // namespace test_support
