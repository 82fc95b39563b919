#include "common/base64.hpp"

#include <sodium.h>

namespace common::base64 {
namespace {

std::string encode_with(std::span<const std::uint8_t> bytes, int variant) {
  const std::size_t size = sodium_base64_encoded_len(bytes.size(), variant); // counts the NUL
  std::string out(size, '\0');
  sodium_bin2base64(out.data(), size, bytes.data(), bytes.size(), variant);
  out.resize(size - 1);
  return out;
}

std::expected<Bytes, std::string> decode_with(std::string_view text, int variant) {
  Bytes out(text.size() / 4 * 3 + 3);
  std::size_t written = 0;
  const char* end = nullptr;
  const int rc = sodium_base642bin(out.data(), out.size(), text.data(), text.size(),
                                   /*ignore=*/nullptr, &written, &end, variant);
  if (rc != 0 || end != text.data() + text.size()) {
    return std::unexpected(std::string("invalid Base64 text"));
  }
  out.resize(written);
  return out;
}

std::span<const std::uint8_t> as_bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

} // namespace

std::string encode(std::span<const std::uint8_t> bytes) {
  return encode_with(bytes, sodium_base64_VARIANT_ORIGINAL);
}
std::string encode(std::string_view bytes) { return encode(as_bytes(bytes)); }

std::expected<Bytes, std::string> decode(std::string_view text) {
  return decode_with(text, sodium_base64_VARIANT_ORIGINAL);
}

std::string encode_url(std::span<const std::uint8_t> bytes) {
  return encode_with(bytes, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
}
std::string encode_url(std::string_view bytes) { return encode_url(as_bytes(bytes)); }

std::expected<Bytes, std::string> decode_url(std::string_view text) {
  return decode_with(text, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
}

} // namespace common::base64
