/*
 * Checks how the body of a failed authentication response becomes an ApiError, and the helpers
 * that judge its texts and cap its size. Small builders assemble JSON text, and a table feeds it
 * to parse_api_error with an HTTP status, then compares the resulting status and serialized text.
 * Two failures are kept apart: a body that cannot be read as the envelope keeps the caller's
 * status under the code http_error, while one that reads but breaks a rule on its contents becomes
 * a 502 invalid_error_response.
 */
#include "auth/error_body.hpp"
#include "auth/text_rules.hpp"

#include <string>

#include <gtest/gtest.h>

#include "test_support/auth_fakes.hpp"

namespace auth {
namespace {

// The members are pasted in after the message, so a non-empty argument must begin with a comma:
// ,"extra":1 gives {"error":{"code":"x","message":"y","extra":1}}. An empty argument gives an
// envelope of just a code and a message.
std::string body_with(const std::string& payload_members) {
  return R"({"error":{"code":"x","message":"y")" + payload_members + "}}";
}

std::string repeat(const std::string& piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// The comma goes before each item but the first, so list("0", 3) is [0,0,0] and zero items give a
// valid empty array. The item is raw JSON, so it can be an object as well as a number.
std::string list(const std::string& item, std::size_t times) {
  std::string out = "[";
  for (std::size_t i = 0; i < times; ++i) out += (i ? "," : "") + item;
  return out + "]";
}

// {"k0":1,"k1":1,...}
std::string object_of(std::size_t members, const std::string& value = "1") {
  // The running number makes each key distinct, so a row with 33 members is refused for the count
  // and not for a repeated key.
  std::string out = "{";
  for (std::size_t i = 0; i < members; ++i) out += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + value;
  return out + "}";
}

// 256 values in all: the root, 15 arrays of 16 items, and 15 more scalars beside them.
std::string details_with_values(std::size_t total) {
  // Containers count as values too: used starts at 1 for the root, and each round adds one array
  // plus its items. For 256 the rounds reach 32, 63, 94, 125, 156, 187, 218 and 249 with 30 items
  // each, then an array of 6 ends at 256; for 257 that last array has 7.
  std::string out = "{";
  std::size_t used = 1;
  std::size_t member = 0;
  while (used < total) {
    // One is taken off for the array itself, and used < total keeps the unsigned subtraction from
    // wrapping. If a single value is left, the array is empty and still counts as one. The cap of
    // 30 spreads 256 values over nine members, well under the 33 that another row refuses.
    const std::size_t items = std::min<std::size_t>(total - used - 1, 30);
    out += (member ? ",\"m" : "\"m") + std::to_string(member) + "\":" + list("0", items);
    used += 1 + items;
    ++member;
  }
  return out + "}";
}

// One row: the status and body that go in, then what the parsed error must hold. covers is printed
// with a failed check, which is how a broken row is found in a test that runs them all.
struct Case {
  const char* covers;
  std::uint16_t status;
  std::string body;
  std::uint16_t want_status;
  std::string want_json; // ApiError::into of the result
};

// The outcome for a body that is not read as an envelope: nothing of the body shows, only the
// status the response carried. Rows compare text, so the keys must stand in the order into()
// writes them.
std::string http_error(int status) {
  return R"({"code":"http_error","fields":[],"message":"Kelvara rejected the authentication request.","status":)" +
         std::to_string(status) + "}";
}
const std::string http400 = http_error(400);
// The outcome for an envelope that reads but breaks a rule on its contents. The status is 502
// whatever the response carried, so rows sent with 400 and with 422 share this text.
const std::string refused = R"({"code":"invalid_error_response","fields":[],"message":"Kelvara returned an invalid authentication response.","status":502})";
// Rows also expect this text when an optional part is accepted but leaves no trace, as with null
// params, a null request id or details within the limits. fields is written even when empty.
const std::string minimal = R"({"code":"x","fields":[],"message":"y","status":400})";

// Several limits are tested by a pair of rows, the last size accepted and the first refused: a
// code of 128 and 129 bytes, a message of 2048 and 2049, 64 and 65 field errors, a path of 16 and
// 17 parts. Moving such a bound breaks one row of its pair.
TEST(ParseApiError, TableOfBodies) {
  const Case cases[] = {
      {"an HTML page keeps its status", 503, "<html>down</html>", 503,
       R"({"code":"http_error","fields":[],"message":"Kelvara rejected the authentication request.","status":503})"},
      {"an empty body", 400, "", 400, http400},
      {"the minimal envelope", 400, body_with(""), 400, minimal},
      {"trailing white space after the document", 400, body_with("") + " \r\n\t", 400, minimal},
      {"text after the document", 400, body_with("") + "x", 400, http400},
      {"a second document", 400, body_with("") + body_with(""), 400, http400},
      {"an extra key in the payload", 400, body_with(R"(,"extra":1)"), 400, http400},
      {"an extra key beside the payload", 400, R"({"error":{"code":"x","message":"y"},"extra":1})", 400, http400},
      {"fields null", 400, body_with(R"(,"fields":null)"), 400, http400},
      {"a repeated code", 400, R"({"error":{"code":"x","code":"z","message":"y"}})", 400, http400},
      {"a repeated error", 400, R"({"error":{"code":"x","message":"y"},"error":{"code":"x","message":"y"}})", 400, http400},
      {"a code that is a number", 400, R"({"error":{"code":1,"message":"y"}})", 400, http400},
      {"a field error with an unknown key", 400, body_with(R"(,"fields":[{"code":"c","x":1}])"), 400, http400},
      {"params that are a list", 400, body_with(R"(,"params":[1])"), 400, http400},
      {"nesting of 128 levels", 400, repeat("[", 128) + repeat("]", 128), 400, http400},
      {"the payload in array form", 409, R"({"error":["c","m",null,[],null,"r-1"]})", 409, http_error(409)},
      {"the envelope in array form", 409, R"([{"code":"x","message":"y"}])", 409, http_error(409)},
      {"a code of 128 bytes", 400, R"({"error":{"code":")" + std::string(128, 'a') + R"(","message":"y"}})", 400,
       R"({"code":")" + std::string(128, 'a') + R"(","fields":[],"message":"y","status":400})"},
      {"a code of 129 bytes", 400, R"({"error":{"code":")" + std::string(129, 'a') + R"(","message":"y"}})", 502, refused},
      {"a code with a blank", 400, R"({"error":{"code":"a b","message":"y"}})", 502, refused},
      {"a code with a slash", 400, R"({"error":{"code":"a/b","message":"y"}})", 502, refused},
      {"a code with every allowed sign", 400, R"({"error":{"code":"A-z.0:9_","message":"y"}})", 400,
       R"({"code":"A-z.0:9_","fields":[],"message":"y","status":400})"},
      {"a message of 2048 bytes", 400, R"({"error":{"code":"x","message":")" + std::string(2048, 'm') + R"("}})", 400,
       R"({"code":"x","fields":[],"message":")" + std::string(2048, 'm') + R"(","status":400})"},
      {"a message of 2049 bytes", 400, R"({"error":{"code":"x","message":")" + std::string(2049, 'm') + R"("}})", 502, refused},
      {"a blank message", 400, R"({"error":{"code":"x","message":" \u3000 "}})", 502, refused},
      {"TAB, LF and CR in a message; leading blanks kept", 400, R"({"error":{"code":"x","message":"  a\tb\nc\r"}})", 400,
       R"({"code":"x","fields":[],"message":"  a\tb\nc\r","status":400})"},
      {"U+0085 in a message", 400, R"({"error":{"code":"x","message":"a\u0085"}})", 502, refused},
      {"U+007F in a message", 400, R"({"error":{"code":"x","message":"a\u007f"}})", 502, refused},
      {"64 field errors", 422, body_with(R"(,"fields":)" + list(R"({"code":"c"})", 64)), 422, ""},
      {"65 field errors", 422, body_with(R"(,"fields":)" + list(R"({"code":"c"})", 65)), 502, refused},
      {"an empty request id", 400, body_with(R"(,"request_id":"")"), 502, refused},
      {"a request id of 256 bytes", 400, body_with(R"(,"request_id":")" + std::string(256, 'r') + "\""), 400,
       R"({"code":"x","fields":[],"message":"y","requestId":")" + std::string(256, 'r') + R"(","status":400})"},
      {"a request id of 257 bytes", 400, body_with(R"(,"request_id":")" + std::string(257, 'r') + "\""), 502, refused},
      {"a request id with TAB", 400, body_with(R"(,"request_id":"a\tb")"), 502, refused},
      {"a null request id is none", 400, body_with(R"(,"request_id":null)"), 400, minimal},
      {"null details", 400, body_with(R"(,"details":null)"), 400, minimal},
      {"empty details", 400, body_with(R"(,"details":{})"), 400, minimal},
      {"details that are a list", 400, body_with(R"(,"details":[])"), 502, refused},
      {"details that are a text", 400, body_with(R"(,"details":"t")"), 502, refused},
      {"details five levels deep", 400, body_with(R"(,"details":{"a":{"b":{"c":{"d":{}}}}})"), 400, minimal},
      {"details six levels deep", 400, body_with(R"(,"details":{"a":{"b":{"c":{"d":{"e":{}}}}}})"), 502, refused},
      {"details with 256 values", 400, body_with(R"(,"details":)" + details_with_values(256)), 400, minimal},
      {"details with 257 values", 400, body_with(R"(,"details":)" + details_with_values(257)), 502, refused},
      {"a details number of 2^53", 400, body_with(R"(,"details":{"n":9007199254740992})"), 502, refused},
      {"a details number of 2^53 - 1", 400, body_with(R"(,"details":{"n":9007199254740991})"), 400, minimal},
      {"a details number of -(2^53 - 1)", 400, body_with(R"(,"details":{"n":-9007199254740991})"), 400, minimal},
      {"a details object of 33 members", 400, body_with(R"(,"details":)" + object_of(33)), 502, refused},
      {"a details key that is empty", 400, body_with(R"(,"details":{"":1})"), 502, refused},
      {"a details string of 513 bytes", 400, body_with(R"(,"details":{"s":")" + std::string(513, 's') + "\"}"), 502, refused},
      {"32 params", 400, body_with(R"(,"params":)" + object_of(32)), 400, ""},
      {"33 params", 400, body_with(R"(,"params":)" + object_of(33)), 502, refused},
      {"a param that is a list", 400, body_with(R"(,"params":{"a":[1]})"), 502, refused},
      {"a param that is an object", 400, body_with(R"(,"params":{"a":{}})"), 502, refused},
      {"an empty param key", 400, body_with(R"(,"params":{"":1})"), 502, refused},
      {"a param of 2^53", 400, body_with(R"(,"params":{"a":9007199254740992})"), 502, refused},
      {"param kinds: empty text, 3.0, 3, null, true", 400,
       body_with(R"(,"params":{"s":"","f":3.0,"i":3,"n":null,"b":true})"), 400,
       R"({"code":"x","fields":[],"message":"y","params":{"b":true,"f":3.0,"i":3,"n":null,"s":""},"status":400})"},
      {"empty params stay present", 400, body_with(R"(,"params":{})"), 400,
       R"({"code":"x","fields":[],"message":"y","params":{},"status":400})"},
      {"null params are none", 400, body_with(R"(,"params":null)"), 400, minimal},
      {"a field path with a negative index", 422, body_with(R"(,"fields":[{"path":["items",0,-1],"code":"c","message":"m","params":{}}])"),
       422, R"({"code":"x","fields":[{"code":"c","message":"m","params":{},"path":["items",0,-1]}],"message":"y","status":422})"},
      {"an absent path and a null message", 422, body_with(R"(,"fields":[{"code":"c","message":null}])"), 422,
       R"({"code":"x","fields":[{"code":"c","path":[]}],"message":"y","status":422})"},
      {"a field error in array form", 422, body_with(R"(,"fields":[[["a"],"c",null,null]])"), 422, http_error(422)},
      {"a null path", 422, body_with(R"(,"fields":[{"path":null,"code":"c"}])"), 422,
       R"({"code":"http_error","fields":[],"message":"Kelvara rejected the authentication request.","status":422})"},
      {"a path part that is empty", 422, body_with(R"(,"fields":[{"path":[""],"code":"c"}])"), 502, refused},
      {"a path part 1.5", 422, body_with(R"(,"fields":[{"path":[1.5],"code":"c"}])"), 502, refused},
      {"a path part true", 422, body_with(R"(,"fields":[{"path":[true],"code":"c"}])"), 502, refused},
      {"a path part null", 422, body_with(R"(,"fields":[{"path":[null],"code":"c"}])"), 502, refused},
      {"a path of 16 parts", 422, body_with(R"(,"fields":[{"path":)" + list("0", 16) + R"(,"code":"c"}])"), 422, ""},
      {"a path of 17 parts", 422, body_with(R"(,"fields":[{"path":)" + list("0", 17) + R"(,"code":"c"}])"), 502, refused},
      {"a field code with a blank", 422, body_with(R"(,"fields":[{"code":"a b"}])"), 502, refused},
      {"a blank field message", 422, body_with(R"(,"fields":[{"code":"c","message":" "}])"), 502, refused},
      {"33 field params", 422, body_with(R"(,"fields":[{"code":"c","params":)" + object_of(33) + "}]"), 502, refused},
      {"the message limit before the field count", 422,
       R"({"error":{"code":"x","message":"","fields":)" + list(R"({"code":"c"})", 65) + "}}", 502, refused},
  };
  for (const auto& c : cases) {
    const ApiError error = parse_api_error(c.status, c.body);
    EXPECT_EQ(error.status, c.want_status) << c.covers;
    // Rows without an expected text, such as 64 field errors or 32 params, check the status alone.
    // That already tells them from a refusal, which would be 502.
    if (!c.want_json.empty()) {
      EXPECT_EQ(error.into(), c.want_json) << c.covers;
    }
  }
}

