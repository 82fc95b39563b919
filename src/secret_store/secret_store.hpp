#pragma once
// The application's two secrets in the OS credential store: the saved sign-in session and the
// OpenAI API key. Every operation runs its store call on the blocking pool and answers a value or
// the user-facing text of its failure. Reads give up after `Timings::read_timeout` (the call is
// left to finish on its own); writes and deletes wait as long as the store takes.
//
// The store keeps no state: instances over the same Credentials are interchangeable, and nothing
// here orders concurrent calls; callers that need an order keep it themselves.
//
// Tests of callers use the in-memory fake of the test support library, which can also be made slow, stuck or failing:
//   auto memory = std::make_shared<test_support::MemoryCredentials>();
//   secret_store::SecretStore store(memory, {.read_timeout = std::chrono::milliseconds(100)});
#include "common/runtime.hpp"
#include "secret_store/credentials.hpp"
#include "secret_store/stored_session.hpp"

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>

namespace secret_store {

struct Timings {
  std::chrono::steady_clock::duration read_timeout = std::chrono::seconds(8);
};

// Whether a usable API key is stored. Its JSON form is {"configured":true|false}.
struct OpenAiKeyStatus {
  bool configured = false;
  friend bool operator==(const OpenAiKeyStatus&, const OpenAiKeyStatus&) = default;
};
std::string to_json(OpenAiKeyStatus status);

template <class T>
using Result = std::expected<T, std::string>;

class SecretStore {
public:
  // The OS Secret Service with the standard time-outs.
  SecretStore();
  // Any Credentials (a MemoryCredentials in tests) and time-outs.
  explicit SecretStore(std::shared_ptr<Credentials> credentials, Timings timings = {});

  // Absent when no session is saved.
  common::Awaitable<Result<std::optional<StoredSession>>> get_session() const;
  // Checks the session before anything touches the store.
  common::Awaitable<Result<void>> set_session(StoredSession session) const;
  // Succeeds when nothing was saved.
  common::Awaitable<Result<void>> clear_session() const;

  // The stored key, normalised; an error when none is stored.
  common::Awaitable<Result<std::string>> get_openai_api_key() const;
  // An error, not "not configured", when the stored key is unusable.
  common::Awaitable<Result<OpenAiKeyStatus>> openai_key_status() const;

  // Any account's text; absent when nothing is stored.
  common::Awaitable<Result<std::optional<std::string>>> read_secret(std::string account) const;
  common::Awaitable<Result<void>> write_secret(std::string account, std::string text) const;
  // Succeeds when nothing was stored.
  common::Awaitable<Result<void>> delete_secret(std::string account) const;

private:
  std::shared_ptr<Credentials> credentials_;
  Timings timings_;
};

inline constexpr std::string_view openai_api_key_missing_text = "OpenAI API key is not configured";

} // namespace secret_store
