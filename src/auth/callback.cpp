/*
 * Turns a callback link into either an authorization code or a denial, then uses the state it
 * carries to claim the pending sign-in attempt. parse_callback works inwards, from the link's
 * length and form to its keys, state and code, and touches no shared data. take_callback_attempt
 * is the step that changes AuthState; a successful claim empties the attempt, so it is handed out
 * once.
 */
#include "auth/callback.hpp"

#include <algorithm>
#include <array>

#include <openssl/crypto.h>

#include "auth/oauth_constants.hpp"
#include "auth/oauth_url.hpp"
#include "common/url.hpp"

namespace auth {
namespace {

// The state is a secret of the attempt: compared in time that does not depend on where the
// texts first differ. Its length is no secret (every state has the same one).
bool same_state(std::string_view a, std::string_view b) {
  // The sizes must match first, because CRYPTO_memcmp reads a.size() bytes from both texts.
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

constexpr std::size_t max_code_bytes = 4096;
constexpr std::array<std::string_view, 4> known_keys = {"code", "state", "error", "error_description"};

std::unexpected<ApiError> refuse(std::string_view message) { return std::unexpected(invalid_native_request(message)); }

bool is_registered_redirect(common::Url url) {
  // Parsed once and kept in normalised form, so both sides of the comparison are spelled by the
  // same serialiser. The constant must parse, as the result is dereferenced unchecked.
  static const std::string registered = common::parse_url(OAUTH_REDIRECT_URI)->href();
  url.query.reset();
  return url.href() == registered;
}

// The query's pairs by key, refusing unknown and repeated keys in the order they come.
std::expected<common::FormPairs, ApiError> known_pairs(const std::optional<std::string>& query) {
  const common::FormPairs pairs = query ? common::form_urldecode(*query) : common::FormPairs{};
  for (auto it = pairs.begin(); it != pairs.end(); ++it) {
    // The first offending pair decides the message: code=1&x=2&code=3 is refused for x, before the
    // second code is reached.
    if (std::find(known_keys.begin(), known_keys.end(), it->first) == known_keys.end())
      return refuse(msg::callback_unexpected_parameter);
    if (std::any_of(pairs.begin(), it, [&](const auto& earlier) { return earlier.first == it->first; }))
      return refuse(msg::callback_duplicate_parameter);
  }
  return pairs;
}

// The pointer refers into `pairs` and is valid only while that list lives unchanged. A key with an
// empty value gives a non-null pointer, so callers test emptiness themselves.
const std::string* value_of(const common::FormPairs& pairs, std::string_view key) {
  for (const auto& [name, value] : pairs)
    if (name == key) return &value;
  return nullptr;
}

} // namespace

const std::string& ParsedCallback::state() const {
  // The explicit return type matters: without it the lambda would return a copy, and state() a
  // dangling reference.
  return std::visit([](const auto& v) -> const std::string& { return v.state; }, value);
}

std::expected<ParsedCallback, ApiError> parse_callback(std::string_view text) {
  if (text.size() > MAX_CALLBACK_BYTES) return refuse(msg::callback_too_long);
  const auto url = common::parse_url(text);
  if (!url) return refuse(msg::callback_invalid);
  if (url->fragment) return refuse(msg::callback_fragment);
  if (!is_registered_redirect(*url)) return refuse(msg::callback_not_registered);
  auto pairs = known_pairs(url->query);
  if (!pairs) return std::unexpected(pairs.error());

  const std::string* state = value_of(*pairs, "state");
  if (state == nullptr) return refuse(msg::callback_state_missing);
  if (!is_valid_state(*state)) return refuse(msg::oauth_state_invalid);

  const std::string* error = value_of(*pairs, "error");
  if (const std::string* code = value_of(*pairs, "code")) {
    // Keys are known and unique by now, so exactly two pairs means code and state alone; an added
    // error_description is refused too.
    if (error != nullptr || code->empty() || code->size() > max_code_bytes || pairs->size() != 2)
      return refuse(msg::callback_parameters_invalid);
    return ParsedCallback{ParsedCallback::Code{*code, *state}};
  }
  if (error == nullptr || error->empty() || pairs->size() > 3) return refuse(msg::callback_parameters_invalid);
  return ParsedCallback{ParsedCallback::Denied{*state}};
}

CallbackAttemptResult take_callback_attempt(AuthState& state, std::string_view callback_state,
                                            std::chrono::steady_clock::time_point now) {
  using Kind = CallbackAttemptResult::Kind;
  if (!state.attempt || !same_state(state.attempt->state, callback_state)) return {Kind::NoMatch, std::nullopt};
  if (now - state.attempt->started_at > OAUTH_ATTEMPT_LIFETIME) {
    // Reached only after the state matched, so a stray callback cannot end a pending attempt.
    state.attempt.reset();
    state.session.reset();
    state.bootstrapping = false;
    state.last_error = std::string(msg::authorization_expired);
    return {Kind::Expired, std::nullopt};
  }
  return {Kind::Taken, std::exchange(state.attempt, std::nullopt)};
}

} // namespace auth
