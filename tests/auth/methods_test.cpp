/*
 * Sends JSON texts through MethodsResponse::read and then validate, and checks which of the two
 * steps stops a text and what to_json writes for those that pass. read settles whether the JSON
 * has the right shape, and validate settles whether its values are allowed. A helper supplies the
 * required keys, so most table rows state just the member they change. The order is fixed:
 * validate consumes a response that was read, and to_json needs a validated result.
 */
#include "auth/methods.hpp"

#include <gtest/gtest.h>

#include "test_support/auth_fakes.hpp"

namespace auth {
namespace {

// Both arguments are pasted in as raw JSON. extra_members goes right before the closing brace, so
// it must bring its own leading comma: `,"country_known":true` gives a text that holds
// country_known twice, which is how the repeated-key row is made.
std::string body(const std::string& extra_members, const std::string& providers = "[]") {
  return R"({"email_password_allowed":true,"allowed_oauth_providers":)" + providers +
         R"(,"country_known":false,"country_code":"DE")" + extra_members + "}";
}

// Comparing the whole text pins the key order too. The input has neither oauth_client_ids nor
// allowed_email_domains, yet both are written, as {} and [], while the country_code it does have
// is left out.
TEST(MethodsResponse, MinimalExampleGivesExactBytes) {
  auto response = MethodsResponse::read(body(""));
  ASSERT_TRUE(response) << response.error();
  auto methods = std::move(*response).validate();
  ASSERT_TRUE(methods);
  EXPECT_EQ(methods->to_json(),
            R"({"email_password_allowed":true,"allowed_oauth_providers":[],"oauth_client_ids":{},"country_known":false,"allowed_email_domains":[]})");
}

TEST(MethodsResponse, Table) {
  // unreadable means read fails, refused means read passes and validate fails, accepted means both
  // pass. A numeric client id is therefore unreadable, but a blank one is refused.
  enum Outcome { unreadable, refused, accepted };
  // json_part is a fragment that to_json must contain, not the whole output, and it is looked at
  // for accepted rows alone.
  struct Row { const char* covers; std::string body; Outcome outcome; std::string json_part; };
  const Row rows[] = {
      {"providers in the service's order", body("", R"(["yandex","google"])"), accepted, R"("allowed_oauth_providers":["yandex","google"])"},
      {"Google in capitals", body("", R"(["Google"])"), refused, ""},
      {"google twice", body("", R"(["google","google"])"), refused, ""},
      {"a provider with a blank", body("", R"(["google "])"), refused, ""},
      {"a github id while only google is listed", body(R"(,"oauth_client_ids":{"github":"gh-1"})", R"(["google"])"), accepted,
       R"("oauth_client_ids":{"github":"gh-1"})"},
      {"ids come out in byte order", body(R"(,"oauth_client_ids":{"yandex":"y","github":"g"})"), accepted,
       R"("oauth_client_ids":{"github":"g","yandex":"y"})"},
      {"an id under another key", body(R"(,"oauth_client_ids":{"apple":"a"})"), refused, ""},
      {"a blank id", body(R"(,"oauth_client_ids":{"google":" \t "})"), refused, ""},
      {"an id of 512 bytes", body(R"(,"oauth_client_ids":{"google":")" + std::string(512, 'i') + "\"}"), accepted, ""},
      {"an id of 513 bytes", body(R"(,"oauth_client_ids":{"google":")" + std::string(513, 'i') + "\"}"), refused, ""},
      {"an id with a TAB inside", body(R"(,"oauth_client_ids":{"google":"a\tb"})"), accepted, R"({"google":"a\tb"})"},
      {"a repeated provider id keeps the last", body(R"(,"oauth_client_ids":{"google":"a","google":"b"})"), accepted,
       R"("oauth_client_ids":{"google":"b"})"},
      {"null client ids", body(R"(,"oauth_client_ids":null)"), unreadable, ""},
      {"a numeric client id", body(R"(,"oauth_client_ids":{"google":1})"), unreadable, ""},
      {"an empty domain", body(R"(,"allowed_email_domains":[""])"), refused, ""},
      {"a domain of 255 bytes", body(R"(,"allowed_email_domains":[")" + std::string(255, 'd') + "\"]"), accepted, ""},
      {"a domain of 256 bytes", body(R"(,"allowed_email_domains":[")" + std::string(256, 'd') + "\"]"), refused, ""},
      {"a domain with a TAB", body(R"(,"allowed_email_domains":["a\tb"])"), refused, ""},
      {"a padded domain is kept", body(R"(,"allowed_email_domains":[" example.com "])"), accepted,
       R"("allowed_email_domains":[" example.com "])"},
      {"an unknown key of any kind is ignored", body(R"(,"future":{"x":[1,null]})"), accepted, ""},
      {"null country code", R"({"email_password_allowed":true,"allowed_oauth_providers":[],"country_known":false,"country_code":null})", unreadable, ""},
      {"no country code", R"({"email_password_allowed":true,"allowed_oauth_providers":[],"country_known":false})", unreadable, ""},
      {"a repeated record key", body(R"(,"country_known":true)"), unreadable, ""},
      {"a null boolean", R"({"email_password_allowed":null,"allowed_oauth_providers":[],"country_known":false,"country_code":"DE"})", unreadable, ""},
      {"text after the document", body("") + " {}", unreadable, ""},
      {"the array form", R"([false,["github"],{"github":"g"},true,["x.org"],"RU"])", unreadable, ""},
  };
  for (const auto& r : rows) {
    auto response = MethodsResponse::read(r.body);
    if (r.outcome == unreadable) {
      EXPECT_FALSE(response) << r.covers;
      continue;
    }
    // The streamed operands are evaluated only when the check fails, so error() is not asked of a
    // response that was read. The `continue` below then guards the dereference.
    EXPECT_TRUE(response) << r.covers << ": " << response.error();
    if (!response) continue;
    auto methods = std::move(*response).validate();
    if (r.outcome == refused) {
      EXPECT_FALSE(methods) << r.covers;
      if (methods) continue;
      // Whichever rule was broken, validate gives this same error, so a row cannot tell from it
      // which rule refused the input.
      EXPECT_EQ(methods.error(), invalid_error_response()) << r.covers;
      continue;
    }
    EXPECT_TRUE(methods) << r.covers;
    if (!methods) continue;
    EXPECT_NE(methods->to_json().find(r.json_part), std::string::npos) << r.covers << ": " << methods->to_json();
    // Accepted rows are all built by body(), which puts a country_code in the input, so its
    // absence here shows that it was dropped.
    EXPECT_EQ(methods->to_json().find("country_code"), std::string::npos) << r.covers;
  }
}

} // namespace
} // namespace auth
