#pragma once
// Base64 in the two forms the application speaks: the standard alphabet with padding (audio
// chunks to and from the speech service) and the URL-safe alphabet without padding (PKCE and
// OAuth state values).
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace common::base64 {

using Bytes = std::vector<std::uint8_t>;

std::string encode(std::span<const std::uint8_t> bytes);
std::string encode(std::string_view bytes);
// Strict: standard alphabet, exact padding, no white space, zero trailing bits.
std::expected<Bytes, std::string> decode(std::string_view text);

std::string encode_url(std::span<const std::uint8_t> bytes);
std::string encode_url(std::string_view bytes);
// Strict: URL-safe alphabet, no padding, zero trailing bits.
std::expected<Bytes, std::string> decode_url(std::string_view text);

} // namespace common::base64
