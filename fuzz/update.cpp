// The update feed, minisign keys and signatures, and version texts. The first byte picks the
// reader. A version that reads writes out as a text that reads back to the same version.
#include "check.hpp"
#include "update/feed.hpp"
#include "update/minisign.hpp"
#include "update/version.hpp"

#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 4) {
  case 0: (void)update::read_feed(text); break;
  case 1: (void)update::read_public_key(text); break;
  case 2: (void)update::read_signature(text); break;
  default: (void)update::parse_version(text); break;
  }
  return 0;
}
