// Which pages are the application's own: the origin check behind the navigation policy, the
// asset server and the page bridge (only the app's own pages reach native commands), over any
// address a web view may be at. Properties: an address passes only with the app's scheme and
// host (or the development server's scheme, host and port), and the verdict is the same for
// the address as the URL parser writes it out.
#include "app_manifest.hpp"
#include "check.hpp"
#include "common/url.hpp"
#include "webshell/origin.hpp"

#include <string_view>

namespace {

void check_origin(std::string_view uri, std::string_view origin, std::string_view scheme, std::string_view host,
                  std::optional<std::uint16_t> port) {
  const bool same = webshell::same_origin(uri, origin);
  const auto url = common::parse_url(uri);
  if (same) {
    KT_FUZZ_CHECK(url && url->scheme == scheme && url->host == host);
    KT_FUZZ_CHECK(url->port == port || (!url->port && !port));
  }
  if (url) KT_FUZZ_CHECK(webshell::same_origin(url->href(), origin) == same);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view uri(reinterpret_cast<const char*>(data), size);
  check_origin(uri, manifest::kAppOrigin, manifest::kAppScheme, "localhost", std::nullopt);
  check_origin(uri, manifest::kDevServerUrl, "http", "localhost", 1420);
  return 0;
}
