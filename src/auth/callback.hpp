#pragma once
// The OAuth callback deep link: a strict parse of the link, then the match with the pending
// sign-in attempt and its 600 s lifetime.
#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "auth/api_error.hpp"
#include "auth/state.hpp"

namespace auth {

inline constexpr std::size_t MAX_CALLBACK_BYTES = 8192;
inline constexpr std::chrono::seconds OAUTH_ATTEMPT_LIFETIME{600};

struct ParsedCallback {
  struct Code {
    std::string code;
    std::string state;
    friend bool operator==(const Code&, const Code&) = default;
  };
  // The provider refused; its "error" and "error_description" are not kept.
  struct Denied {
    std::string state;
    friend bool operator==(const Denied&, const Denied&) = default;
  };

  std::variant<Code, Denied> value;

  const std::string& state() const;
  friend bool operator==(const ParsedCallback&, const ParsedCallback&) = default;
};

// 400 "invalid_native_request" with the message of the first failing step.
std::expected<ParsedCallback, ApiError> parse_callback(std::string_view text);

struct CallbackAttemptResult {
  enum class Kind {
    NoMatch, // no attempt, or another state: nothing changed
    Expired, // older than 600 s: attempt and session cleared, the expiry error set
    Taken,   // the attempt, no longer pending
  };
  Kind kind;
  std::optional<AuthAttempt> attempt; // with Taken
};

// Runs under the state lock. Exactly 600 s after the start still counts as in time.
CallbackAttemptResult take_callback_attempt(AuthState& state, std::string_view callback_state,
                                            std::chrono::steady_clock::time_point now);

} // namespace auth
