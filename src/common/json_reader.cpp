/*
 * Turns JSON text into a Value tree and checks such trees against expected shapes, reporting each
 * failure as text. parse screens the raw bytes, then lets the library's SAX parser drive
 * StrictBuilder, which assembles the tree with a stack of open containers. read_record matches the
 * members or elements of a value to the fields of a RecordShape and yields a Record of pointers
 * into that value, so the value must stay alive and unchanged while the Record is used. The value
 * readers then convert single fields.
 */
#include "common/json_reader.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <unordered_set>

namespace common::json {
namespace {

// Builds the document from nlohmann's SAX events. Unlike nlohmann's own DOM builder it keeps a
// repeated key as a second member (or refuses it) and bounds the nesting depth.
class StrictBuilder {
public:
  using number_integer_t = Value::number_integer_t;
  using number_unsigned_t = Value::number_unsigned_t;
  using number_float_t = Value::number_float_t;
  using string_t = Value::string_t;
  using binary_t = Value::binary_t;
  using Members = std::vector<std::pair<const std::string, Value>>;

  explicit StrictBuilder(Duplicates duplicates) : duplicates_(duplicates) {}

  // A callback's result tells the parser whether to go on. put has a place for every value, so
  // scalars let the parse continue.
  bool null() { return put(Value(nullptr)) != nullptr; }
  bool boolean(bool v) { return put(Value(v)) != nullptr; }
  bool number_integer(number_integer_t v) { return put(Value(v)) != nullptr; }
  bool number_unsigned(number_unsigned_t v) { return put(Value(v)) != nullptr; }
  bool number_float(number_float_t v, const string_t&) { return put(Value(v)) != nullptr; }
  bool string(string_t& v) { return put(Value(std::move(v))) != nullptr; }
  bool binary(binary_t&) { return fail("binary values are not JSON"); }

