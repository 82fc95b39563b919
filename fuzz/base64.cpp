// Base64, both forms: a text that decodes is the canonical encoding of its bytes (so it
// round-trips and holds only letters of its alphabet), and any bytes encode to a text that
// decodes back to them.
#include "check.hpp"
#include "common/base64.hpp"

#include <string_view>

namespace {

bool only(std::string_view text, std::string_view alphabet) {
  return text.find_first_not_of(alphabet) == std::string_view::npos;
}

constexpr std::string_view letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string standard = std::string(letters) + "+/=";
  const std::string url_safe = std::string(letters) + "-_";

  if (const auto bytes = common::base64::decode(text)) {
    KT_FUZZ_CHECK(only(text, standard));
    KT_FUZZ_CHECK(common::base64::encode(*bytes) == text);
  }
  if (const auto bytes = common::base64::decode_url(text)) {
    KT_FUZZ_CHECK(only(text, url_safe));
    KT_FUZZ_CHECK(common::base64::encode_url(*bytes) == text);
  }
  const auto encoded = common::base64::encode(text);
  const auto back = common::base64::decode(encoded);
  KT_FUZZ_CHECK(back && std::string_view(reinterpret_cast<const char*>(back->data()), back->size()) == text);
  const auto encoded_url = common::base64::encode_url(text);
  const auto back_url = common::base64::decode_url(encoded_url);
  KT_FUZZ_CHECK(back_url && std::string_view(reinterpret_cast<const char*>(back_url->data()), back_url->size()) == text);
  return 0;
}
