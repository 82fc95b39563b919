/*
 * Pins the JSON text that an ApiError is written as, and the values carried by the ready-made
 * errors. Errors are built by hand or by their factory functions and then either written with
 * into() and compared byte for byte, or read field by field. Optional parts that are unset are
 * left out of the text and not written as null. The tests share no state and may run in any order.
 */
#include "auth/api_error.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "test_support/auth_fakes.hpp"

namespace auth {
namespace {

struct WriteCase {
  const char* covers;
  ApiError error;
  const char* json;
};

// Gives the rows about field errors a common base, so their expected texts differ only in the
// fields array.
ApiError with_fields(std::vector<ApiFieldError> fields) {
  ApiError e = ApiError::make(422, "validation_failed", "Check the form.");
  e.fields = std::move(fields);
  return e;
}

TEST(ApiError, WritesSortedCompactJson) {
  ApiError with_params = ApiError::make(400, "x", "y");
  // The values are typed explicitly so that each lands in the intended alternative: 3 as an
  // integer, 3.0 as a float. The keys are out of order, and Z is written first because capitals
  // come before small letters in byte order.
  with_params.params = ApiParams{{"b", std::int64_t{3}}, {"a", 3.0}, {"Z", nullptr}, {"t", true}, {"s", std::string("v")}};
  ApiError empty_params = ApiError::make(400, "x", "y");
  // Set but empty differs from unset: the first is written as {}, the second leaves the key out.
  empty_params.params = ApiParams{};
  ApiError with_request_id = ApiError::make(503, "busy", "Later.");
  with_request_id.request_id = "req-1";
  const WriteCase cases[] = {
      {"the window refusal, byte for byte", window_refused(),
       R"({"code":"invalid_native_request","fields":[],"message":"This command is not available to the current window.","status":400})"},
      {"a failed connection has status 0", network_error(),
       R"({"code":"network_error","fields":[],"message":"Could not reach Kelvara. Check your connection and try again.","status":0})"},
      {"params sorted by byte, 3.0 stays a float, 3 an integer", with_params,
       R"({"code":"x","fields":[],"message":"y","params":{"Z":null,"a":3.0,"b":3,"s":"v","t":true},"status":400})"},
      {"present but empty params are written as {}", empty_params,
       R"({"code":"x","fields":[],"message":"y","params":{},"status":400})"},
      {"a request id", with_request_id,
       R"({"code":"busy","fields":[],"message":"Later.","requestId":"req-1","status":503})"},
      {"a field error without message and with an empty path", with_fields({ApiFieldError{{}, "required", {}, {}}}),
       R"({"code":"validation_failed","fields":[{"code":"required","path":[]}],"message":"Check the form.","status":422})"},
      {"a negative index, a key, a message and empty params", with_fields({ApiFieldError{{std::string("items"), std::int64_t{-3}}, "bad", "Bad.", ApiParams{}}}),
       R"({"code":"validation_failed","fields":[{"code":"bad","message":"Bad.","params":{},"path":["items",-3]}],"message":"Check the form.","status":422})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.into(), c.json) << c.covers;
}

TEST(ApiError, WriterFailureBecomesJsonString) {
  // Text that is not UTF-8 cannot be written; the page still gets a JSON value.
  const std::string text = ApiError::make(400, "x", "\xff").into();
  // Stops on an empty text, since front() would be undefined on it.
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.front(), '"');
  // parse throws on malformed input, so this also shows that the fallback is well formed.
  EXPECT_TRUE(nlohmann::json::parse(text).is_string());
}

TEST(ApiError, FixedErrorsCarryTheirStatus) {
  struct Row { const char* covers; ApiError error; std::uint16_t status; std::string_view code; };
  const Row rows[] = {
      {"not signed in", not_authenticated(), 401, code::not_authenticated},
      {"a pending attempt", oauth_authorization_in_progress(), 409, code::oauth_authorization_in_progress},
      {"random source", secure_random_unavailable(), 500, code::secure_random_unavailable},
      {"refused response", invalid_error_response(), 502, code::invalid_error_response},
      {"http error keeps the status", http_error(503), 503, code::http_error},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(r.error.status, r.status) << r.covers;
    EXPECT_EQ(r.error.code, r.code) << r.covers;
    // The ready-made errors leave the optional parts empty, so callers can add their own without
    // overwriting anything.
    EXPECT_TRUE(r.error.fields.empty() && !r.error.params && !r.error.request_id) << r.covers;
  }
}

} // namespace
} // namespace auth
