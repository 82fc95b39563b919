/*
 * Reads the arguments of a password sign-in and a password reset from JSON, checks them, and
 * writes the sign-in body. The read() functions accept strings of any content, and login_body
 * checks nothing, so the matching validate function has to run in between. Checks stop at the
 * first broken rule, which decides the message. The window's camelCase keys become snake_case in
 * the body.
 */
#include "auth/requests.hpp"

#include <array>

#include "auth/json_reading.hpp"
#include "auth/text_rules.hpp"
#include "common/text.hpp"

namespace auth {
namespace {

// The limits count UTF-8 bytes, not characters: a name of 127 two-byte letters fits in 255, one of
// 128 does not.
constexpr std::size_t max_username_bytes = 255;
constexpr std::size_t max_password_bytes = 1024;
constexpr std::size_t max_acceptances = 16;
constexpr std::size_t max_version_bytes = 64;

// The order matters: read_three_strings returns the texts by position and LegalAcceptance::read
// unpacks them as slug, version, language. As all three are strings, a swap here would still
// compile and mix them up.
constexpr Field acceptance_fields[] = {{"documentSlug"}, {"version"}, {"language"}};
constexpr RecordShape acceptance_shape{"LegalAcceptance", acceptance_fields, json::UnknownKeys::refuse, true};

constexpr Field login_fields[] = {{"username"}, {"password"}, {"acceptedLegalDocuments", true, true}};
constexpr RecordShape login_shape{"LoginRequest", login_fields, json::UnknownKeys::refuse, true};

// Bound by position in the same way, to email, code and password in
// PasswordResetConfirmRequest::read.
constexpr Field reset_fields[] = {{"email"}, {"code"}, {"password"}};
constexpr RecordShape reset_shape{"PasswordResetConfirmRequest", reset_fields, json::UnknownKeys::refuse, true};

// Three required strings, in field order.
Read<std::array<std::string, 3>> read_three_strings(const json::Value& value, const RecordShape& shape) {
  auto record = json::read_record(value, shape);
  if (!record) return std::unexpected(record.error());
  std::array<std::string, 3> out;
  // Reads shape.fields[0] to [2], so a shape passed here needs at least three fields.
  for (std::size_t i = 0; i < 3; ++i) {
    auto text = record->required(shape.fields[i].key, json::read_string);
    if (!text) return std::unexpected(text.error());
    out[i] = std::move(*text);
  }
  return out;
}

// Puts no limit on the number of entries; validate_login does that afterwards. One unreadable
// entry fails the whole list.
Read<std::vector<LegalAcceptance>> read_acceptances(const json::Value& value) {
  if (!value.is_array()) return std::unexpected("invalid type: " + json::describe(value) + ", expected a sequence");
  std::vector<LegalAcceptance> out;
  for (const auto& item : value) {
    auto acceptance = LegalAcceptance::read(item);
    if (!acceptance) return std::unexpected(acceptance.error());
    out.push_back(std::move(*acceptance));
  }
  return out;
}

bool valid_username(std::string_view username) {
  return !common::text::is_blank(username) && username.size() <= max_username_bytes &&
         !common::text::has_control(username);
}

bool valid_acceptance(const LegalAcceptance& acceptance) {
  return valid_slug(acceptance.document_slug) && !common::text::is_blank(acceptance.version) &&
         acceptance.version.size() <= max_version_bytes && valid_legal_language(acceptance.language);
}

// The format is not fixed beyond length and control characters: letters pass as well as digits.
bool valid_reset_code(std::string_view code) {
  return code.size() >= 4 && code.size() <= 32 && !common::text::has_control(code);
}

} // namespace

Read<LegalAcceptance> LegalAcceptance::read(const json::Value& value) {
  auto texts = read_three_strings(value, acceptance_shape);
  if (!texts) return std::unexpected(texts.error());
  // The bindings refer to the array inside `texts`, so the moves below take its strings without
  // copying them.
  auto& [slug, version, language] = *texts;
  return LegalAcceptance{std::move(slug), std::move(version), std::move(language)};
}

Read<LoginRequest> LoginRequest::read(const json::Value& value) {
  auto record = json::read_record(value, login_shape);
  if (!record) return std::unexpected(record.error());
  auto username = record->required("username", json::read_string);
  if (!username) return std::unexpected(username.error());
  auto password = record->required("password", json::read_string);
  if (!password) return std::unexpected(password.error());
  LoginRequest request{std::move(*username), std::move(*password), {}};
  // A missing list leaves the vector empty, which validate_login accepts.
  if (const json::Value* list = record->get("acceptedLegalDocuments")) {
    auto acceptances = read_acceptances(*list);
    if (!acceptances) return std::unexpected(acceptances.error());
    request.accepted_legal_documents = std::move(*acceptances);
  }
  return request;
}

Read<PasswordResetConfirmRequest> PasswordResetConfirmRequest::read(const json::Value& value) {
  auto texts = read_three_strings(value, reset_shape);
  if (!texts) return std::unexpected(texts.error());
  auto& [email, code, password] = *texts;
  return PasswordResetConfirmRequest{std::move(email), std::move(code), std::move(password)};
}

std::expected<void, ApiError> validate_login(const LoginRequest& request) {
  if (!valid_username(request.username)) return std::unexpected(invalid_native_request(msg::login_username_invalid));
  // A sign-in password is checked for length alone and may be as short as one byte; the minimum of
  // 8 applies only to a new password in validate_password_reset_confirm.
  if (request.password.empty() || request.password.size() > max_password_bytes)
    return std::unexpected(invalid_native_request(msg::login_password_invalid));
  // The count is tested before the entries, so an overlong list is refused without looking at
  // them: 16 pass, 17 fail.
  if (request.accepted_legal_documents.size() > max_acceptances)
    return std::unexpected(invalid_native_request(msg::legal_consent_invalid));
  for (const auto& acceptance : request.accepted_legal_documents)
    if (!valid_acceptance(acceptance)) return std::unexpected(invalid_native_request(msg::legal_consent_invalid));
  return {};
}

std::expected<void, ApiError> validate_email(std::string_view email) {
  // Comparing the trimmed size refuses outer whitespace instead of removing it: " a@b" has 4 bytes
  // but trims to 3, so it fails, while "a@b" passes at the minimum length.
  const bool ok = email.size() >= 3 && email.size() <= 255 && common::text::trim(email).size() == email.size() &&
                  email.find('@') != std::string_view::npos && !common::text::has_control(email);
  if (!ok) return std::unexpected(invalid_native_request(msg::email_invalid));
  return {};
}

std::expected<void, ApiError> validate_password_reset_confirm(const PasswordResetConfirmRequest& request) {
  // The error is passed on as it is, so a request with a bad email and a bad code reports the
  // email.
  if (auto email = validate_email(request.email); !email) return email;
  if (!valid_reset_code(request.code)) return std::unexpected(invalid_native_request(msg::reset_code_invalid));
  if (request.password.size() < 8 || request.password.size() > max_password_bytes)
    return std::unexpected(invalid_native_request(msg::new_password_length_invalid));
  return {};
}

std::string login_body(const LoginRequest& request) {
  // A plain nlohmann object keeps its keys in byte order, which is how the service receives them.
  nlohmann::json documents = nlohmann::json::array();
  // nlohmann turns a braced list of pairs that start with a string into an object, so each entry
  // becomes one. With no acceptances the body still carries [].
  for (const auto& acceptance : request.accepted_legal_documents)
    documents.push_back({{"document_slug", acceptance.document_slug},
                         {"version", acceptance.version},
                         {"language", acceptance.language}});
  nlohmann::json body = {
      {"username", request.username}, {"password", request.password}, {"accepted_legal_documents", documents}};
  // With the default error handler, dump would throw on invalid UTF-8; here such bytes become
  // U+FFFD and the sign-in body is still produced.
  return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

} // namespace auth
