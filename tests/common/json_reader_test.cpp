/*
 * Pins down JSON reading in three layers: text parsed into a value, a value read as a number,
 * text, flag or enum, and a value matched against a constexpr table of fields to give a record.
 * Inputs are written as JSON text and go through `parse` first, so a change in parsing shows up in
 * the later layers too. Errors are compared word for word in nearly all of these tests, which
 * makes the wording part of the contract.
 */
#include "common/json_reader.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace {
using namespace common::json;

// The depth is the number of opening brackets: `nested(3)` is `[[[]]]`.
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Only success or failure is compared here, so a row says nothing about which error a refused text
// gives.
TEST(JsonParse, AcceptsOneDocumentWithWhiteSpaceAround) {
  struct Row { std::string text; bool ok; };
  // The last row passes its length of 3 explicitly. Built from the literal alone, the string would
  // end at the NUL and become plain `{}`, which is accepted.
  const std::vector<Row> rows = {
      {"{}", true},
      {" \t\r\n{\"a\":1} \n", true},
      {"null", true},
      {"\"x\"", true},
      {"", false},
      {"   ", false},
      {"{} {}", false},           // two documents
      {"{}x", false},
      {"\xEF\xBB\xBF{}", false},  // byte order mark
      {"{\"a\":1,}", false},      // trailing comma
      {"/*c*/{}", false},         // comments
      {"{'a':1}", false},
      {"\"\\ud800\"", false},     // lone surrogate escape
      {"\"\xFF\"", false},        // invalid UTF-8 inside a string
      {"NaN", false},
      {"01", false},
      {"\xC2\xA0{}", false},      // only JSON white space is allowed around
      {std::string("{}\0", 3), false},
  };
  for (const Row& r : rows) EXPECT_EQ(parse(r.text).has_value(), r.ok) << r.text;
}

// The boundary follows `max_depth`: that many nested arrays parse, one more does not.
TEST(JsonParse, DepthLimitIs127) {
  EXPECT_TRUE(parse(nested(max_depth)));
  auto too_deep = parse(nested(max_depth + 1));
  ASSERT_FALSE(too_deep);
  EXPECT_EQ(too_deep.error(), "recursion limit exceeded");
  // Far beyond the limit and never closed: the parser has to return an error instead of using up
  // the stack.
  EXPECT_FALSE(parse(std::string(100000, '[')));
  // Objects count towards the same limit. The text is well formed, with as many closing braces as
  // opening ones, so its depth is the only reason to refuse it.
  std::string objects;
  for (std::size_t i = 0; i < max_depth + 1; ++i) objects += "{\"a\":";
  objects += "1" + std::string(max_depth + 1, '}');
  EXPECT_FALSE(parse(objects));
}

// How a number is written decides its kind, and the readers depend on that: `1.0` and `1e2` stay
// floating point although they are whole. 18446744073709551615 is 2^64 - 1, the largest unsigned
// value; one more no longer fits and becomes floating point.
TEST(JsonParse, IntegersAndFloatsStayApart) {
  auto v = parse(R"({"i":1,"f":1.0,"e":1e2,"n":-3,"big":18446744073709551615,"huge":18446744073709551616})");
  ASSERT_TRUE(v);
  EXPECT_TRUE((*v)["i"].is_number_unsigned());
  EXPECT_TRUE((*v)["f"].is_number_float());
  EXPECT_TRUE((*v)["e"].is_number_float());
  // `is_number_integer` holds for signed and unsigned alike, so this only tells `-3` from a float.
  EXPECT_TRUE((*v)["n"].is_number_integer());
  EXPECT_TRUE((*v)["big"].is_number_unsigned());
  EXPECT_TRUE((*v)["huge"].is_number_float());
}

TEST(JsonParse, RepeatedKeysAreKeptOrRefused) {
  const std::string text = R"({"a":1,"b":{"x":true},"a":2})";
  auto kept = parse(text);
  ASSERT_TRUE(kept);
  // Both `a` members are stored beside `b`, hence three and not two.
  EXPECT_EQ(kept->size(), 3u);
  EXPECT_EQ(*find_member(*kept, "a"), 2);   // last one wins for plain lookups
  EXPECT_EQ(find_member(*kept, "zz"), nullptr);
  // Conversion to a plain value folds the repeated key: three members become two, and the later
  // `2` survives.
  EXPECT_EQ(to_plain(*kept).dump(), R"({"a":2,"b":{"x":true}})");

  auto refused = parse(text, Duplicates::refuse);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "duplicate key `a`");
  // Nested objects are checked as well, and equal values do not excuse the repetition.
  EXPECT_FALSE(parse(R"({"o":{"k":1,"k":1}})", Duplicates::refuse));
  EXPECT_TRUE(parse(R"({"o":{"k":1},"p":{"k":1}})", Duplicates::refuse)); // same key, other objects
}

