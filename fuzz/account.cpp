// Everything read from the account service or from the window for an account flow: error
// bodies, token bodies, the methods answer, legal documents and their links, sign-in and reset
// requests, and callback links. The first byte picks the reader. Properties: an error body
// always becomes an error the window can be given (a readable JSON object); a callback that
// parses keeps a state that is a valid state.
#include "auth/callback.hpp"
#include "auth/error_body.hpp"
#include "auth/legal.hpp"
#include "auth/methods.hpp"
#include "auth/oauth_url.hpp"
#include "auth/requests.hpp"
#include "auth/tokens.hpp"
#include "check.hpp"

#include <string_view>

namespace {

void check_error(const auth::ApiError& error) {
  const auto text = error.into();
  const auto value = common::json::parse(text);
  KT_FUZZ_CHECK(value && value->is_object());
}

void read_request(std::string_view text, std::uint8_t which) {
  const auto value = common::json::parse(text);
  if (!value) return;
  switch (which % 3) {
  case 0: (void)auth::LoginRequest::read(*value); break;
  case 1: (void)auth::PasswordResetConfirmRequest::read(*value); break;
  default: (void)auth::LegalAcceptance::read(*value); break;
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t which = data[0];
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (which % 8) {
  case 0: check_error(auth::parse_api_error(static_cast<std::uint16_t>(400 + which % 200), text)); break;
  case 1:
    (void)auth::NativeTokenResponse::read(text);
    (void)auth::OAuthTokenResponse::read(text);
    break;
  case 2: check_error(auth::parse_oauth_token_error(400, text)); break;
  case 3:
    if (auto methods = auth::MethodsResponse::read(text)) (void)std::move(*methods).validate();
    break;
  case 4: (void)auth::read_legal_documents(text); break;
  case 5: (void)auth::check_legal_document_url(text); break;
  case 6: read_request(text, which / 8); break;
  default:
    if (const auto callback = auth::parse_callback(text)) KT_FUZZ_CHECK(auth::is_valid_state(callback->state()));
    break;
  }
  return 0;
}
