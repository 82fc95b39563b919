#pragma once
// What the window sends for a password sign-in and a password reset: the readers of the command
// arguments, the checks that run before anything leaves the process, and the sign-in body.
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "auth/api_error.hpp"
#include "common/json_reader.hpp"

namespace auth {

// The readers take the value of the argument "request": an object by key (unknown keys
// refused) or an array by position. A failed read is the command layer's argument error.

struct LegalAcceptance {
  std::string document_slug; // "documentSlug"
  std::string version;
  std::string language;

  static common::json::Read<LegalAcceptance> read(const common::json::Value& value);
};

struct LoginRequest {
  std::string username;
  std::string password;
  std::vector<LegalAcceptance> accepted_legal_documents; // "acceptedLegalDocuments", may be left out

  static common::json::Read<LoginRequest> read(const common::json::Value& value);
};

struct PasswordResetConfirmRequest {
  std::string email;
  std::string code;
  std::string password;

  static common::json::Read<PasswordResetConfirmRequest> read(const common::json::Value& value);
};

// Each fails with 400 "invalid_native_request" and the message of the first broken rule.
std::expected<void, ApiError> validate_login(const LoginRequest& request);
std::expected<void, ApiError> validate_email(std::string_view email);
std::expected<void, ApiError> validate_password_reset_confirm(const PasswordResetConfirmRequest& request);

// {"accepted_legal_documents":[{"document_slug","language","version"}...],"password","username"},
// every text as received.
std::string login_body(const LoginRequest& request);

} // namespace auth