TEST(JsonParse, MembersKeepDocumentOrder) {
  auto v = parse(R"({"z":1,"a":[1,{"m":null}],"k":"s"})");
  ASSERT_TRUE(v);
  // The dump has to equal the input text. A container sorted by key would put `a` before `z`.
  EXPECT_EQ(v->dump(), R"({"z":1,"a":[1,{"m":null}],"k":"s"})");
}

TEST(JsonParse, ErrorTextHasNoLibraryPrefix) {
  auto v = parse("{");
  ASSERT_FALSE(v);
  // `rfind` with position 0 can only match at the start, so this means "begins with". The
  // library's own messages start with a bracketed exception name instead.
  EXPECT_EQ(v.error().rfind("parse error", 0), 0u) << v.error();
}

// The result is dereferenced unchecked, so call this only with text that parses.
Value doc(const std::string& text) { return *parse(text); }

TEST(JsonValueReaders, Table) {
  struct Row { const char* what; std::string json; std::string expected; };
  // Folds value and error into one string, so that good and bad rows share a single comparison.
  auto show_u32 = [](const Value& v) -> std::string {
    auto r = read_u32(v);
    return r ? "ok " + std::to_string(*r) : r.error();
  };
  // An integer outside 0 to 4294967295 is an "invalid value", while any other kind of JSON value
  // is an "invalid type". `1.0` falls in the second group because the parser keeps it as a float.
  const std::vector<Row> rows = {
      {"zero", "0", "ok 0"},
      {"max", "4294967295", "ok 4294967295"},
      {"above max", "4294967296", "invalid value: integer `4294967296`, expected u32"},
      {"negative", "-1", "invalid value: integer `-1`, expected u32"},
      {"float", "1.5", "invalid type: floating point `1.5`, expected u32"},
      {"integral float", "1.0", "invalid type: floating point `1.0`, expected u32"},
      {"string", "\"1\"", "invalid type: string, expected u32"},
      {"null", "null", "invalid type: null, expected u32"},
      {"bool", "true", "invalid type: boolean `true`, expected u32"},
      {"array", "[]", "invalid type: sequence, expected u32"},
      {"object", "{}", "invalid type: map, expected u32"},
  };
  for (const Row& r : rows) EXPECT_EQ(show_u32(doc(r.json)), r.expected) << r.what;

  EXPECT_EQ(*read_u8(doc("255")), 255);
  EXPECT_EQ(read_u8(doc("256")).error(), "invalid value: integer `256`, expected u8");
  EXPECT_EQ(*read_i64(doc("-9223372036854775808")), INT64_MIN);
  // This is 2^63, one above the largest i64. It parses as an unsigned number, so the reader itself
  // has to catch the range.
  EXPECT_FALSE(read_i64(doc("9223372036854775808")));
  EXPECT_EQ(*read_string(doc("\"hi\"")), "hi");
  EXPECT_EQ(read_string(doc("5")).error(), "invalid type: integer `5`, expected a string");
  EXPECT_EQ(*read_bool(doc("false")), false);
  EXPECT_EQ(read_bool(doc("0")).error(), "invalid type: integer `0`, expected a boolean");
}

// Unlike the integer readers, this one converts between kinds. A value too large for a float, such
// as 1e40 against a maximum of about 3.4e38, becomes infinity and is not an error.
TEST(JsonValueReaders, F32TakesAnyNumber) {
  EXPECT_EQ(*read_f32(doc("12")), 12.0f);
  EXPECT_EQ(*read_f32(doc("-24")), -24.0f);
  EXPECT_EQ(*read_f32(doc("0.1")), 0.1f);
  EXPECT_TRUE(std::isinf(*read_f32(doc("1e40"))));
  EXPECT_EQ(read_f32(doc("\"1\"")).error(), "invalid type: string, expected f32");
}

