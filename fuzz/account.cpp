// Everything read from the account service or from the window for an account flow: error
// bodies, token bodies, the profile, the methods answer, legal documents and their links,
// sign-in and reset requests, the provider argument, callback links, and the two endpoints
// from the environment. The first byte picks the reader. Properties: an error body always
// becomes an error the window can be given (a readable JSON object); tokens that pass are
// usable and their refresh token is one the credential store keeps; a profile that passes has
// an id and a username, and reaches the window unchanged; what is written out from a record
// reads back as the same record; a legal link that passes is a page of the account site that
// passes again as itself; a callback that parses keeps a valid state; endpoints that load
// resolve every request path.
#include "auth/callback.hpp"
#include "auth/error_body.hpp"
#include "auth/legal.hpp"
#include "auth/methods.hpp"
#include "auth/oauth_constants.hpp"
#include "auth/oauth_url.hpp"
#include "auth/requests.hpp"
#include "auth/tokens.hpp"
#include "check.hpp"
#include "common/text.hpp"
#include "config/endpoint.hpp"
#include "secret_store/stored_session.hpp"
#include "secret_store/validators.hpp"

#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

namespace {

namespace json = common::json;

void check_error(const auth::ApiError& error) {
  const auto text = error.into();
  const auto value = json::parse(text);
  KT_FUZZ_CHECK(value && value->is_object());
}

// Usable tokens, and a refresh token that the credential store keeps and gives back as it was.
void check_tokens(const std::expected<auth::TokenPair, auth::ApiError>& tokens) {
  if (!tokens) return check_error(tokens.error());
  KT_FUZZ_CHECK(auth::valid_token(tokens->access_token));
  KT_FUZZ_CHECK(auth::valid_token(tokens->refresh_token));
  KT_FUZZ_CHECK(secret_store::validate_refresh_token(tokens->refresh_token).has_value());
  const secret_store::StoredSession session{secret_store::stored_session_version,
                                            secret_store::StoredSessionKind::o_auth2, tokens->refresh_token};
  const auto stored = secret_store::encode_stored_session(session);
  KT_FUZZ_CHECK(stored);
  const auto restored = secret_store::decode_stored_session(*stored);
  KT_FUZZ_CHECK(restored && *restored == session);
}

// The token answers as the account client takes them: read, then checked.
void read_tokens(std::string_view text) {
  if (auto native = auth::NativeTokenResponse::read(text))
    check_tokens(auth::validate_token_pair(std::move(native->access_token), std::move(native->refresh_token)));
  if (auto oauth = auth::OAuthTokenResponse::read(text)) check_tokens(std::move(*oauth).validate());
}

const std::string* text_member(const nlohmann::json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

// The profile of "auth/me/" (password) or of the user-info endpoint (OAuth).
void read_profile(std::string_view text, bool oauth) {
  auto value = json::parse(text);
  if (!value) return;
  const auto kind = oauth ? auth::StoredSessionKind::o_auth2 : auth::StoredSessionKind::password;
  const auto profile = auth::normalize_profile(kind, json::to_plain(*value));
  if (!profile) return check_error(profile.error());
  KT_FUZZ_CHECK(profile->is_object() && profile->contains("id"));
  const std::string* username = text_member(*profile, "username");
  KT_FUZZ_CHECK(username != nullptr && !common::text::is_blank(*username));
  if (oauth) {
    const std::string* id = text_member(*profile, "id");
    const std::string* sub = text_member(*profile, "sub");
    KT_FUZZ_CHECK(id != nullptr && sub != nullptr && *id == *sub);
  }
  // The window gets the same profile in the signed-in snapshot.
  const auto snapshot = json::parse(auth::AuthSnapshot{"authenticated", *profile, std::nullopt}.to_json(),
                                    json::Duplicates::refuse);
  KT_FUZZ_CHECK(snapshot && json::to_plain((*snapshot)["profile"]) == *profile);
}

void read_methods(std::string_view text) {
  auto methods = auth::MethodsResponse::read(text);
  if (!methods) return;
  const auto checked = std::move(*methods).validate();
  if (!checked) return check_error(checked.error());
  const auto written = json::parse(checked->to_json());
  KT_FUZZ_CHECK(written && written->is_object());
}

// The list the window receives reads back, under the service's keys, as the same list.
void read_legal(std::string_view text) {
  const auto documents = auth::read_legal_documents(text);
  if (!documents) return check_error(documents.error());
  const auto written = json::parse(auth::legal_documents_json(*documents));
  KT_FUZZ_CHECK(written && written->is_array() && written->size() == documents->size());
  for (std::size_t i = 0; i < documents->size(); ++i) {
    const auto& item = (*written)[i];
    const auto& document = (*documents)[i];
    KT_FUZZ_CHECK(item["documentSlug"] == document.document_slug && item["title"] == document.title &&
                  item["version"] == document.version && item["language"] == document.language &&
                  item["requiredForRegistration"] == document.required_for_registration);
  }
}

void check_legal_url(std::string_view text) {
  const auto url = auth::check_legal_document_url(text);
  if (!url) return check_error(url.error());
  KT_FUZZ_CHECK(url->scheme == "https" && url->host == config::ACCOUNT_SITE_HOST);
  const auto again = auth::check_legal_document_url(url->href());
  KT_FUZZ_CHECK(again && *again == *url);
}

// The sign-in body carries every text exactly as the window sent it.
void check_login_body(const auth::LoginRequest& request) {
  const auto body = json::parse(auth::login_body(request), json::Duplicates::refuse);
  KT_FUZZ_CHECK(body && body->is_object());
  KT_FUZZ_CHECK((*body)["username"] == request.username && (*body)["password"] == request.password);
  const auto& documents = (*body)["accepted_legal_documents"];
  KT_FUZZ_CHECK(documents.is_array() && documents.size() == request.accepted_legal_documents.size());
  for (std::size_t i = 0; i < documents.size(); ++i) {
    const auto& acceptance = request.accepted_legal_documents[i];
    KT_FUZZ_CHECK(documents[i]["document_slug"] == acceptance.document_slug &&
                  documents[i]["version"] == acceptance.version && documents[i]["language"] == acceptance.language);
  }
}

void read_request(std::string_view text, std::uint8_t which) {
  const auto value = json::parse(text);
  if (!value) return;
  switch (which % 3) {
  case 0:
    if (const auto request = auth::LoginRequest::read(*value)) {
      if (const auto valid = auth::validate_login(*request); !valid) check_error(valid.error());
      check_login_body(*request);
    }
    break;
  case 1:
    if (const auto request = auth::PasswordResetConfirmRequest::read(*value))
      if (const auto valid = auth::validate_password_reset_confirm(*request); !valid) check_error(valid.error());
    break;
  default: (void)auth::LegalAcceptance::read(*value); break;
  }
}

// The argument "provider": what reads is one of the three, by its own name.
void read_provider(std::string_view text) {
  const auto value = json::parse(text);
  if (!value) return;
  const auto provider = auth::read_oauth_provider(*value);
  if (!provider) return;
  KT_FUZZ_CHECK(auth::provider_from_name(auth::provider_name(*provider)) == *provider);
}

// The endpoints from the environment: the text is set as one of the two variables. Endpoints
// that load resolve every request path under them (an unresolvable one would end the process).
void load_endpoints(std::string_view text, bool api_base) {
  if (text.find('\0') != std::string_view::npos) return;
  const std::string variable(api_base ? config::API_BASE_URL_VARIABLE : config::AUTHORIZE_URL_VARIABLE);
  ::setenv(variable.c_str(), std::string(text).c_str(), 1);
  const auto loaded = config::load_auth_config();
  ::unsetenv(variable.c_str());
  if (!loaded) return;
  (void)loaded->methods_endpoint();
  (void)loaded->legal_documents_endpoint("ru");
  KT_FUZZ_CHECK(loaded->browser_login_endpoint().has_value());
  KT_FUZZ_CHECK(config::validate_endpoint(loaded->authorize_url, config::EndpointKind::Authorize).has_value());
  KT_FUZZ_CHECK(config::validate_endpoint(loaded->api_base_url, config::EndpointKind::ApiBase).has_value());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t which = data[0];
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (which % 12) {
  case 0: check_error(auth::parse_api_error(static_cast<std::uint16_t>(400 + which % 200), text)); break;
  case 1: read_tokens(text); break;
  case 2: check_error(auth::parse_oauth_token_error(400, text)); break;
  case 3: read_methods(text); break;
  case 4: read_legal(text); break;
  case 5: check_legal_url(text); break;
  case 6: read_request(text, which / 12); break;
  case 7:
    if (const auto callback = auth::parse_callback(text)) KT_FUZZ_CHECK(auth::is_valid_state(callback->state()));
    else check_error(callback.error());
    break;
  case 8: read_profile(text, false); break;
  case 9: read_profile(text, true); break;
  case 10: read_provider(text); break;
  default: load_endpoints(text, which / 12 % 2 != 0); break;
  }
  return 0;
}
