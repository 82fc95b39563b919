#include "common/base64.hpp"

#include <sodium.h>

#include <array>
#include <optional>

namespace common::base64 {
namespace {

std::string encode_with(std::span<const std::uint8_t> bytes, int variant) {
  const std::size_t size = sodium_base64_encoded_len(bytes.size(), variant); // counts the NUL
  std::string out(size, '\0');
  sodium_bin2base64(out.data(), size, bytes.data(), bytes.size(), variant);
  out.resize(size - 1);
  return out;
}

enum class Alphabet { standard, url_safe };

constexpr std::uint8_t no_letter = 0xFF;

// The value of each byte in the alphabet, or no_letter. Built here rather than left to a
// library: some library versions take every byte from 0x80 up for the last letter.
constexpr std::array<std::uint8_t, 256> letter_values(Alphabet alphabet) {
  std::array<std::uint8_t, 256> values{};
  for (auto& v : values) v = no_letter;
  std::uint8_t next = 0;
  for (char c = 'A'; c <= 'Z'; ++c) values[static_cast<unsigned char>(c)] = next++;
  for (char c = 'a'; c <= 'z'; ++c) values[static_cast<unsigned char>(c)] = next++;
  for (char c = '0'; c <= '9'; ++c) values[static_cast<unsigned char>(c)] = next++;
  values[alphabet == Alphabet::standard ? '+' : '-'] = next++;
  values[alphabet == Alphabet::standard ? '/' : '_'] = next;
  return values;
}

constexpr auto standard_values = letter_values(Alphabet::standard);
constexpr auto url_safe_values = letter_values(Alphabet::url_safe);

std::expected<Bytes, std::string> refuse() { return std::unexpected(std::string("invalid Base64 text")); }

// Decodes letters only (no padding). A final group of 2 or 3 letters must leave its unused low
// bits zero, so that each byte string has exactly one text.
std::optional<Bytes> decode_letters(std::string_view letters, const std::array<std::uint8_t, 256>& values) {
  if (letters.size() % 4 == 1) return std::nullopt;
  Bytes out;
  out.reserve(letters.size() / 4 * 3 + 2);
  std::uint32_t bits = 0;
  int count = 0;
  for (unsigned char c : letters) {
    const std::uint8_t v = values[c];
    if (v == no_letter) return std::nullopt;
    bits = (bits << 6) | v;
    count += 6;
    if (count >= 8) {
      count -= 8;
      out.push_back(static_cast<std::uint8_t>(bits >> count));
      bits &= (1u << count) - 1;
    }
  }
  if (bits != 0) return std::nullopt; // trailing bits
  return out;
}

} // namespace

std::string encode(std::span<const std::uint8_t> bytes) {
  return encode_with(bytes, sodium_base64_VARIANT_ORIGINAL);
}
std::string encode(std::string_view bytes) {
  return encode(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::expected<Bytes, std::string> decode(std::string_view text) {
  if (text.size() % 4 != 0) return refuse();
  std::size_t padding = 0;
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
  const std::string_view letters = text.substr(0, text.size() - padding);
  // "==" only after two letters of the last group, "=" only after three.
  if (padding > 0 && letters.size() % 4 != 4 - padding) return refuse();
  auto bytes = decode_letters(letters, standard_values);
  if (!bytes) return refuse();
  return std::move(*bytes);
}

std::string encode_url(std::span<const std::uint8_t> bytes) {
  return encode_with(bytes, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
}
std::string encode_url(std::string_view bytes) {
  return encode_url(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::expected<Bytes, std::string> decode_url(std::string_view text) {
  auto bytes = decode_letters(text, url_safe_values);
  if (!bytes) return refuse();
  return std::move(*bytes);
}

} // namespace common::base64
