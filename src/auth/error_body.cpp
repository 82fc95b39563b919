/*
 * Turns the body of a refused request into an ApiError in two stages. The readers first copy the
 * JSON envelope into wire structs, checking shape and types; failure there means the body is not
 * the service's envelope, and the HTTP status is reported as a plain http_error. The normalising
 * functions then hold the wire data to the limits, and one breach discards the whole body for
 * invalid_error_response. append_bounded_chunk stands apart from this and caps a body while it is
 * still arriving.
 */
#include "auth/error_body.hpp"

#include <cmath>

#include "auth/json_reading.hpp"
#include "auth/text_rules.hpp"

namespace auth {
namespace {

using json::Value;

// The bound for floating-point values; is_safe_number spells the same bound out as integer
// literals, so the two must change together.
constexpr double max_safe = 9007199254740991.0;
constexpr std::size_t max_message_bytes = 2048;
constexpr std::size_t max_fields = 64;
constexpr std::size_t max_params = 32;
constexpr std::size_t max_path_parts = 16;
constexpr std::size_t max_request_id_bytes = 256;
constexpr std::size_t max_key_bytes = 128;
constexpr std::size_t max_string_bytes = 512;

// The names in these tables must match the strings passed to get, required and optional in the
// readers below.
constexpr Field envelope_fields[] = {{"error"}};
constexpr RecordShape envelope_shape{"ApiErrorEnvelope", envelope_fields};

constexpr Field payload_fields[] = {
    {"code"}, {"message"}, {"params", false}, {"fields", true, true}, {"details", false}, {"request_id", false},
};
constexpr RecordShape payload_shape{"ApiErrorPayload", payload_fields};

constexpr Field field_error_fields[] = {{"path", true, true}, {"code"}, {"message", false}, {"params", false}};
constexpr RecordShape field_error_shape{"ApiFieldErrorWire", field_error_fields};

// One field error as the service sends it.
struct ApiFieldErrorWire {
  // Kept as raw JSON because a part may be text or a number; normalize_path_part sorts them out
  // later.
  std::vector<nlohmann::json> path;
  std::string code;
  std::optional<std::string> message;
  std::optional<nlohmann::json> params; // an object
};

// The payload as sent, with no limit applied yet. Its details are checked by parse_api_error but
// never reach the ApiError.
struct ApiErrorPayload {
  std::string code;
  std::string message;
  std::optional<nlohmann::json> params;
  std::vector<ApiFieldErrorWire> fields;
  std::optional<nlohmann::json> details;
  std::optional<std::string> request_id;
};

// Maps and free-form values read as a plain map would: a repeated key keeps its last value.
Read<nlohmann::json> read_object(const Value& value) {
  if (!value.is_object()) return std::unexpected("expected a map");
  return json::to_plain(value);
}

// Accepts every kind of value, so details that are not an object still read here and are refused
// later as a 502, not as an http_error.
Read<nlohmann::json> read_any(const Value& value) { return json::to_plain(value); }

Read<std::vector<nlohmann::json>> read_any_list(const Value& value) {
  if (!value.is_array()) return std::unexpected("expected a sequence");
  std::vector<nlohmann::json> out;
  for (const Value& item : value) out.push_back(json::to_plain(item));
  return out;
}

Read<ApiFieldErrorWire> read_field_error(const Value& value) {
  auto record = json::read_record(value, field_error_shape);
  if (!record) return std::unexpected(record.error());
  ApiFieldErrorWire wire;
  if (const Value* path = record->get("path")) {
    auto parts = read_any_list(*path);
    if (!parts) return std::unexpected(parts.error());
    wire.path = std::move(*parts);
  }
  auto code = record->required("code", json::read_string);
  auto message = record->optional("message", json::read_string);
  auto params = record->optional("params", read_object);
  // One general text is enough for the three reads, since read_envelope drops the reason anyway.
  if (!code || !message || !params) return std::unexpected("unreadable field error");
  wire.code = std::move(*code);
  wire.message = std::move(*message);
  wire.params = std::move(*params);
  return wire;
}

Read<ApiErrorPayload> read_payload(const Value& value) {
  auto record = json::read_record(value, payload_shape);
  if (!record) return std::unexpected(record.error());
  ApiErrorPayload payload;
  auto code = record->required("code", json::read_string);
  auto message = record->required("message", json::read_string);
  auto params = record->optional("params", read_object);
  auto details = record->optional("details", read_any);
  auto request_id = record->optional("request_id", json::read_string);
  if (!code || !message || !params || !details || !request_id) return std::unexpected("unreadable error payload");
  if (const Value* fields = record->get("fields")) {
    if (!fields->is_array()) return std::unexpected("expected a sequence");
    for (const Value& item : *fields) {
      auto field = read_field_error(item);
      // A single unreadable entry makes the whole payload unreadable; no shortened list is passed
      // on.
      if (!field) return std::unexpected(field.error());
      payload.fields.push_back(std::move(*field));
    }
  }
  payload.code = std::move(*code);
  payload.message = std::move(*message);
  payload.params = std::move(*params);
  payload.details = std::move(*details);
  payload.request_id = std::move(*request_id);
  return payload;
}

// Every failure, from broken JSON to a wrongly typed member, becomes nullopt, which
// parse_api_error answers with http_error.
std::optional<ApiErrorPayload> read_envelope(std::string_view body) {
  auto document = json::parse(body);
  if (!document) return std::nullopt;
  auto envelope = json::read_record(*document, envelope_shape);
  if (!envelope) return std::nullopt;
  auto payload = envelope->required("error", read_payload);
  if (!payload) return std::nullopt;
  return std::move(*payload);
}

// Lengths count bytes, not characters. An empty key is refused, whereas valid_string_value lets an
// empty text through.
bool valid_key(std::string_view key) { return !key.empty() && key.size() <= max_key_bytes && is_plain_text(key); }

bool valid_string_value(std::string_view text) { return text.size() <= max_string_bytes && is_plain_text(text); }

bool valid_request_id(const std::string& id) {
  return !id.empty() && id.size() <= max_request_id_bytes && is_plain_text(id);
}

std::optional<ApiParamValue> normalize_param_value(const nlohmann::json& value) {
  if (value.is_null()) return ApiParamValue{nullptr};
  if (value.is_boolean()) return ApiParamValue{value.get<bool>()};
  // Must come before the conversions below: an unsigned value too large for int64 is turned away
  // here instead of wrapping in get<std::int64_t>().
  if (value.is_number() && !is_safe_number(value)) return std::nullopt;
  if (value.is_number_float()) return ApiParamValue{value.get<double>()};
  if (value.is_number()) return ApiParamValue{value.get<std::int64_t>()};
  if (value.is_string() && valid_string_value(value.get_ref<const std::string&>()))
    return ApiParamValue{value.get<std::string>()};
  // Arrays, objects and strings outside the limits end up here; parameters are flat.
  return std::nullopt;
}

std::optional<ApiFieldPathPart> normalize_path_part(const nlohmann::json& part) {
  if (part.is_string() && valid_key(part.get_ref<const std::string&>())) return ApiFieldPathPart{part.get<std::string>()};
  // Only integers count as an index: 3 and -1 pass, while 3.0 is stored as a float and is refused.
  if (part.is_number_integer() && is_safe_number(part)) return ApiFieldPathPart{part.get<std::int64_t>()};
  return std::nullopt;
}

// "params" when present: at most 32 entries that all normalise.
bool take_params(const std::optional<nlohmann::json>& wire, std::optional<ApiParams>& out) {
  if (!wire) return true;
  if (wire->size() > max_params) return false;
  out = normalize_error_params(*wire);
  return out.has_value();
}

std::optional<ApiFieldError> normalize_api_field_error(const ApiFieldErrorWire& wire) {
  if (wire.path.size() > max_path_parts || !valid_error_code(wire.code)) return std::nullopt;
  if (wire.message && !valid_error_text(*wire.message, max_message_bytes)) return std::nullopt;
  ApiFieldError field{{}, wire.code, wire.message, std::nullopt};
  for (const auto& part : wire.path) {
    auto normalized = normalize_path_part(part);
    if (!normalized) return std::nullopt;
    field.path.push_back(std::move(*normalized));
  }
  if (!take_params(wire.params, field.params)) return std::nullopt;
  return field;
}

} // namespace

bool is_safe_number(const nlohmann::json& value) {
  // Unsigned values go first because is_number_integer is true for them as well. Read as int64,
  // 18446744073709551615 would become -1 and pass.
  if (value.is_number_unsigned()) return value.get<std::uint64_t>() <= 9007199254740991ULL;
  if (value.is_number_integer()) {
    const auto v = value.get<std::int64_t>();
    return v >= -9007199254740991LL && v <= 9007199254740991LL;
  }
  if (value.is_number_float()) {
    const double v = value.get<double>();
    return std::isfinite(v) && std::fabs(v) <= max_safe;
  }
  return false;
}

bool valid_bounded_json(const nlohmann::json& value, std::size_t depth, std::size_t& counter) {
  // Counts this value before any check, containers included but keys not, so the 257th value
  // fails. The root has depth 0: in [[[[1]]]] the number sits at depth 4 and passes, while one
  // more pair of brackets puts it at 5 and fails.
  ++counter;
  if (counter > 256 || depth >= 5) return false;
  if (value.is_null() || value.is_boolean()) return true;
  if (value.is_number()) return is_safe_number(value);
  if (value.is_string()) return valid_string_value(value.get_ref<const std::string&>());
  // Only arrays and objects get this far, so size() is the number of items or members.
  if (value.size() > 32) return false;
  if (value.is_array()) {
    for (const auto& item : value)
      if (!valid_bounded_json(item, depth + 1, counter)) return false;
    return true;
  }
  for (const auto& [key, member] : value.items())
    if (!valid_key(key) || !valid_bounded_json(member, depth + 1, counter)) return false;
  return true;
}

std::optional<ApiParams> normalize_error_params(const nlohmann::json& params) {
  if (!params.is_object()) return std::nullopt;
  ApiParams out;
  for (const auto& [key, value] : params.items()) {
    if (!valid_key(key)) return std::nullopt;
    auto normalized = normalize_param_value(value);
    // One bad entry voids the whole map, so a caller never receives a partial set.
    if (!normalized) return std::nullopt;
    out.emplace(key, std::move(*normalized));
  }
  return out;
}

ApiError parse_api_error(std::uint16_t status, std::string_view body) {
  auto payload = read_envelope(body);
  if (!payload) return http_error(status);
  // From here on the body is known to be the envelope, so each breach gives this 502 in place of
  // the HTTP status. A numeric code, for example, has already ended as http_error, while a list of
  // 65 fields ends here.
  const ApiError refused = invalid_error_response();
  if (!valid_error_code(payload->code)) return refused;
  if (!valid_error_text(payload->message, max_message_bytes)) return refused;
  if (payload->fields.size() > max_fields) return refused;
  if (payload->request_id && !valid_request_id(*payload->request_id)) return refused;
  if (payload->details) {
    // Starts at zero for each body, as valid_bounded_json only ever adds to it.
    std::size_t counter = 0;
    if (!payload->details->is_object() || !valid_bounded_json(*payload->details, 0, counter)) return refused;
  }
  // The status is that of the HTTP response; the payload has no say in it.
  ApiError error = ApiError::make(status, payload->code, payload->message);
  if (!take_params(payload->params, error.params)) return refused;
  for (const auto& wire : payload->fields) {
    auto field = normalize_api_field_error(wire);
    if (!field) return refused;
    error.fields.push_back(std::move(*field));
  }
  error.request_id = std::move(payload->request_id);
  return error;
}

std::expected<void, ApiError> append_bounded_chunk(std::string& buffer, std::string_view chunk) {
  // Compares with the room left instead of adding sizes, and the min keeps the unsigned
  // subtraction from wrapping if the buffer is already over the cap. With 262,000 bytes held, 144
  // remain: a chunk of 144 is appended, one of 145 is refused whole.
  if (chunk.size() > MAX_RESPONSE_BYTES - std::min(buffer.size(), MAX_RESPONSE_BYTES))
    return std::unexpected(invalid_error_response());
  buffer.append(chunk);
  return {};
}

} // namespace auth
