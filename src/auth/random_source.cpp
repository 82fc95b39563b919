/*
 * Fills a buffer from getrandom, looping because one call may deliver fewer bytes than asked for.
 */
#include "auth/random_source.hpp"

#include <cerrno>

#include <sys/random.h>

namespace auth {

bool SystemRandom::fill(std::span<std::uint8_t> out) {
  std::size_t filled = 0;
  // An empty span succeeds without a system call.
  while (filled < out.size()) {
    const ssize_t n = getrandom(out.data() + filled, out.size() - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    filled += static_cast<std::size_t>(n);
  }
  return true;
}

} // namespace auth
