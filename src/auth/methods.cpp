/*
 * Turns the service's JSON answer about sign-in methods into a checked AuthMethods, and writes
 * that out again as JSON. read() settles only types and required keys and fails with a text;
 * validate() then applies the content rules and fails with an ApiError. The read_* helpers serve
 * the first step, the valid_* helpers the second. validate() moves the members out, so a response
 * can be validated successfully only once.
 */
#include "auth/methods.hpp"

#include <algorithm>

#include "auth/json_reading.hpp"
#include "auth/oauth_constants.hpp"
#include "common/text.hpp"

namespace auth {
namespace {

// The two entries with flags are the ones read() fetches with get() and can do without; the other
// four go through required().
constexpr Field methods_fields[] = {
    {"email_password_allowed"}, {"allowed_oauth_providers"}, {"oauth_client_ids", true, true},
    {"country_known"},          {"allowed_email_domains", true, true}, {"country_code"},
};
constexpr RecordShape methods_shape{"MethodsResponse", methods_fields, json::UnknownKeys::ignore};

// One element of the wrong type fails the whole list. Repeats are kept here; for providers,
// valid_providers refuses them later.
Read<std::vector<std::string>> read_strings(const json::Value& value) {
  if (!value.is_array()) return std::unexpected("invalid type: " + json::describe(value) + ", expected a sequence");
  std::vector<std::string> out;
  for (const auto& item : value) {
    auto text = json::read_string(item);
    if (!text) return std::unexpected(text.error());
    out.push_back(std::move(*text));
  }
  return out;
}

Read<std::map<std::string, std::string>> read_string_map(const json::Value& value) {
  if (!value.is_object()) return std::unexpected("invalid type: " + json::describe(value) + ", expected a map");
  std::map<std::string, std::string> out;
  for (const auto& [key, member] : value.items()) {
    auto text = json::read_string(member);
    if (!text) return std::unexpected(text.error());
    // insert would keep the first value of a repeated key; insert_or_assign lets the last one win.
    out.insert_or_assign(key, std::move(*text));
  }
  return out;
}

bool valid_providers(const std::vector<std::string>& providers) {
  for (auto it = providers.begin(); it != providers.end(); ++it) {
    if (!provider_from_name(*it)) return false;
    // Searches only the part before the current name, where find returns `it` itself if nothing
    // matches. For google, github, google the third step finds the first element and fails. An
    // empty list passes.
    if (std::find(providers.begin(), it, *it) != it) return false;
  }
  return true;
}

// Lengths are in bytes: an id of 512 passes, 513 fails. An empty map passes.
bool valid_client_ids(const std::map<std::string, std::string>& ids) {
  return std::all_of(ids.begin(), ids.end(), [](const auto& entry) {
    const auto& [provider, id] = entry;
    return provider_from_name(provider) && !common::text::is_blank(id) && id.size() <= 512;
  });
}

bool valid_domains(const std::vector<std::string>& domains) {
  return std::all_of(domains.begin(), domains.end(), [](const std::string& domain) {
    return !common::text::is_blank(domain) && domain.size() <= 255 && !common::text::has_control(domain);
  });
}

} // namespace

Read<MethodsResponse> MethodsResponse::read(std::string_view body) {
  auto document = json::parse(body);
  if (!document) return std::unexpected(document.error());
  auto record = json::read_record(*document, methods_shape);
  if (!record) return std::unexpected(record.error());
  auto email = record->required("email_password_allowed", json::read_bool);
  if (!email) return std::unexpected(email.error());
  auto providers = record->required("allowed_oauth_providers", read_strings);
  if (!providers) return std::unexpected(providers.error());
  auto country_known = record->required("country_known", json::read_bool);
  if (!country_known) return std::unexpected(country_known.error());
  auto country_code = record->required("country_code", json::read_string);
  if (!country_code) return std::unexpected(country_code.error());
  // Filled by position, so the order must follow the struct's declaration. The two {} are the
  // optional collections, which stay empty when their keys are absent.
  MethodsResponse response{*email, std::move(*providers), {}, *country_known, {}, std::move(*country_code)};
  if (const json::Value* ids = record->get("oauth_client_ids")) {
    auto map = read_string_map(*ids);
    if (!map) return std::unexpected(map.error());
    response.oauth_client_ids = std::move(*map);
  }
  if (const json::Value* domains = record->get("allowed_email_domains")) {
    auto list = read_strings(*domains);
    if (!list) return std::unexpected(list.error());
    response.allowed_email_domains = std::move(*list);
  }
  return response;
}

std::expected<AuthMethods, ApiError> MethodsResponse::validate() && {
  // All three checks run before anything is moved, so a refused response is still intact. One bad
  // entry rejects the whole answer, with the same error whichever rule broke.
  if (!valid_providers(allowed_oauth_providers) || !valid_client_ids(oauth_client_ids) ||
      !valid_domains(allowed_email_domains))
    return std::unexpected(invalid_error_response());
  return AuthMethods{email_password_allowed, std::move(allowed_oauth_providers), std::move(oauth_client_ids),
                     country_known, std::move(allowed_email_domains)};
}

std::string AuthMethods::to_json() const {
  // Starting from object() makes an empty map come out as {}; a default-made JSON value would be
  // written as null.
  nlohmann::ordered_json ids = nlohmann::ordered_json::object();
  for (const auto& [provider, id] : oauth_client_ids) ids[provider] = id;
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["email_password_allowed"] = email_password_allowed;
  out["allowed_oauth_providers"] = allowed_oauth_providers;
  out["oauth_client_ids"] = std::move(ids);
  out["country_known"] = country_known;
  out["allowed_email_domains"] = allowed_email_domains;
  // -1 gives compact output and false leaves non-ASCII letters unescaped. With replace, invalid
  // UTF-8 becomes U+FFFD, where the default handler would throw.
  return out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

} // namespace auth
