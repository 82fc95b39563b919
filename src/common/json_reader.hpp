#pragma once
// Strict JSON for everything that comes from outside: command arguments, account-service
// answers, speech-service events, stored secrets.
//
// `parse` accepts exactly one JSON document with only JSON white space around it, nested at
// most `max_depth` deep. Integers and floats stay apart (`1` is an integer, `1.0` a float).
// Objects keep their members in document order and keep a repeated key as a second member,
// so that readers can refuse duplicates where a record must not have them; `find_member` and
// `to_plain` see the last occurrence, as a plain JSON map would.
//
// Record readers check a value against a field list (object form, or array form in field
// order) and the value readers turn one JSON value into a C++ value. Their failure texts are
// the reader messages of the command argument errors, e.g.
//   invalid type: floating point `1.5`, expected u32
//   unknown field `extra`, expected one of `level`, `message`, ...
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace common::json {

using Value = nlohmann::ordered_json;
template <class T>
using Read = std::expected<T, std::string>;

// Deepest nesting of arrays and objects that `parse` accepts.
inline constexpr std::size_t max_depth = 127;

enum class Duplicates {
  keep,   // a repeated key becomes a second member; readers decide
  refuse, // a repeated key anywhere fails the parse
};

Read<Value> parse(std::string_view text, Duplicates duplicates = Duplicates::keep);

// The member of `object` named `key` (the last one when repeated), or nullptr. Also nullptr
// when `object` is not an object.
const Value* find_member(const Value& object, std::string_view key);

// The same document as a plain nlohmann::json (keys sorted by byte value, a repeated key
// keeps its last value).
nlohmann::json to_plain(const Value& value);

// How a value shows in a reader message: "integer `5`", "string", "map", ... A string's text
// never shows: it may be a secret.
std::string describe(const Value& value);

// --- value readers -------------------------------------------------------------------------

Read<std::string> read_string(const Value& value);
Read<bool> read_bool(const Value& value);
Read<std::uint8_t> read_u8(const Value& value);
Read<std::uint16_t> read_u16(const Value& value);
Read<std::uint32_t> read_u32(const Value& value);
Read<std::uint64_t> read_u64(const Value& value);
Read<std::int64_t> read_i64(const Value& value);
// Any JSON number, converted to the nearest float; beyond the float range it becomes infinite,
// which the callers' range checks then refuse.
Read<float> read_f32(const Value& value);
Read<double> read_f64(const Value& value);

// A unit enumeration: the wire name as a string, or an object whose only member is the wire
// name with the value null. Returns the index of the name in `names`.
Read<std::size_t> read_enum(const Value& value, std::string_view type_name,
                            std::span<const std::string_view> names);

// --- record readers ------------------------------------------------------------------------

struct Field {
  std::string_view key;
  bool required = true;
  // A field with a default (a list that may be left out, say): it may be missing in the object
  // form and at the end of the array form, but a null is handed to its reader like any value.
  bool defaulted = false;
};

enum class UnknownKeys { refuse, ignore };

struct RecordShape {
  std::string_view name;        // the type's name, used in messages ("struct {name}")
  std::span<const Field> fields; // must outlive every Record read with it (use a static array)
  UnknownKeys unknown_keys = UnknownKeys::refuse;
  // Also accept the values by position: an array of fields.size() elements (fewer when the
  // last fields are defaulted). Only records that are documented to arrive that way opt in.
  bool array_form = false;
  bool null_is_absent = true;  // an optional field given null counts as absent
};

// A value checked against a RecordShape: no unknown key (unless ignored), no repeated field,
// every required field present. It points into the value it was read from.
class Record {
public:
  // The field's value, or nullptr when it is absent (or null, where null counts as absent).
  const Value* get(std::string_view key) const;

  // Reads a required field with `read` (a function `const Value&` → `Read<T>`).
  template <class F>
  auto required(std::string_view key, F&& read) const -> std::invoke_result_t<F, const Value&> {
    const Value* value = get(key);
    if (value == nullptr) return std::unexpected(missing_field(key));
    return std::forward<F>(read)(*value);
  }

  // Reads an optional field: nullopt when absent.
  template <class F>
  auto optional(std::string_view key, F&& read) const
      -> Read<std::optional<typename std::invoke_result_t<F, const Value&>::value_type>> {
    using T = typename std::invoke_result_t<F, const Value&>::value_type;
    const Value* value = get(key);
    if (value == nullptr) return std::optional<T>{};
    auto result = std::forward<F>(read)(*value);
    if (!result) return std::unexpected(std::move(result.error()));
    return std::optional<T>{std::move(*result)};
  }

  static std::string missing_field(std::string_view key);

private:
  friend Read<Record> read_record(const Value& value, const RecordShape& shape);
  Record(RecordShape shape, std::vector<const Value*> values)
      : shape_(shape), values_(std::move(values)) {}
  RecordShape shape_;
  std::vector<const Value*> values_; // one per field, in shape order
};

Read<Record> read_record(const Value& value, const RecordShape& shape);

} // namespace common::json
