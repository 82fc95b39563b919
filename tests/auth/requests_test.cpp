/*
 * Checks the login and password reset requests from incoming JSON to the body that is sent on. The
 * readers decide on shape, meaning keys, kinds and array length, while the validators decide on
 * values, so a request that was read can still be refused. The validation tables skip the reader
 * and build the structs directly, through helpers whose default values are valid. The last test
 * joins the steps: read, validate, then write the login body.
 */
#include "auth/requests.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "test_support/auth_fakes.hpp"

namespace auth {
namespace {

const std::string euro = "\xE2\x82\xAC"; // 3 bytes

// Repeats a whole piece, which the std::string(n, c) constructor cannot do for a character of
// several bytes. With n of 0 the result is empty.
std::string times(const std::string& piece, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

// The defaults pass validation, so a row that names one field tests that field alone. The
// arguments follow the field order of LegalAcceptance: slug, version, language.
LegalAcceptance acceptance(std::string slug = "terms", std::string version = "1", std::string language = "en") {
  return {std::move(slug), std::move(version), std::move(language)};
}

// The braces fill LoginRequest by position, so these arguments must stay in the order of its
// fields.
LoginRequest login(std::string username, std::string password = "pw", std::vector<LegalAcceptance> docs = {}) {
  return {std::move(username), std::move(password), std::move(docs)};
}

// A row of a validation table: accepted when `message` is empty, else refused with that text.
void expect_verdict(const std::expected<void, ApiError>& result, std::string_view message, const char* covers) {
  if (message.empty()) {
    EXPECT_TRUE(result) << covers;
    return;
  }
  // This records a failure without stopping the table. The return below keeps error() from being
  // called on a result that has none.
  EXPECT_FALSE(result) << covers;
  if (result) return;
  // The whole ApiError is compared, so a refusal with the right text but another code fails too.
  EXPECT_EQ(result.error(), invalid_native_request(message)) << covers;
}

TEST(ValidateLogin, Table) {
  const std::string user_msg(msg::login_username_invalid), pass_msg(msg::login_password_invalid),
      consent_msg(msg::legal_consent_invalid);
  // Limits count bytes, not characters: 85 signs of 3 bytes make 255 and pass, and one more letter
  // makes 256 and fails. The other upper limits are 1024 for the password, 128 for a slug and 64
  // for a version.
  struct Row { const char* covers; LoginRequest request; std::string message; /* empty: passes */ };
  // Blank and padded differ: outer spaces on a username or version are accepted, but a text of
  // nothing but spaces is refused, and U+3000 counts as a space. A password has no such rule, so
  // one space or a control character will do. The row of 16 acceptances repeats the same document,
  // so duplicates are not refused.
  const Row rows[] = {
      {"a padded username passes", login("  ann  "), ""},
      {"a username of spaces", login("   "), user_msg},
      {"a username of U+3000 only", login("\xE3\x80\x80"), user_msg},
      {"username 255 bytes (85 three-byte characters)", login(times(euro, 85)), ""},
      {"username 256 bytes", login(times(euro, 85) + "x"), user_msg},
      {"a username with TAB", login("a\tb"), user_msg},
      {"a username with U+0085", login("a\xC2\x85"), user_msg},
      {"password of 1024 bytes", login("ann", std::string(1024, 'p')), ""},
      {"password of 1025 bytes", login("ann", std::string(1025, 'p')), pass_msg},
      {"an empty password", login("ann", ""), pass_msg},
      {"a password of one space", login("ann", " "), ""},
      {"a password with control characters", login("ann", "\x01\t"), ""},
      {"the username rule comes first", login(" ", ""), user_msg},
      {"16 acceptances", login("ann", "pw", std::vector<LegalAcceptance>(16, acceptance())), ""},
      {"17 acceptances", login("ann", "pw", std::vector<LegalAcceptance>(17, acceptance())), consent_msg},
      {"slug of letters, digits, hyphens", login("ann", "pw", {acceptance("terms-of-use-2")}), ""},
      {"slug with a capital", login("ann", "pw", {acceptance("Terms")}), consent_msg},
      {"slug with an underscore", login("ann", "pw", {acceptance("terms_of_use")}), consent_msg},
      {"an empty slug", login("ann", "pw", {acceptance("")}), consent_msg},
      {"slug of 128 bytes", login("ann", "pw", {acceptance(std::string(128, 's'))}), ""},
      {"slug of 129 bytes", login("ann", "pw", {acceptance(std::string(129, 's'))}), consent_msg},
      {"a padded version", login("ann", "pw", {acceptance("terms", " 2.0 ")}), ""},
      {"a version of spaces", login("ann", "pw", {acceptance("terms", "  ")}), consent_msg},
      {"a version of 64 bytes", login("ann", "pw", {acceptance("terms", std::string(64, 'v'))}), ""},
      {"a version of 65 bytes", login("ann", "pw", {acceptance("terms", std::string(65, 'v'))}), consent_msg},
      {"language ru", login("ann", "pw", {acceptance("terms", "1", "ru")}), ""},
      {"language EN", login("ann", "pw", {acceptance("terms", "1", "EN")}), consent_msg},
      {"language de", login("ann", "pw", {acceptance("terms", "1", "de")}), consent_msg},
      {"language with a trailing space", login("ann", "pw", {acceptance("terms", "1", "en ")}), consent_msg},
      {"a bad later acceptance", login("ann", "pw", {acceptance(), acceptance("x", "1", "fr")}), consent_msg},
  };
  for (const auto& r : rows) expect_verdict(validate_login(r.request), r.message, r.covers);
}

// An email takes 3 to 255 bytes with an @ in any position, so this is a loose check and not a full
// address grammar. Unlike a username, it may not have outer spaces, though an inner one passes.
TEST(ValidateEmail, Table) {
  struct Row { const char* covers; std::string email; bool ok; };
  // In the long rows "@b.cd" adds 5 bytes, so 250 letters give 255 and 251 give 256. The control
  // character row splits its literal after \x7f because b is a hex digit, and the escape would
  // otherwise swallow it.
  const Row rows[] = {
      {"three bytes with @ in the middle", "a@b", true},
      {"two bytes", "@b", false},
      {"@ anywhere is enough", "@ab", true},
      {"a leading space", " a@b.c", false},
      {"a trailing U+00A0", "a@b.c\xC2\xA0", false},
      {"255 bytes", std::string(250, 'a') + "@b.cd", true},
      {"256 bytes", std::string(251, 'a') + "@b.cd", false},
      {"no @", "ab.cd", false},
      {"a control character", "a@\x7f" "b", false},
      {"an inner space", "a b@c", true},
  };
  for (const auto& r : rows) {
    const auto result = validate_email(r.email);
    EXPECT_EQ(result.has_value(), r.ok) << r.covers;
    if (!result) {
      EXPECT_EQ(result.error().message, msg::email_invalid) << r.covers;
    }
  }
}

// The code takes 4 to 32 bytes and may hold a space but no line feed. The new password needs 8 to
// 1024 bytes, where a login accepts a password of a single byte.
TEST(ValidatePasswordResetConfirm, Table) {
  struct Row { const char* covers; PasswordResetConfirmRequest request; std::string_view message; };
  const std::string_view pass = "";
  const Row rows[] = {
      {"all good", {"a@b", "1234", "12345678"}, pass},
      {"a code of 4 bytes with a space", {"a@b", "12 4", "12345678"}, pass},
      {"a code of 3 bytes", {"a@b", "123", "12345678"}, msg::reset_code_invalid},
      {"a code of 32 bytes", {"a@b", std::string(32, '1'), "12345678"}, pass},
      {"a code of 33 bytes", {"a@b", std::string(33, '1'), "12345678"}, msg::reset_code_invalid},
      {"a code with LF", {"a@b", "12\n4", "12345678"}, msg::reset_code_invalid},
      {"a password of 7 bytes", {"a@b", "1234", "1234567"}, msg::new_password_length_invalid},
      {"a password of 1024 bytes", {"a@b", "1234", std::string(1024, 'p')}, pass},
      {"a password of 1025 bytes", {"a@b", "1234", std::string(1025, 'p')}, msg::new_password_length_invalid},
      {"email and code both bad: email first", {"ab", "1", "12345678"}, msg::email_invalid},
  };
  // In the last row both the email and the code are bad, and the email's message is expected, so
  // the order of the checks is fixed as well.
  for (const auto& r : rows) expect_verdict(validate_password_reset_confirm(r.request), r.message, r.covers);
}

TEST(RequestReaders, Table) {
  // Both readers get every text, and the two flags say which of them must take it. No row expects
  // both to succeed: an array of three strings suits the reset reader, but the login reader wants
  // a list in third place.
  struct Row { const char* covers; const char* json; bool login; bool reset; };
  // Leaving the list of documents out is fine, but writing it as null is not. Unknown keys are
  // refused at both levels, in the request and inside an acceptance.
  const Row rows[] = {
      {"an object with the list", R"({"username":"a","password":"b","acceptedLegalDocuments":[{"documentSlug":"t","version":"1","language":"en"}]})", true, false},
      {"an object without the list", R"({"username":"a","password":"b"})", true, false},
      {"an extra key", R"({"username":"a","password":"b","remember":true})", false, false},
      {"a null list", R"({"username":"a","password":"b","acceptedLegalDocuments":null})", false, false},
      {"an acceptance with an extra key", R"({"username":"a","password":"b","acceptedLegalDocuments":[{"documentSlug":"t","version":"1","language":"en","x":1}]})", false, false},
      {"an acceptance in array form", R"(["a","b",[["t","1","en"]]])", true, false},
      {"an array of two", R"(["a","b"])", true, false},
      {"an array of three strings", R"(["a@b","1234","12345678"])", false, true},
      {"an array of four", R"(["a","b",[],"x"])", false, false},
      {"a number for a text", R"({"username":1,"password":"b"})", false, false},
      {"a missing password", R"({"username":"a"})", false, false},
      {"a string", R"("a")", false, false},
      {"null", R"(null)", false, false},
      {"a reset object", R"({"email":"a@b","code":"1234","password":"12345678"})", false, true},
      {"a reset object with an extra key", R"({"email":"a@b","code":"1234","password":"12345678","x":""})", false, false},
  };
  for (const auto& r : rows) {
    const auto value = common::json::parse(r.json);
    // Each text is valid JSON, so a refusal further down comes from a reader and not from the
    // parser.
    EXPECT_TRUE(value) << r.covers;
    if (!value) continue;
    EXPECT_EQ(LoginRequest::read(*value).has_value(), r.login) << r.covers;
    EXPECT_EQ(PasswordResetConfirmRequest::read(*value).has_value(), r.reset) << r.covers;
  }
  // The short array has no third element, and the missing list must come out as an empty one.
  const auto two = LoginRequest::read(*common::json::parse(R"(["a","b"])"));
  ASSERT_TRUE(two);
  EXPECT_TRUE(two->accepted_legal_documents.empty());
}

TEST(LoginBody, SortedKeysAndUntrimmedTexts) {
  // The input uses camel case keys such as documentSlug, while the body is written with
  // document_slug, so the names are mapped on the way and not passed through.
  const auto request = LoginRequest::read(*common::json::parse(
      R"({"username":" ann ","password":" p ","acceptedLegalDocuments":[{"documentSlug":"terms","version":" 2.0 ","language":"ru"}]})"));
  ASSERT_TRUE(request);
  ASSERT_TRUE(validate_login(*request));
  // Keys come in byte order inside the acceptance as well: document_slug, language, version. The
  // spaces around the username, password and version survive, because validation accepts padding
  // without removing it.
  EXPECT_EQ(login_body(*request),
            R"({"accepted_legal_documents":[{"document_slug":"terms","language":"ru","version":" 2.0 "}],"password":" p ","username":" ann "})");
  // An empty list is still written as [] and the key is not left out.
  EXPECT_EQ(login_body(login("a", "b")), R"({"accepted_legal_documents":[],"password":"b","username":"a"})");
}

} // namespace
} // namespace auth
