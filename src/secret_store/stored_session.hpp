#pragma once
// The saved sign-in session and its stored form: compact JSON,
// {"version":1,"kind":"password"|"o_auth2","refresh_token":"…"}, keys in that order.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace secret_store {

enum class StoredSessionKind {
  password, // password sign-in
  o_auth2,  // browser sign-in
};

struct StoredSession {
  std::uint8_t version = 1; // only 1 is valid
  StoredSessionKind kind = StoredSessionKind::password;
  std::string refresh_token;

  friend bool operator==(const StoredSession&, const StoredSession&) = default;
};

inline constexpr std::uint8_t stored_session_version = 1;

inline constexpr std::string_view invalid_stored_session_text = "Stored session is invalid";
inline constexpr std::string_view invalid_stored_session_version_text = "Stored session version is invalid";
inline constexpr std::string_view stored_session_encode_failed_text = "Could not encode the stored session";

// The wire name of a kind: "password" or "o_auth2".
std::string_view to_string(StoredSessionKind kind);

// Reads a stored text back: the object (keys in any order, each once, no others) or the array of
// the three values in key order, then the version and the refresh token are checked.
std::expected<StoredSession, std::string> decode_stored_session(std::string_view text);

// Checks the version and the refresh token, then writes the compact form.
std::expected<std::string, std::string> encode_stored_session(const StoredSession& session);

} // namespace secret_store
