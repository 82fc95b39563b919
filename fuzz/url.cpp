// URLs and the form codec: a URL that parses writes out a text that parses to the same URL;
// the form serializer's output reads back as the same pairs.
#include "check.hpp"
#include "common/url.hpp"

#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (const auto url = common::parse_url(text)) {
    const std::string href = url->href();
    const auto again = common::parse_url(href);
    KT_FUZZ_CHECK(again);
    KT_FUZZ_CHECK(again->href() == href);
    KT_FUZZ_CHECK(*again == *url);
    if (url->host) KT_FUZZ_CHECK(url->host->find('\0') == std::string::npos);
    // Relative references against it.
    if (const auto relative = common::parse_url("../a?b#c", &*url)) {
      const auto reparsed = common::parse_url(relative->href());
      KT_FUZZ_CHECK(reparsed && reparsed->href() == relative->href());
    }
  }
  const auto pairs = common::form_urldecode(text);
  KT_FUZZ_CHECK(common::form_urldecode(common::form_urlencode(pairs)) == pairs);
  (void)common::percent_decode(text);
  return 0;
}
