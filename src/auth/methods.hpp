#pragma once
// Which ways of signing in the account service offers this client.
#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "auth/api_error.hpp"
#include "common/json_reader.hpp"

namespace auth {

// The checked answer, written with the service's own snake_case keys in declared order.
struct AuthMethods {
  bool email_password_allowed = false;
  std::vector<std::string> allowed_oauth_providers;      // provider names, in the service's order
  std::map<std::string, std::string> oauth_client_ids;   // by provider name, in byte order
  bool country_known = false;
  std::vector<std::string> allowed_email_domains;

  std::string to_json() const;
};

// The service's answer. Unknown keys are ignored; a repeated record key fails the read, a
// repeated provider inside "oauth_client_ids" keeps its last value.
struct MethodsResponse {
  bool email_password_allowed = false;
  std::vector<std::string> allowed_oauth_providers;
  std::map<std::string, std::string> oauth_client_ids;
  bool country_known = false;
  std::vector<std::string> allowed_email_domains;
  std::string country_code; // required, then dropped

  static common::json::Read<MethodsResponse> read(std::string_view body);
  // Known providers without repeats, client ids under provider names (non-blank, at most 512
  // bytes), domains non-blank, at most 255 bytes, without control characters.
  std::expected<AuthMethods, ApiError> validate() &&;
};

} // namespace auth
