/*
 * Turns a saved session into compact JSON text and back, holding both directions to the same
 * version and refresh-token check. Decoding fits the text to one fixed record shape, maps the
 * kind's name to its enum value and only then judges the values; encoding judges first and builds
 * the JSON afterwards. Each failure comes back as a fixed text, so neither the stored text nor a
 * parser message reaches the caller.
 */
#include "secret_store/stored_session.hpp"

#include <nlohmann/json.hpp>

#include "common/json_reader.hpp"
#include "secret_store/validators.hpp"

#include <array>
#include <optional>

namespace secret_store {
namespace {

namespace json = common::json;

constexpr std::array<json::Field, 3> session_fields = {{
    {"version"},
    {"kind"},
    {"refresh_token"},
}};
constexpr json::RecordShape session_shape = {
    .name = "StoredSession",
    .fields = session_fields,
    .unknown_keys = json::UnknownKeys::refuse,
    .array_form = true,
    .null_is_absent = false,
};

// Compares against to_string, so each name is spelled in one place. A new kind must also join this
// list, or a session stored with it would encode but not decode.
std::optional<StoredSessionKind> kind_named(std::string_view name) {
  for (const auto kind : {StoredSessionKind::password, StoredSessionKind::o_auth2})
    if (to_string(kind) == name) return kind;
  return std::nullopt;
}

// The structure alone; what the values mean is checked afterwards.
std::optional<StoredSession> parse_session(std::string_view text) {
  const auto value = json::parse(text);
  if (!value) return std::nullopt;
  const auto record = json::read_record(*value, session_shape);
  if (!record) return std::nullopt;
  const auto version = record->required("version", json::read_u8);
  const auto kind_name = record->required("kind", json::read_string);
  auto token = record->required("refresh_token", json::read_string);
  if (!version || !kind_name || !token) return std::nullopt;
  const auto kind = kind_named(*kind_name);
  if (!kind) return std::nullopt;
  return StoredSession{*version, *kind, std::move(*token)};
}

std::expected<void, std::string> check_session(const StoredSession& session) {
  // A well-formed text with version 2 gets as far as this and fails with the version text, while
  // an unknown kind has already failed in parse_session as an invalid session.
  if (session.version != stored_session_version)
    return std::unexpected(std::string(invalid_stored_session_version_text));
  return validate_refresh_token(session.refresh_token);
}

} // namespace

std::string_view to_string(StoredSessionKind kind) {
  switch (kind) {
  case StoredSessionKind::password:
    return "password";
  case StoredSessionKind::o_auth2:
    return "o_auth2";
  }
  // Reached only by a value outside the enumerators, which a cast can produce; without it the
  // function would run off its end.
  return "password";
}

std::expected<StoredSession, std::string> decode_stored_session(std::string_view text) {
  auto session = parse_session(text);
  if (!session) return std::unexpected(std::string(invalid_stored_session_text));
  if (auto checked = check_session(*session); !checked) return std::unexpected(std::move(checked.error()));
  return std::move(*session);
}

std::expected<std::string, std::string> encode_stored_session(const StoredSession& session) {
  if (auto checked = check_session(session); !checked) return std::unexpected(std::move(checked.error()));
  json::Value value = json::Value::object();
  value["version"] = session.version;
  value["kind"] = to_string(session.kind);
  value["refresh_token"] = session.refresh_token;
  try {
    return value.dump();
  } catch (const json::Value::exception&) { // text that is not UTF-8
    return std::unexpected(std::string(stored_session_encode_failed_text));
  }
}

} // namespace secret_store