// The codes arrive as 2 then 1 and the paths as b then a, so sorting by either would swap the
// elements and fail the test.
TEST(ParseApiError, KeepsFieldsInOrderAndDropsDetails) {
  const ApiError error = parse_api_error(
      422, body_with(R"(,"fields":[{"path":["b"],"code":"2"},{"path":["a"],"code":"1"}],"details":{"k":"v"})"));
  ASSERT_EQ(error.fields.size(), 2u);
  EXPECT_EQ(error.fields[0].code, "2");
  EXPECT_EQ(error.fields[1].code, "1");
  EXPECT_EQ(error.into().find("details"), std::string::npos);
}

TEST(ValidErrorText, Table) {
  struct Row { const char* covers; std::string text; std::size_t max; bool ok; };
  // The euro sign takes three bytes in UTF-8, so eleven of them exceed a limit of 32. The U+0000
  // row passes the length 3 because a std::string made from the bare literal would end at the NUL
  // and hold just a harmless a. U+009F is written as its two UTF-8 bytes.
  const Row rows[] = {
      {"plain", "Denied.", 2048, true},
      {"exactly the limit", std::string(10, 'a'), 10, true},
      {"one over the limit", std::string(11, 'a'), 10, false},
      {"limit counts bytes: eleven 3-byte characters are 33", repeat("\xE2\x82\xAC", 11), 32, false},
      {"empty", "", 10, false},
      {"blank with U+3000", "\xE3\x80\x80", 10, false},
      {"TAB, LF, CR allowed", "a\tb\nc\rd", 10, true},
      {"U+0000", std::string("a\0b", 3), 10, false},
      {"U+009F", "a\xC2\x9F", 10, false},
  };
  for (const auto& r : rows) EXPECT_EQ(valid_error_text(r.text, r.max), r.ok) << r.covers;
}

// The buffer starts one byte below the cap, so the first append lands on it exactly and the second
// is one too many. The cap applies to what is held plus what arrives, and a chunk that does not
// fit is refused whole, with no part of it kept.
TEST(AppendBoundedChunk, CapsTheBody) {
  std::string buffer(MAX_RESPONSE_BYTES - 1, 'a');
  EXPECT_TRUE(append_bounded_chunk(buffer, "b")) << "exactly the cap is read";
  EXPECT_EQ(buffer.size(), MAX_RESPONSE_BYTES);
  const auto over = append_bounded_chunk(buffer, "c");
  ASSERT_FALSE(over) << "one byte more is refused";
  EXPECT_EQ(over.error(), invalid_error_response());
  EXPECT_EQ(buffer.size(), MAX_RESPONSE_BYTES) << "the buffer is left as it was";
  std::string empty;
  EXPECT_FALSE(append_bounded_chunk(empty, std::string(MAX_RESPONSE_BYTES + 1, 'x'))) << "a single oversized chunk";
  EXPECT_TRUE(empty.empty());
}

} // namespace
} // namespace auth