  bool start_object(std::size_t) { return open(Value::object()); }
  bool start_array(std::size_t) { return open(Value::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  // Appends the member with a null placeholder and keeps its address in member_, where put stores
  // the value that follows. With Duplicates::keep, {"a":1,"a":2} ends up as two members named a.
  bool key(string_t& k) {
    Open& top = open_.back();
    // The set belongs to the innermost open object, so the same name in a nested or sibling object
    // is no duplicate. insert copies k, which leaves it intact for the move below.
    if (duplicates_ == Duplicates::refuse && !top.keys.insert(k).second) {
      return fail("duplicate key `" + k + "`");
    }
    // The ordered object is a vector of members; appending to it directly keeps repeats.
    auto& members = static_cast<Members&>(*top.container->get_ptr<Value::object_t*>());
    members.emplace_back(std::move(k), nullptr);
    // A later emplace_back may relocate the members, but the same call then sets member_ afresh.
    member_ = &members.back().second;
    return true;
  }

  // The parser calls this on malformed input; an error recorded earlier is kept.
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& e) {
    if (error_.empty()) error_ = parse_error_text(position, e);
    return false;
  }

  Value take() { return std::move(root_); }
  const std::string& error() const { return error_; }

private:
  // One container still being filled. The pointer does not own it: it leads into the tree under
  // root_.
  struct Open {
    Value* container;
    std::unordered_set<std::string> keys; // only filled when refusing duplicates
  };

  // The library's texts quote the input ("...; last read: '<token>'", "number overflow parsing
  // '<number>'"), and the input may be a password or a token: only the position and the kind
  // of error are kept.
  static std::string parse_error_text(std::size_t position, const nlohmann::detail::exception& e) {
    if (e.id == 406) {
      return "parse error at byte " + std::to_string(position) + ": number beyond the floating-point range";
    }
    std::string_view what = e.what();
    // "[json.exception.parse_error.101] parse error at line 1, column 3: syntax error ..."
    if (!what.empty() && what.front() == '[') {
      // The + 2 skips the bracket and the space that find matched.
      const auto end = what.find("] ");
      if (end != std::string_view::npos) what.remove_prefix(end + 2);
    }
    const auto quoted = what.find("; last read: ");
    if (quoted != std::string_view::npos) what = what.substr(0, quoted);
    // A text of another form might quote the input in a way the cuts above do not catch, so it is
    // replaced by the bare position.
    if (!what.starts_with("parse error")) return "parse error at byte " + std::to_string(position);
    return std::string(what);
  }

  // Returns false in every case, so a callback can return its result directly and stop the parse.
  bool fail(std::string message) {
    if (error_.empty()) error_ = std::move(message);
    return false;
  }

  // Places a finished scalar or a new empty container: as the root when nothing is open, at the
  // end of an open array, or in the slot of the latest key. The returned address is what open puts
  // on the stack.
  Value* put(Value v) {
    if (open_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    Value* top = open_.back().container;
    if (top->is_array()) {
      auto& elements = *top->get_ptr<Value::array_t*>();
      elements.push_back(std::move(v));
      return &elements.back();
    }
    *member_ = std::move(v);
    return member_;
  }

  bool open(Value container) {
    // Checked before the container is placed. With max_depth at 127, the 127th nested container
    // finds 126 entries and opens; the 128th finds 127 and is refused.
    if (open_.size() >= max_depth) return fail("recursion limit exceeded");
    // A parent never grows while a child is open, so this pointer stays valid until close().
    Value* placed = put(std::move(container));
    open_.push_back(Open{placed, {}});
    return true;
  }

  // The parser matches the brackets itself, so an end event has an entry here to pop.
  bool close() {
    open_.pop_back();
    return true;
  }

  Duplicates duplicates_;
  Value root_;
  std::vector<Open> open_;
  // Set by key and read by put only while an object is innermost, where a key comes before each
  // value.
  Value* member_ = nullptr;
  std::string error_;
};

std::string ticked(std::string_view key) { return "`" + std::string(key) + "`"; }

// For a value of the wrong kind; invalid_value is for the right kind with content that cannot be
// accepted.
std::string invalid_type(const Value& value, std::string_view expected) {
  return "invalid type: " + describe(value) + ", expected " + std::string(expected);
}

std::string invalid_value(const Value& value, std::string_view expected) {
  return "invalid value: " + describe(value) + ", expected " + std::string(expected);
}

// "expected `a`", "expected `a` or `b`", "expected one of `a`, `b`, `c`".
template <class Names>
std::string expected_names(const Names& names, std::size_t count, std::string_view none) {
  // An empty list has no names to offer, so the caller's own phrase stands in for the whole text.
  if (count == 0) return std::string(none);
  std::string out = count == 1 ? "expected " : count == 2 ? "expected " : "expected one of ";
  std::size_t i = 0;
  for (const auto& name : names) {
    if (i > 0) out += count == 2 ? " or " : ", ";
    out += ticked(name);
    ++i;
  }
  return out;
}

template <class Int>
Read<Int> read_integer(const Value& value, std::string_view type) {
  // This test comes first because is_number_integer is true for unsigned values too. For u8, 300
  // is above 255 and gives "invalid value: integer `300`, expected u8".
  if (value.is_number_unsigned()) {
    const auto v = value.get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(std::numeric_limits<Int>::max())) {
      return std::unexpected(invalid_value(value, type));
    }
    return static_cast<Int>(v);
  }
  // The parser stores negative numbers as signed. For u8, -1 is below the minimum 0 and is
  // refused.
  if (value.is_number_integer()) {
    const auto v = value.get<std::int64_t>();
    // The upper bound is compared as unsigned because the maximum of std::uint64_t does not fit
    // std::int64_t. The v > 0 test keeps a negative number from turning into a huge one in that
    // cast.
    if (v < static_cast<std::int64_t>(std::numeric_limits<Int>::min()) ||
        (v > 0 && static_cast<std::uint64_t>(v) >
                      static_cast<std::uint64_t>(std::numeric_limits<Int>::max()))) {
      return std::unexpected(invalid_value(value, type));
    }
    return static_cast<Int>(v);
  }
  // Floats end here even when whole: `1.0` is refused rather than converted to 1.
  return std::unexpected(invalid_type(value, type));
}

std::vector<std::string_view> field_keys(const RecordShape& shape) {
  std::vector<std::string_view> keys;
  for (const Field& f : shape.fields) keys.push_back(f.key);
  return keys;
}

std::optional<std::size_t> field_index(const RecordShape& shape, std::string_view key) {
  for (std::size_t i = 0; i < shape.fields.size(); ++i) {
    if (shape.fields[i].key == key) return i;
  }
  return std::nullopt;
}

// Yields one slot per field in shape order, whatever the order of the members; Record::get relies
// on this. A nullptr slot means absent.
Read<std::vector<const Value*>> read_object_form(const Value& object, const RecordShape& shape) {
  std::vector<const Value*> values(shape.fields.size(), nullptr);
  std::vector<bool> seen(shape.fields.size(), false);
  for (const auto& [key, member] : object.items()) {
    const auto index = field_index(shape, key);
    if (!index) {
      if (shape.unknown_keys == UnknownKeys::ignore) continue;
      return std::unexpected("unknown field " + ticked(key) + ", " +
                             expected_names(field_keys(shape), shape.fields.size(),
                                            "there are no fields"));
    }
    // seen is separate from values because an optional field given null leaves its slot at nullptr
    // yet has occurred, and a second occurrence must still be refused.
    if (seen[*index]) return std::unexpected("duplicate field " + ticked(key));
    seen[*index] = true;
    const Field& field = shape.fields[*index];
    // A null for a required or defaulted field is passed on, so its reader decides: read_u32
    // answers "invalid type: null, expected u32".
    const bool absent = member.is_null() && !field.required && !field.defaulted && shape.null_is_absent;
    values[*index] = absent ? nullptr : &member;
  }
  for (std::size_t i = 0; i < shape.fields.size(); ++i) {
    if (shape.fields[i].required && !shape.fields[i].defaulted && !seen[i]) {
      return std::unexpected(Record::missing_field(shape.fields[i].key));
    }
  }
  return values;
}

Read<std::vector<const Value*>> read_array_form(const Value& array, const RecordShape& shape) {
  const std::size_t n = shape.fields.size();
  std::size_t least = n; // defaulted fields at the end may be left out
  while (least > 0 && shape.fields[least - 1].defaulted) --least;
  // With three fields of which only the last is defaulted, least is 2, so lengths 2 and 3 pass. An
  // optional field without a default still needs its place in the array, if only as null.
  if (array.size() < least) {
    return std::unexpected("invalid length " + std::to_string(array.size()) + ", expected struct " +
                           std::string(shape.name) + " with " + std::to_string(n) +
                           (n == 1 ? " element" : " elements"));
  }
  if (array.size() > n) {
    return std::unexpected("invalid length " + std::to_string(array.size()) +
                           ", expected fewer elements in array");
  }
  // Fields beyond the end of a shorter array keep nullptr and so count as absent.
  std::vector<const Value*> values(n, nullptr);
  for (std::size_t i = 0; i < array.size(); ++i) {
    const Value& element = array[i];
    const bool absent = element.is_null() && !shape.fields[i].required && !shape.fields[i].defaulted;
    values[i] = absent ? nullptr : &element;
  }
  return values;
}

} // namespace

Read<Value> parse(std::string_view text, Duplicates duplicates) {
  // The library's lexer would skip a byte order mark silently, so it is refused before parsing.
  if (text.starts_with("\xEF\xBB\xBF")) {
    return std::unexpected(std::string("parse error: a byte order mark is not JSON"));
  }
  // nlohmann's lexer takes a NUL byte for the end of input; JSON never holds a raw one.
  if (text.find('\0') != std::string_view::npos) {
    return std::unexpected(std::string("parse error: a NUL byte is not JSON"));
  }
  StrictBuilder builder(duplicates);
  // The strict flag makes further content after the document an error instead of leaving it
  // unread.
  const bool ok = Value::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json,
                                   /*strict=*/true);
  if (!ok) {
    const std::string& error = builder.error();
    return std::unexpected(error.empty() ? std::string("parse error") : error);
  }
  return builder.take();
}

// Walks on after a match so that the last repeated member wins. The result points into `object`.
const Value* find_member(const Value& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const Value* found = nullptr;
  for (const auto& [name, member] : object.items()) {
    if (name == key) found = &member;
  }
  return found;
}

// Assigning through out[key] lets a later repeat overwrite an earlier one: {"b":1,"a":2,"b":3}
// becomes {"a":2,"b":3}. The recursion goes as deep as the value is nested, which parse limits to
// max_depth.
nlohmann::json to_plain(const Value& value) {
  switch (value.type()) {
  case Value::value_t::object: {
    nlohmann::json out = nlohmann::json::object();
    for (const auto& [key, member] : value.items()) out[key] = to_plain(member);
    return out;
  }
  case Value::value_t::array: {
    nlohmann::json out = nlohmann::json::array();
    for (const Value& element : value) out.push_back(to_plain(element));
    return out;
  }
  case Value::value_t::string: return value.get<std::string>();
  case Value::value_t::boolean: return value.get<bool>();
  case Value::value_t::number_integer: return value.get<std::int64_t>();
  case Value::value_t::number_unsigned: return value.get<std::uint64_t>();
  case Value::value_t::number_float: return value.get<double>();
  // Covers null, and the kinds that JSON text cannot produce.
  default: return nullptr;
  }
}

std::string describe(const Value& value) {
  switch (value.type()) {
  case Value::value_t::null: return "null";
  case Value::value_t::boolean: return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
  case Value::value_t::number_integer:
  case Value::value_t::number_unsigned: return "integer `" + value.dump() + "`";
  case Value::value_t::number_float: return "floating point `" + value.dump() + "`";
  case Value::value_t::string: return "string"; // its text may be a secret
  case Value::value_t::array: return "sequence";
  case Value::value_t::object: return "map";
  default: return "value";
  }
}

Read<std::string> read_string(const Value& value) {
  if (!value.is_string()) return std::unexpected(invalid_type(value, "a string"));
  return value.get<std::string>();
}

Read<bool> read_bool(const Value& value) {
  if (!value.is_boolean()) return std::unexpected(invalid_type(value, "a boolean"));
  return value.get<bool>();
}

// The text argument only names the type in messages; the accepted range comes from the template
// argument.
Read<std::uint8_t> read_u8(const Value& value) { return read_integer<std::uint8_t>(value, "u8"); }
Read<std::uint16_t> read_u16(const Value& value) { return read_integer<std::uint16_t>(value, "u16"); }
Read<std::uint32_t> read_u32(const Value& value) { return read_integer<std::uint32_t>(value, "u32"); }
Read<std::uint64_t> read_u64(const Value& value) { return read_integer<std::uint64_t>(value, "u64"); }
Read<std::int64_t> read_i64(const Value& value) { return read_integer<std::int64_t>(value, "i64"); }

Read<float> read_f32(const Value& value) {
  if (!value.is_number()) return std::unexpected(invalid_type(value, "f32"));
  return static_cast<float>(value.get<double>());
}

Read<double> read_f64(const Value& value) {
  // Integers are accepted as well, so `1` reads as 1.0; beyond 2^53 they may be rounded.
  if (!value.is_number()) return std::unexpected(invalid_type(value, "f64"));
  return value.get<double>();
}

Read<std::size_t> read_enum(const Value& value, std::string_view type_name,
                            std::span<const std::string_view> names) {
  const Value* name = &value;
  if (value.is_object()) {
    // Repeated keys count separately in size(), so an object that gives the same name twice is
    // refused here too.
    if (value.size() != 1) {
      return std::unexpected(invalid_value(value, "map with a single key"));
    }
    const auto member = value.begin();
    const std::string& key = member.key();
    const Value& unit = member.value();
    if (!unit.is_null()) return std::unexpected(invalid_type(unit, "unit variant"));
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i] == key) return i;
    }
    return std::unexpected("unknown variant " + ticked(key) + ", " +
                           expected_names(names, names.size(), "there are no variants"));
  }
  if (!name->is_string()) {
    return std::unexpected(invalid_type(value, "enum " + std::string(type_name)));
  }
  // Names match byte for byte, so case matters. The index returned is a position in `names`, which
  // callers must map back in the same order.
  const auto& text = name->get_ref<const std::string&>();
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == text) return i;
  }
  // A string value, unlike a key, is not repeated: it may be a secret typed in the wrong place.
  return std::unexpected("unknown variant, " + expected_names(names, names.size(), "there are no variants"));
}

const Value* Record::get(std::string_view key) const {
  for (std::size_t i = 0; i < shape_.fields.size(); ++i) {
    if (shape_.fields[i].key == key) return values_[i];
  }
  // A key that the shape does not list looks the same as an absent field, so a misspelt key in a
  // caller shows up only as a missing value.
  return nullptr;
}

std::string Record::missing_field(std::string_view key) { return "missing field " + ticked(key); }

Read<Record> read_record(const Value& value, const RecordShape& shape) {
  Read<std::vector<const Value*>> values;
  if (value.is_object()) {
    values = read_object_form(value, shape);
  } else if (value.is_array() && shape.array_form) {
    values = read_array_form(value, shape);
  } else {
    // An array also ends here unless the shape opts in through array_form; the message then says
    // "invalid type: sequence".
    return std::unexpected(invalid_type(value, "struct " + std::string(shape.name)));
  }
  if (!values) return std::unexpected(std::move(values.error()));
  // The Record copies the shape, but the name and field list in that copy still refer to the
  // caller's storage.
  return Record(shape, std::move(*values));
}

} // namespace common::json
