// The stored session: what reads writes out in its compact form, and that form reads back the same.
#include "check.hpp"
#include "secret_store/stored_session.hpp"

#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto session = secret_store::decode_stored_session(text);
  if (session) {
    const auto written = secret_store::encode_stored_session(*session);
    KT_FUZZ_CHECK(written);
    const auto again = secret_store::decode_stored_session(*written);
    KT_FUZZ_CHECK(again && *again == *session);
  } else {
    KT_FUZZ_CHECK(!session.error().empty());
  }
  return 0;
}