// The result is the position in the list of names, so `system` gives 1. Reordering a list
// therefore changes what callers get back.
TEST(JsonValueReaders, Enum) {
  constexpr std::string_view channels[] = {"microphone", "system"};
  constexpr std::string_view providers[] = {"google", "github", "yandex"};
  EXPECT_EQ(*read_enum(doc("\"system\""), "RealtimeChannel", channels), 1u);
  // A variant may also be written as an object with the name as its only key and null as its
  // value. The last two checks refuse another payload and a second key.
  EXPECT_EQ(*read_enum(doc(R"({"microphone":null})"), "RealtimeChannel", channels), 0u);
  // Names are matched with their case. The message joins two names with "or", while three are
  // listed after "one of".
  EXPECT_EQ(read_enum(doc("\"System\""), "RealtimeChannel", channels).error(),
            "unknown variant, expected `microphone` or `system`");
  EXPECT_EQ(read_enum(doc("\"x\""), "OAuthProvider", providers).error(),
            "unknown variant, expected one of `google`, `github`, `yandex`");
  EXPECT_EQ(read_enum(doc("3"), "RealtimeChannel", channels).error(),
            "invalid type: integer `3`, expected enum RealtimeChannel");
  EXPECT_FALSE(read_enum(doc(R"({"system":1})"), "RealtimeChannel", channels));
  EXPECT_FALSE(read_enum(doc(R"({"system":null,"microphone":null})"), "RealtimeChannel", channels));
}

// The shape of a renderer report: two required texts, two optional texts, two optional numbers.
constexpr Field event_fields[] = {{"level", true},  {"message", true}, {"stack", false},
                                  {"source", false}, {"line", false},   {"column", false}};
// The order of `event_fields` matters twice: it gives the positions in the array form and the
// order in which missing fields are reported.
constexpr RecordShape event_shape{"RendererDiagnosticEvent", event_fields, UnknownKeys::refuse, /*array_form=*/true};

// Goes through parsing, matching the shape and reading single fields, and returns the first error.
// `message` is never read here, so an error about it being absent can only come from
// `read_record`.
std::string read_event(const std::string& text) {
  auto value = parse(text);
  if (!value) return "parse: " + value.error();
  auto record = read_record(*value, event_shape);
  if (!record) return record.error();
  auto level = record->required("level", read_string);
  if (!level) return level.error();
  // There are two layers: the outer one holds the error, the inner one is empty when the field is
  // absent. That is why the value is `**line` below.
  auto line = record->optional("line", read_u32);
  if (!line) return line.error();
  auto stack = record->optional("stack", read_string);
  if (!stack) return stack.error();
  return "ok " + *level + " line=" + (*line ? std::to_string(**line) : "none") +
         " stack=" + (*stack ? **stack : "none");
}

TEST(JsonRecord, ReaderTable) {
  struct Row { const char* what; std::string json; std::string expected; };
  // In the array rows each element belongs to the field at the same position: the 7 in the
  // six-element row is at index 4, which is `line`. Unused optional fields still need a null
  // there, so five elements are refused although `column` is optional.
  const std::vector<Row> rows = {
      {"object", R"({"level":"info","message":"m","line":3})", "ok info line=3 stack=none"},
      {"member order is free", R"({"message":"m","level":"info"})", "ok info line=none stack=none"},
      {"null optional is absent", R"({"level":"info","message":"m","line":null,"stack":null})",
       "ok info line=none stack=none"},
      {"unknown key", R"({"level":"info","message":"m","extra":1})",
       "unknown field `extra`, expected one of `level`, `message`, `stack`, `source`, `line`, `column`"},
      {"duplicate key", R"({"level":"info","message":"m","level":"error"})", "duplicate field `level`"},
      {"missing required, first in field order", R"({"line":1})", "missing field `level`"},
      {"missing second", R"({"level":"info"})", "missing field `message`"},
      {"null required", R"({"level":null,"message":"m"})", "invalid type: null, expected a string"},
      {"six elements", R"(["warning","m","st",null,7,null])", "ok warning line=7 stack=st"},
      {"five elements", R"(["warning","m",null,null,7])",
       "invalid length 5, expected struct RendererDiagnosticEvent with 6 elements"},
      {"seven elements", R"(["warning","m",null,null,7,null,null])",
       "invalid length 7, expected fewer elements in array"},
      {"string", R"("info")", "invalid type: string, expected struct RendererDiagnosticEvent"},
      {"number", "5", "invalid type: integer `5`, expected struct RendererDiagnosticEvent"},
      {"line -1", R"({"level":"info","message":"m","line":-1})", "invalid value: integer `-1`, expected u32"},
      {"line 2^32", R"({"level":"info","message":"m","line":4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {"line 1.5", R"({"level":"info","message":"m","line":1.5})",
       "invalid type: floating point `1.5`, expected u32"},
  };
  for (const Row& r : rows) EXPECT_EQ(read_event(r.json), r.expected) << r.what;
}

