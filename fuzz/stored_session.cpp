// What the credential store gives back: the stored session and the provider key. A session
// that reads writes out in its compact form, and that form reads back the same; its refresh
// token passes the store's own check. A key that passes is trimmed visible ASCII and passes
// again as itself.
#include "check.hpp"
#include "secret_store/stored_session.hpp"
#include "secret_store/validators.hpp"

#include <algorithm>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto session = secret_store::decode_stored_session(text);
  if (session) {
    KT_FUZZ_CHECK(secret_store::validate_refresh_token(session->refresh_token).has_value());
    const auto written = secret_store::encode_stored_session(*session);
    KT_FUZZ_CHECK(written);
    const auto again = secret_store::decode_stored_session(*written);
    KT_FUZZ_CHECK(again && *again == *session);
  } else {
    KT_FUZZ_CHECK(!session.error().empty());
  }
  if (const auto key = secret_store::normalize_openai_api_key(text)) {
    KT_FUZZ_CHECK(!key->empty() && key->size() <= secret_store::max_openai_api_key_bytes);
    KT_FUZZ_CHECK(std::ranges::all_of(*key, [](char c) { return c >= 0x21 && c <= 0x7E; }));
    const auto again = secret_store::normalize_openai_api_key(*key);
    KT_FUZZ_CHECK(again && *again == *key);
  }
  return 0;
}
