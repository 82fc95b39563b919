/*
 * Builds requests to the account service, sends them and turns each failure into an ApiError. The
 * builders return an Outcome, and get_json and expect_success accept that Outcome as it is, so a
 * request that could not be built comes back as its error without being sent. The token endpoint
 * has its own path through request_oauth_tokens because its error bodies are read differently.
 */
#include "auth/account_client.hpp"

#include <nlohmann/json.hpp>

#include "auth/error_body.hpp"
#include "auth/oauth_constants.hpp"
#include "common/json_reader.hpp"

namespace auth {
namespace {

constexpr std::string_view json_type = "application/json";
constexpr std::string_view form_type = "application/x-www-form-urlencoded";
constexpr std::string_view token_path = "auth/oauth2/token/";

bool is_success(std::uint16_t status) { return status >= 200 && status <= 299; }

// Two checks in a row: a body that cannot be read gives invalid_error_response, and one that can
// must still pass validate before its tokens reach the caller.
Outcome<TokenPair> validated_tokens(std::string_view body) {
  auto tokens = read_success<OAuthTokenResponse>(body);
  if (!tokens) return std::unexpected(tokens.error());
  return std::move(*tokens).validate();
}

} // namespace

std::string json_body(const nlohmann::json& value) {
  // Text outside ASCII is written as UTF-8 rather than escaped, and invalid bytes become the
  // replacement character instead of raising an exception.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Outcome<nlohmann::json> read_any_json(std::string_view body) {
  auto parsed = common::json::parse(body);
  if (!parsed) return std::unexpected(invalid_error_response());
  return common::json::to_plain(*parsed);
}

AccountClient::AccountClient(config::AuthConfig config, std::shared_ptr<HttpClient> http)
    : config_(std::move(config)), http_(std::move(http)) {}

// Resolves a path against the configured API base. The get and post builders come through here;
// get_url does not, as it takes a complete URL.
Outcome<std::string> AccountClient::endpoint(std::string_view path) const {
  auto url = common::parse_url(path, &config_.api_base_url);
  if (!url) return std::unexpected(invalid_auth_configuration(relative_path_refused_text));
  return url->href();
}

Outcome<HttpRequest> AccountClient::get(std::string_view path, std::optional<std::string> bearer) const {
  auto url = endpoint(path);
  if (!url) return std::unexpected(url.error());
  return HttpRequest{HttpRequest::Method::get, std::move(*url), std::nullopt, {}, std::move(bearer)};
}

Outcome<HttpRequest> AccountClient::post_json(std::string_view path, const nlohmann::json& body,
                                              std::optional<std::string> bearer) const {
  // Shares the path of ready-made bodies, so both kinds get the same URL handling and content
  // type.
  return post_json_text(path, json_body(body), std::move(bearer));
}

Outcome<HttpRequest> AccountClient::post_json_text(std::string_view path, std::string body,
                                                   std::optional<std::string> bearer) const {
  auto url = endpoint(path);
  if (!url) return std::unexpected(url.error());
  return HttpRequest{HttpRequest::Method::post, std::move(*url), std::string(json_type), std::move(body),
                     std::move(bearer)};
}

Outcome<HttpRequest> AccountClient::post_form(std::string_view path, const common::FormPairs& pairs) const {
  auto url = endpoint(path);
  if (!url) return std::unexpected(url.error());
  // Form posts carry no bearer token.
  return HttpRequest{HttpRequest::Method::post, std::move(*url), std::string(form_type),
                     common::form_urlencode(pairs), std::nullopt};
}

HttpRequest AccountClient::get_url(const common::Url& url) {
  return HttpRequest{HttpRequest::Method::get, url.href(), std::nullopt, {}, std::nullopt};
}

common::Awaitable<Outcome<HttpResponse>> AccountClient::send(HttpRequest request) const {
  // This copy lives in the coroutine frame and keeps the HTTP client alive until the transfer
  // ends, even if this object is destroyed while the caller waits.
  const std::shared_ptr<HttpClient> http = http_;
  co_return co_await http->send(std::move(request));
}

// Errors are checked in order: a request that was not built, a transfer that failed, then a status
// outside 200 to 299. The request is taken by value so that the coroutine owns it across the
// suspension.
common::Awaitable<Outcome<std::string>> AccountClient::get_json(Outcome<HttpRequest> request) const {
  if (!request) co_return std::unexpected(request.error());
  auto response = co_await send(std::move(*request));
  if (!response) co_return std::unexpected(response.error());
  if (!is_success(response->status)) co_return std::unexpected(parse_api_error(response->status, response->body));
  co_return std::move(response->body);
}

common::Awaitable<Outcome<void>> AccountClient::expect_success(Outcome<HttpRequest> request) const {
  // The body is fetched and dropped; it is not parsed, so an empty or non-JSON answer still
  // succeeds.
  auto body = co_await get_json(std::move(request));
  if (!body) co_return std::unexpected(body.error());
  co_return Outcome<void>{};
}

common::Awaitable<Outcome<TokenPair>> AccountClient::request_oauth_tokens(common::FormPairs pairs) const {
  auto request = post_form(token_path, pairs);
  if (!request) co_return std::unexpected(request.error());
  auto response = co_await send(std::move(*request));
  if (!response) co_return std::unexpected(response.error());
  // A refusal here goes to parse_oauth_token_error, not to parse_api_error as in get_json.
  if (!is_success(response->status))
    co_return std::unexpected(parse_oauth_token_error(response->status, response->body));
  co_return validated_tokens(response->body);
}

} // namespace auth