TEST(JsonRecord, UnknownKeysIgnoredWhereTheRecordSaysSo) {
  static constexpr Field fields[] = {{"access_token", true}, {"scope", false}};
  constexpr RecordShape lenient{"TokenResponse", fields, UnknownKeys::ignore, /*array_form=*/false};
  // The ignored key appears twice on purpose: repetition only counts for fields the record knows.
  auto value = *parse(R"({"access_token":"t","extra":1,"extra":2})");
  auto record = read_record(value, lenient);
  ASSERT_TRUE(record) << record.error();
  EXPECT_EQ(*record->required("access_token", read_string), "t");
  // An absent optional field is a success holding nothing, not an error.
  EXPECT_EQ(*record->optional("scope", read_string), std::nullopt);
  // Known fields are still refused when repeated, and the array form is off.
  EXPECT_EQ(read_record(*parse(R"({"access_token":"a","access_token":"b"})"), lenient).error(),
            "duplicate field `access_token`");
  EXPECT_EQ(read_record(*parse(R"(["t",null])"), lenient).error(),
            "invalid type: sequence, expected struct TokenResponse");
}

TEST(JsonRecord, TheArrayFormIsOnlyReadWhereTheRecordOptsIn) {
  // Leaving out the remaining arguments leaves the array form off. The first text below is a
  // six-element list of the kind `event_shape` reads.
  constexpr RecordShape by_key{"RendererDiagnosticEvent", event_fields};
  for (const char* text : {R"(["warning","m",null,null,7,null])", "[]", R"([{"level":"info","message":"m"}])"}) {
    EXPECT_EQ(read_record(*parse(text), by_key).error(),
              "invalid type: sequence, expected struct RendererDiagnosticEvent")
        << text;
  }
  EXPECT_TRUE(read_record(*parse(R"({"level":"info","message":"m"})"), by_key));
}

TEST(JsonRecord, NullCanBeAValueWhereTheRecordSaysSo) {
  static constexpr Field fields[] = {{"profile", false}};
  constexpr RecordShape shape{"Snapshot", fields, UnknownKeys::refuse, true, /*null_is_absent=*/false};
  auto value = *parse(R"({"profile":null})");
  auto record = read_record(value, shape);
  ASSERT_TRUE(record);
  // A null pointer from `get` would mean the field is absent. Here the explicit null is handed
  // over, so a caller can tell `"profile":null` from a missing `profile`.
  ASSERT_NE(record->get("profile"), nullptr);
  EXPECT_TRUE(record->get("profile")->is_null());
}

// The third flag of `accepted` marks it as defaulted. Such a field may be missing from an object
// or from the end of an array, so two elements are enough for three fields. An explicit null still
// counts as given and is passed on to the caller.
TEST(JsonRecord, DefaultedFieldMayBeLeftOutButNotNull) {
  static constexpr Field fields[] = {{"username", true}, {"password", true}, {"accepted", false, true}};
  constexpr RecordShape shape{"LoginRequest", fields, UnknownKeys::refuse, /*array_form=*/true};
  auto list_size = [&](const std::string& text) -> std::string {
    auto value = parse(text);
    auto record = read_record(*value, shape);
    if (!record) return record.error();
    const Value* list = record->get("accepted");
    if (list == nullptr) return "default";
    if (!list->is_array()) return "not a list";
    return std::to_string(list->size());
  };
  EXPECT_EQ(list_size(R"({"username":"u","password":"p"})"), "default");
  EXPECT_EQ(list_size(R"({"username":"u","password":"p","accepted":[1]})"), "1");
  EXPECT_EQ(list_size(R"({"username":"u","password":"p","accepted":null})"), "not a list");
  EXPECT_EQ(list_size(R"(["u","p"])"), "default");
  EXPECT_EQ(list_size(R"(["u","p",[]])"), "0");
  // One element is too few because `password` has no default, yet the message names the full count
  // of 3.
  EXPECT_EQ(list_size(R"(["u"])"), "invalid length 1, expected struct LoginRequest with 3 elements");
  EXPECT_EQ(list_size(R"(["u","p",[],1])"), "invalid length 4, expected fewer elements in array");
}

TEST(JsonRecord, RecordWithNoFields) {
  constexpr RecordShape empty{"Empty", {}, UnknownKeys::refuse, /*array_form=*/true};
  EXPECT_TRUE(read_record(*parse("{}"), empty));
  EXPECT_TRUE(read_record(*parse("[]"), empty));
  // With no names to list, the message takes another form.
  EXPECT_EQ(read_record(*parse(R"({"a":1})"), empty).error(), "unknown field `a`, there are no fields");
}

} // namespace
