#pragma once
// The three ways every request reaches the account service: a JSON answer, a bare success, and
// the OAuth token endpoint. Each request is a transfer the caller's task awaits.
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "auth/api_error.hpp"
#include "auth/http_client.hpp"
#include "auth/tokens.hpp"
#include "common/runtime.hpp"
#include "common/url.hpp"
#include "config/endpoint.hpp"

namespace auth {

template <class T>
using Outcome = std::expected<T, ApiError>;

// The invariant text of a fixed relative path the validated base refuses (it never does).
inline constexpr std::string_view relative_path_refused_text =
    "validated API base must accept an allowlisted relative path";

class AccountClient {
public:
  AccountClient(config::AuthConfig config, std::shared_ptr<HttpClient> http);

  const config::AuthConfig& config() const { return config_; }

  // Requests under the API base; `path` is relative ("auth/me/").
  Outcome<HttpRequest> get(std::string_view path, std::optional<std::string> bearer = std::nullopt) const;
  Outcome<HttpRequest> post_json(std::string_view path, const nlohmann::json& body,
                                 std::optional<std::string> bearer = std::nullopt) const;
  // A body already written as compact sorted JSON (the sign-in body).
  Outcome<HttpRequest> post_json_text(std::string_view path, std::string body,
                                      std::optional<std::string> bearer = std::nullopt) const;
  Outcome<HttpRequest> post_form(std::string_view path, const common::FormPairs& pairs) const;
  static HttpRequest get_url(const common::Url& url);

  // The body of a 2xx answer; any other status is the service's error as parse_api_error reads it.
  common::Awaitable<Outcome<std::string>> get_json(Outcome<HttpRequest> request) const;
  // A 2xx answer, whatever its body.
  common::Awaitable<Outcome<void>> expect_success(Outcome<HttpRequest> request) const;
  // The token endpoint: checked tokens, or the OAuth error (parse_oauth_token_error).
  common::Awaitable<Outcome<TokenPair>> request_oauth_tokens(common::FormPairs pairs) const;

private:
  common::Awaitable<Outcome<HttpResponse>> send(HttpRequest request) const;
  Outcome<std::string> endpoint(std::string_view path) const;

  config::AuthConfig config_;
  std::shared_ptr<HttpClient> http_;
};

// A 2xx body read as the record T; unreadable is 502 "invalid_error_response".
template <class T>
Outcome<T> read_success(std::string_view body) {
  auto read = T::read(body);
  if (!read) return std::unexpected(invalid_error_response());
  return std::move(*read);
}

// Any JSON document as a plain sorted value; unreadable is 502.
Outcome<nlohmann::json> read_any_json(std::string_view body);

// Compact, keys in byte order, never throwing on text that is not UTF-8.
std::string json_body(const nlohmann::json& value);

} // namespace auth
