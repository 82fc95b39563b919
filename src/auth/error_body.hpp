#pragma once
// What the account service says when it refuses: its error bodies, taken over only within
// fixed limits, and the size cap that every response body is held to while it is read.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "auth/api_error.hpp"
#include "common/json_reader.hpp"

namespace auth {

inline constexpr std::size_t MAX_RESPONSE_BYTES = 262'144;

// Always an error: the service's own when the body is its error envelope within every limit,
// 502 "invalid_error_response" when the envelope breaks a limit, else `status` "http_error".
ApiError parse_api_error(std::uint16_t status, std::string_view body);

// Finite, with a magnitude of at most 2^53 - 1.
bool is_safe_number(const nlohmann::json& value);

// Depth below 5, at most 256 values in all (`counter` is shared by the walk), strings of at most
// 512 plain bytes, at most 32 items or members, keys of 1 to 128 plain bytes, safe numbers.
bool valid_bounded_json(const nlohmann::json& value, std::size_t depth, std::size_t& counter);

// Keys of 1 to 128 plain bytes; values null, booleans, safe numbers or plain strings of at most
// 512 bytes. The caller enforces the count of 32.
std::optional<ApiParams> normalize_error_params(const nlohmann::json& params);

// Appends `chunk` unless the body would grow past MAX_RESPONSE_BYTES; then the buffer is left
// as it was and the response is refused.
std::expected<void, ApiError> append_bounded_chunk(std::string& buffer, std::string_view chunk);

} // namespace auth
